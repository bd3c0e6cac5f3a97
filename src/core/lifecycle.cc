#include "core/lifecycle.h"

#include <cstddef>
#include <optional>
#include <string>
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
  auto installer_in = [&os](const NativeString& work) {
    return join_path(work, kInstallerFileName);
  };
  NativeString temp = temp_dir;
  WorkDir work{work_dir_path(temp, os.process_id()), nullptr};
  if (installer_in(work.path).size() > kMaxProgramPath) {
    if (std::optional<NativeString> fallback = os.fallback_temp_dir()) {
      temp = std::move(*fallback);
      work.path = work_dir_path(temp, os.process_id());
    }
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
  remove_stale_work_dirs(os, temp, work.path);
  return work;
}

SingleSetup claim_single_setup(Os& os) {
  // Why this start runs as if alone, if it comes to that: the running setups kept
  // ending and starting.
  OsError why{OsError::kBusy};
  for (int attempt = 0; attempt < kSingleSetupAttempts; ++attempt) {
    Result<std::unique_ptr<SingleSetupClaim>> claim = os.try_claim_single_setup();
    if (claim) {
      os.log("one setup: this one");
      return {std::move(claim.value()), false};
    }
    // Not to be had, or held by another user's program: no setup of this user.
    if (claim.error() != OsError{OsError::kBusy}) {
      why = claim.error();
      break;
    }
    Result<void> shown = os.show_running_setup(kShowWaitMs);
    if (shown) {
      os.print_error("Quorvex setup is already running: its window was brought to the front");
      return {nullptr, true};
    }
    // Running without a window (it may have handed over to the installer's wizard):
    // a second installer beside it is what this check is there to prevent.
    if (shown.error() == OsError{OsError::kBusy}) {
      os.print_error("Quorvex setup is already running, but shows no window: this start ends");
      return {nullptr, true};
    }
    if (shown.error() != OsError{OsError::kNotFound}) {
      why = shown.error();
      break;
    }
    // The other setup ended meanwhile, and its place with it.
  }
  os.log_format("one setup: as if alone: {}", os.describe(why));
  return {};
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
  const int code = static_cast<int>(run_installer(os, setup.work_dir(), false, *claim));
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
