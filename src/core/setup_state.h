// The one shared object of the program: the work folder of this process and the
// progress of the install run.
//
// Writers are install-run threads; the reader is the UI thread answering the page's
// `setup_state` poll. Both meet only at the mutex below, held for a two-byte copy.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/native.h"
#include "os/mutex.h"

namespace quorvex {

class SingleSetupClaim;
class WorkDirClaim;

enum class Phase : std::uint8_t { Unpacking = 0, Installing = 1, Launching = 2, Failed = 3 };

// Lower-case text form ("unpacking", "installing", "launching", "failed").
std::string_view phase_name(Phase phase);

// Why an install run failed, as values: the page shows fixed texts, and these reach
// only standard error, when the setup gives up its page and runs the installer's
// wizard (describe_run_failure in install_run.h puts them in words).
struct RunFailure {
  enum class Cause : std::uint8_t {
    None,
    NoWorkFolder,        // the work folder is not this process's own
    Write,               // writing the installer failed: `code` is the OsError
    Start,               // starting it failed: `code` is the OsError
    Wait,                // waiting for it failed
    ExitCodeUnreadable,  // its exit code could not be read: `code` is the OsError
    ExitCode,            // it ended with the exit code `code`, not 0
    AppMissing,          // it succeeded, but the application is not where expected
  };
  Cause cause = Cause::None;
  std::uint32_t code = 0;
};

struct SetupSnapshot {
  Phase phase = Phase::Unpacking;
  std::uint8_t percent = 0;  // 0..100; writers store 0, 8, 18..91 and 100 only
  friend bool operator==(const SetupSnapshot&, const SetupSnapshot&) = default;
};

class Setup {
 public:
  // `claim`: the live mark start-up took on `work_dir` (Os::try_claim_work_dir). Null
  // when start-up could not make the folder its own: then no install run writes into
  // it and the exit clean-up leaves it alone, since it may be another running setup's.
  // `single`: this process's place as the user's one window-mode setup, when start-up
  // holds it (Os::try_claim_single_setup).
  Setup(NativeString work_dir, std::unique_ptr<WorkDirClaim> claim,
        std::unique_ptr<SingleSetupClaim> single = nullptr);
  explicit Setup(NativeString work_dir);  // no claim (unit tests and benchmarks)
  ~Setup();
  Setup(const Setup&) = delete;
  Setup& operator=(const Setup&) = delete;

  // Set once at construction; need no lock. The claim is the exit clean-up's to use
  // (UI thread); install runs only look whether there is one.
  const NativeString& work_dir() const { return work_dir_; }
  WorkDirClaim* work_dir_claim() const { return claim_.get(); }
  // UI thread (the one that claimed it). Null when none is held (any more).
  SingleSetupClaim* single_setup_claim() const { return single_.get(); }
  // Lets go of the place, so that the next start runs a setup of its own. UI thread.
  void release_single_setup();

  // Stores both fields in one critical section.
  void set_progress(Phase phase, std::uint8_t percent);
  // Copies both fields in one critical section.
  SetupSnapshot read_snapshot() const;
  // Writes Failed/0 and keeps `why` in the same critical section.
  void fail_run(RunFailure why);

  // The window mode has ended (the user closed the window, say): from now on no run
  // starts the installed application, as the process is ending. A run goes on until
  // then: the process still removes the work folder and waits for the web view.
  void end();
  // Writes Launching/100 and returns true, unless the setup has ended (end()): then
  // writes nothing and returns false. The launch step starts the application only on
  // true.
  bool begin_launch();
  // Why the last run failed; Cause::None while none has.
  RunFailure last_failure() const;

  // One install run at a time: claims the run slot and writes Unpacking/8 in the
  // same critical section, so that a poll right after a retry can never read the
  // old "failed". Returns the run's ticket (never 0), or 0 (writing nothing) while
  // another run is still at work. "failed" is a run's last write, so a run that has
  // written it gives up its slot at once, even before its thread has called end_run.
  std::uint32_t try_begin_run();
  // Whether a run is at work: it holds the slot and has not failed. A run that
  // succeeded holds it until its thread ends, after the launch step.
  bool run_at_work() const;
  // Releases the slot held by `ticket`; called by the run's thread as its last step.
  // A ticket whose slot a newer run has taken over releases nothing.
  void end_run(std::uint32_t ticket);

 private:
  const NativeString work_dir_;
  const std::unique_ptr<WorkDirClaim> claim_;
  std::unique_ptr<SingleSetupClaim> single_;
  mutable Mutex mutex_;
  SetupSnapshot snapshot_;        // guarded by mutex_
  RunFailure failure_;            // guarded by mutex_
  bool ended_ = false;            // guarded by mutex_
  bool run_active_ = false;       // guarded by mutex_
  std::uint32_t run_ticket_ = 0;  // guarded by mutex_: the newest ticket handed out
};

}  // namespace quorvex
