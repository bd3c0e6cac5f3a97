#include "core/lifecycle.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/decimal.h"
#include "base/result.h"
#include "core/install_run.h"
#include "core/product_names.h"
#include "core/setup_state.h"
#include "os/os.h"

namespace quorvex {
namespace {

constexpr int kExitCleanupAttempts = 25;
constexpr std::uint32_t kExitCleanupPauseMs = 200;
constexpr int kClaimAttempts = 250;
constexpr std::uint32_t kClaimPauseMs = 20;
// How long a second start waits for the running setup's window: that setup may still
// be starting, its window not made yet.
constexpr std::uint32_t kShowWaitMs = 10000;
constexpr int kSingleSetupAttempts = 5;

// The path's components, with repeated separators and "." components (other than a
// leading one) dropped, so "a//b/./c" and "a/b/c" compare equal.
std::vector<NativeStringView> components(NativeStringView path) {
  std::vector<NativeStringView> out;
  std::size_t start = 0;
  if (!path.empty() && is_path_separator(path.front())) {
    out.push_back(path.substr(0, 1));  // the root
    start = 1;
  }
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !is_path_separator(path[end])) ++end;
    NativeStringView part = path.substr(start, end - start);
    if (!part.empty() && !(part == QV_NATIVE(".") && !out.empty())) out.push_back(part);
    start = end + 1;
  }
  return out;
}

bool same_path(NativeStringView a, NativeStringView b) { return components(a) == components(b); }

// What a start that hands over to the running setup says: what became of its request
// (kBusy: no window within the wait).
std::string handed_over_notice(const Result<ShownSetup>& shown) {
  std::string notice = "Quorvex setup is already running";
  const ShownSetup how = shown ? shown.value() : ShownSetup::kWindowless;
  const bool wizard = how == ShownSetup::kWizardInFront || how == ShownSetup::kWizardAsked;
  const bool front = how == ShownSetup::kWindowInFront || how == ShownSetup::kWizardInFront;
  if (!shown) {
    notice.append(", but showed no window within 10 s: this start ends");
  } else if (how == ShownSetup::kWindowless) {
    notice.append(" without a window: this start ends");
  } else {
    notice.append(wizard ? " the installer's wizard: its window" : ": its window");
    notice.append(front ? " was brought to the front"
                        : " was asked to come forward, but may only flash in the taskbar");
  }
  return notice;
}

// Whatever keeps the single-setup check from an answer never keeps the setup from
// running: it says why (`why` and `detail`) and goes on as if alone.
SingleSetup go_on_alone(Os& os, std::string_view why, std::string_view detail = {}) {
  std::string text = "Quorvex setup cannot check for another one of this user (";
  text.append(why).append(detail).append("): it goes on as if alone");
  os.print_error(text);
  return {};
}

}  // namespace

NativeString work_dir_path(const NativeString& temp_dir, std::uint32_t pid) {
  NativeString name(kWorkDirPrefix);
  append_decimal(name, pid);
  return join_path(temp_dir, name);
}

Result<std::unique_ptr<WorkDirClaim>> claim_work_dir(Os& os, const NativeString& work_dir) {
  for (int attempt = 1;; ++attempt) {
    Result<std::unique_ptr<WorkDirClaim>> claim = os.try_claim_work_dir(work_dir);
    if (claim || attempt == kClaimAttempts) return claim;
    // Held: another setup's clean-up is removing a folder of our name that an ended
    // process with our id left; it is made anew once that is done.
    if (claim.error() == OsError{OsError::kBusy}) {
      os.sleep_ms(kClaimPauseMs);
    } else if (claim.error() != OsError{OsError::kNotFound}) {
      return claim;
    }
  }
}

WorkDir prepare_work_dir(Os& os, const NativeString& temp_dir) {
  // Asked every time, not only when this setup needs it: earlier setups with a long
  // temporary folder may have left their work folders there.
  const std::optional<NativeString> fallback = os.fallback_temp_dir();
  auto installer_in = [&os](const NativeString& work) {
    return join_path(work, kInstallerFileName);
  };
  WorkDir work{work_dir_path(temp_dir, os.process_id()), nullptr};
  if (installer_in(work.path).size() > kMaxProgramPath && fallback) {
    work.path = work_dir_path(*fallback, os.process_id());
  }
  std::string why = "Quorvex setup: ";
  if (const NativeString installer = installer_in(work.path); installer.size() > kMaxProgramPath) {
    why.append("cannot run the installer from ").append(os.path_text(installer));
    why.append(": the system starts no program from a path longer than ");
    append_decimal(why, kMaxProgramPath);
    why.append(" characters; use a temporary folder with a shorter path");
  } else if (Result<std::unique_ptr<WorkDirClaim>> claim = claim_work_dir(os, work.path); !claim) {
    why.append("cannot make the work folder ").append(os.path_text(work.path));
    why.append(": ").append(os.describe(claim.error()));
  } else {
    work.claim = std::move(claim.value());
  }
  if (work.claim) {
    os.log_format("work folder {}", work.path);
  } else {
    os.print_error(why);
  }
  // Both places, whichever this setup uses (on Windows they are often one folder).
  remove_stale_work_dirs(os, temp_dir, work.path);
  if (fallback && !same_path(*fallback, temp_dir)) remove_stale_work_dirs(os, *fallback, work.path);
  return work;
}

