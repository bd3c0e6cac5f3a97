#include <windows.h>

#include <new>

#include "os/mutex.h"

namespace quorvex {
namespace {

SRWLOCK* srw(unsigned char* state) { return std::launder(reinterpret_cast<SRWLOCK*>(state)); }

}  // namespace

static_assert(sizeof(SRWLOCK) <= 64 && alignof(SRWLOCK) <= alignof(std::max_align_t));

Mutex::Mutex() noexcept { new (state_) SRWLOCK(SRWLOCK_INIT); }
Mutex::~Mutex() = default;  // an SRWLOCK needs no clean-up
void Mutex::lock() noexcept { ::AcquireSRWLockExclusive(srw(state_)); }
void Mutex::unlock() noexcept { ::ReleaseSRWLockExclusive(srw(state_)); }

}  // namespace quorvex
