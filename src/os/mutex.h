// A plain lock from the operating system (Windows: SRWLOCK; POSIX: pthread_mutex_t),
// for the portable core. Not std::mutex: in the Windows build that brings the whole
// winpthreads and system_error machinery (~60 KB) into a downloaded program whose
// one lock guards a two-byte copy.
#pragma once

#include <cstddef>

namespace quorvex {

class Mutex {
 public:
  Mutex() noexcept;
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Not recursive. A lock the system reports as unusable ends the process (it cannot
  // happen with the plain locks used here).
  void lock() noexcept;
  void unlock() noexcept;

 private:
  // Room for the platform's lock object (checked by each backend).
  alignas(alignof(std::max_align_t)) unsigned char state_[64];
};

// Holds a Mutex for one scope.
class MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) noexcept : mutex_(mutex) { mutex_.lock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  ~MutexLock() { mutex_.unlock(); }

 private:
  Mutex& mutex_;
};

}  // namespace quorvex
