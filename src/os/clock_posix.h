// The monotonic clock and a plain pause, for the POSIX backend's own waits (os_posix.cc,
// single_setup_posix.cc), which poll with a deadline of their own.
#pragma once

#include <time.h>

#include <cerrno>
#include <cstdint>

namespace quorvex::posix {

// Milliseconds of CLOCK_MONOTONIC: only goes forward, whatever the wall clock does.
inline std::int64_t monotonic_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Sleeps `ms` milliseconds; a signal that interrupts the sleep does not shorten it.
inline void sleep_for_ms(std::int64_t ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace quorvex::posix
