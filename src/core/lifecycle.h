// Start-up decisions and the end of the program, shared by both platforms' entries.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/native.h"
#include "base/result.h"
#include "core/application.h"

namespace quorvex {

class Os;
class Setup;
class SingleSetupClaim;
class WorkDirClaim;

// temp_dir joined with "quorvex-setup-" and the decimal process id.
NativeString work_dir_path(const NativeString& temp_dir, std::uint32_t pid);

// Makes `work_dir` this process's work folder and marks it live, so that setups
// started later never remove it (Os::try_claim_work_dir). Tries again while another
// setup's stale clean-up removes or holds the folder: at once after a removal, 20 ms
// later while it is held, for at most 250 attempts (some five seconds of holding).
// Returns the last error when it gives up.
Result<std::unique_ptr<WorkDirClaim>> claim_work_dir(Os& os, const NativeString& work_dir);

// The work folder start-up prepares (prepare_work_dir).
struct WorkDir {
  NativeString path;
  // Its live mark; null when the folder could not be made this process's own.
  std::unique_ptr<WorkDirClaim> claim;
};

// The work folder of this process, made, marked live (claim_work_dir) and logged.
// Where the installer's path in the temporary folder would be longer than the system
// starts a program from (kMaxProgramPath), the folder goes to Os::fallback_temp_dir
// instead (logged); where that is no shorter, nothing is made. Whenever the folder is
// not this process's own, says why on standard error, naming the path, and the claim
// is null. Either way the stale folders of earlier setups are removed from both places,
// the temporary folder and the fallback (once where they are the same).
WorkDir prepare_work_dir(Os& os, const NativeString& temp_dir);

// What a window-mode start found of the user's other setups (claim_single_setup).
struct SingleSetup {
  // This process's place as the user's one window-mode setup. Null when another one
  // took over (handed_over), or when that could not be told: then this one runs as if
  // it were alone.
  std::unique_ptr<SingleSetupClaim> claim;
  // Another window-mode setup of this user runs: its window (or its wizard's) has been
  // brought to the front or asked to come, or it runs without one, or it shows none
  // within 10 s; this start ends with exit code 0, having said which on standard error.
  bool handed_over = false;
};

// Window mode only, before anything is written: claims this process's place as the
// user's one window-mode setup, or hands over to the setup that holds it. A holder
// that ends meanwhile frees the place, which is then claimed again (five tries). When
// the check cannot be made (the place is another user's, the system refused, the
// holder is not this user's, holders kept ending), says so on standard error and runs
// as if alone: nothing anybody else holds keeps the setup from running. The decision
// is logged.
SingleSetup claim_single_setup(Os& os);

// Removes folders named "quorvex-setup-*" in `temp_dir` other than `work_dir`, except
// those a running setup holds live: those are not touched at all. Every failure is
// skipped silently. Links are removed, never followed.
void remove_stale_work_dirs(Os& os, const NativeString& temp_dir, const NativeString& work_dir);

// True when any argument (the program path included) equals "/S" ignoring ASCII case.
bool has_silent_switch(std::span<const NativeString> args);

// Destroys the window "main" on the UI thread, or requests exit 0 when there is
// none. Any thread; returns at once.
void close_setup(AppHandle app);

// Lets go of the setup's place as the user's one window-mode setup (the window is
// gone: a new start may show its own), then removes the setup's work folder through
// its claim (which drops the live mark): up
// to 25 attempts, with a 200 ms pause after each failed one (the last included). A
// folder that is not there ends it at once: retrying would only hold the exit for
// five seconds. Failures are dropped; a folder still in use stays for the next
// start's stale clean-up. Without a claim the folder is not this process's to remove
// and nothing happens.
void exit_cleanup(Os& os, Setup& setup);

// "Quorvex setup window unavailable (<reason>): running the installer's wizard": what
// the setup says on standard error whenever it falls back to the wizard in window mode.
std::string wizard_notice(std::string_view reason);

// The window could not show its page after all (`reason` says why): prints
// wizard_notice, runs the installer's own wizard in the work folder this process
// holds, as on a machine without a web view runtime, then the exit clean-up. Once the
// wizard runs, the setup's single-setup claim (if any) is told that it is windowless,
// naming the wizard's process (SingleSetupClaim::windowless). Returns
// the wizard's exit code (run_installer's). Without a work folder of its own even the
// wizard cannot run: that ends the process through fail_start.
int run_wizard_instead(Os& os, Setup& setup, std::string_view reason);

// "failed to start Quorvex setup: " and `cause`: how start-up says it cannot go on.
std::string start_failure(std::string_view cause);

// Ends the process through Os::fatal with start_failure(cause): the one way start-up
// stops when it cannot go on (the silent mode prints the same text and exits 1).
[[noreturn]] void fail_start(Os& os, std::string_view cause);

}  // namespace quorvex
