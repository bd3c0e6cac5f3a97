/*
 * Implements the shared Setup state: every change after construction takes mutex_ and writes its
 * fields in one critical section, so the UI thread's poll never sees a half-written pair. Runs
 * share one slot through numbered tickets that try_begin_run hands out and end_run checks.
 */
#include "core/setup_state.h"

#include "os/os.h"

namespace quorvex {

Setup::Setup(NativeString work_dir, std::unique_ptr<WorkDirClaim> claim,
             std::unique_ptr<SingleSetupClaim> single)
    : work_dir_(std::move(work_dir)), claim_(std::move(claim)), single_(std::move(single)) {}

// Delegates with no claim and no single-setup place.
Setup::Setup(NativeString work_dir) : Setup(std::move(work_dir), nullptr) {}

Setup::~Setup() = default;

void Setup::release_single_setup() { single_.reset(); }

std::string_view phase_name(Phase phase) {
  switch (phase) {
    case Phase::Unpacking:
      return "unpacking";
    case Phase::Installing:
      return "installing";
    case Phase::Launching:
      return "launching";
    case Phase::Failed:
      return "failed";
  }
  // Reached only for a value outside the enumerators.
  return "failed";
}

void Setup::set_progress(Phase phase, std::uint8_t percent) {
  MutexLock lock(mutex_);
  snapshot_ = {phase, percent};
}

SetupSnapshot Setup::read_snapshot() const {
  MutexLock lock(mutex_);
  return snapshot_;
}

void Setup::fail_run(RunFailure why) {
  MutexLock lock(mutex_);
  snapshot_ = {Phase::Failed, 0};
  failure_ = why;
}

void Setup::end() {
  MutexLock lock(mutex_);
  ended_ = true;
}

bool Setup::begin_launch() {
  MutexLock lock(mutex_);
  if (ended_) return false;
  snapshot_ = {Phase::Launching, 100};
  return true;
}

RunFailure Setup::last_failure() const {
  MutexLock lock(mutex_);
  return failure_;
}

std::uint32_t Setup::try_begin_run() {
  MutexLock lock(mutex_);
  // A failed run stops counting as active, so a retry is accepted before its thread calls end_run.
  if (run_active_ && snapshot_.phase != Phase::Failed) return 0;
  run_active_ = true;
  snapshot_ = {Phase::Unpacking, 8};
  // After 0xFFFFFFFF the increment wraps to 0, which is skipped, giving 1.
  if (++run_ticket_ == 0) ++run_ticket_;  // 0 means "refused"
  return run_ticket_;
}

bool Setup::run_at_work() const {
  MutexLock lock(mutex_);
  return run_active_ && snapshot_.phase != Phase::Failed;
}

void Setup::end_run(std::uint32_t ticket) {
  MutexLock lock(mutex_);
  // A stale ticket, say 1 after ticket 2 was handed out, leaves the newer run's slot held.
  if (ticket == run_ticket_) run_active_ = false;
}

}  // namespace quorvex