SingleSetup claim_single_setup(Os& os) {
  for (int attempt = 0; attempt < kSingleSetupAttempts; ++attempt) {
    Result<std::unique_ptr<SingleSetupClaim>> claim = os.try_claim_single_setup();
    if (claim) {
      os.log("one setup: this one");
      return {std::move(claim.value()), false};
    }
    // Not to be had, or the place is another user's.
    if (claim.error() != OsError{OsError::kBusy})
      return go_on_alone(os, os.describe(claim.error()));
    Result<ShownSetup> shown = os.show_running_setup(kShowWaitMs);
    if (!shown && shown.error() == OsError{OsError::kNotFound}) continue;  // it ended: again
    if (!shown && shown.error() != OsError{OsError::kBusy}) {
      return go_on_alone(os, "the running one: ", os.describe(shown.error()));
    }
    os.print_error(handed_over_notice(shown));
    return {nullptr, true};
  }
  return go_on_alone(os, "the running one kept ending");
}

void remove_stale_work_dirs(Os& os, const NativeString& temp_dir, const NativeString& work_dir) {
  Result<std::vector<DirEntry>> entries = os.list_dir(temp_dir);
  if (!entries) return;
  for (const DirEntry& entry : entries.value()) {
    if (!NativeStringView(entry.name).starts_with(kWorkDirPrefix)) continue;
    NativeString path = join_path(temp_dir, entry.name);
    // Our own folder may be left by an earlier process with the same id: reused.
    if (same_path(path, work_dir)) continue;
    if (!os.is_own_directory(path)) continue;
    // Held by a running setup (kBusy): skipped before anything in it is touched.
    Result<std::unique_ptr<WorkDirClaim>> stale = os.try_claim_stale_work_dir(path);
    if (stale) (void)stale.value()->remove();
  }
}

bool has_silent_switch(std::span<const NativeString> args) {
  for (const NativeString& arg : args) {
    if (arg.size() == 2 && arg[0] == QV_NATIVE('/') &&
        (arg[1] == QV_NATIVE('S') || arg[1] == QV_NATIVE('s'))) {
      return true;
    }
  }
  return false;
}

void close_setup(AppHandle app) {
  app->post_to_ui([app] {
    if (app->has_window(kMainWindowLabel)) {
      app->destroy_window(kMainWindowLabel);
    } else {
      app->request_exit(0);
    }
  });
}

std::string wizard_notice(std::string_view reason) {
  std::string notice = "Quorvex setup window unavailable (";
  notice.append(reason);
  notice.append("): running the installer's wizard");
  return notice;
}

int run_wizard_instead(Os& os, Setup& setup, std::string_view reason) {
  os.print_error(wizard_notice(reason));
  WorkDirClaim* claim = setup.work_dir_claim();
  if (claim == nullptr) fail_start(os, std::string(reason) + ", and no work folder for the wizard");
  // From the wizard's start on, a later start is told at once, or brings the wizard's
  // window forward where it can, instead of waiting for a setup window that never comes.
  const int code = static_cast<int>(
      run_installer(os, setup.work_dir(), false, *claim, setup.single_setup_claim()));
  // The web view's processes may still be letting go of its data folder.
  exit_cleanup(os, setup);
  return code;
}

std::string start_failure(std::string_view cause) {
  std::string message = "failed to start Quorvex setup: ";
  message.append(cause);
  return message;
}

void fail_start(Os& os, std::string_view cause) { os.fatal(start_failure(cause)); }

void exit_cleanup(Os& os, Setup& setup) {
  setup.release_single_setup();
  WorkDirClaim* claim = setup.work_dir_claim();
  if (claim == nullptr) return;
  for (int attempt = 0; attempt < kExitCleanupAttempts; ++attempt) {
    Result<void> removed = claim->remove();
    // A folder that is not there (someone else removed it) needs no more tries.
    if (removed || removed.error() == OsError{OsError::kNotFound}) return;
    os.sleep_ms(kExitCleanupPauseMs);
  }
}

}  // namespace quorvex
