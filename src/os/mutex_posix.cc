#include <pthread.h>

#include <cstdlib>
#include <new>

#include "os/mutex.h"

namespace quorvex {
namespace {

pthread_mutex_t* handle(unsigned char* state) {
  return std::launder(reinterpret_cast<pthread_mutex_t*>(state));
}

}  // namespace

static_assert(sizeof(pthread_mutex_t) <= 64 &&
              alignof(pthread_mutex_t) <= alignof(std::max_align_t));

Mutex::Mutex() noexcept { new (state_) pthread_mutex_t(PTHREAD_MUTEX_INITIALIZER); }
Mutex::~Mutex() { ::pthread_mutex_destroy(handle(state_)); }
// A default mutex fails only when misused (unlocking it unheld, say): end at once.
void Mutex::lock() noexcept {
  if (::pthread_mutex_lock(handle(state_)) != 0) std::abort();
}
void Mutex::unlock() noexcept {
  if (::pthread_mutex_unlock(handle(state_)) != 0) std::abort();
}

}  // namespace quorvex
