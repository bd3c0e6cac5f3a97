#include "app/setup_main.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/decimal.h"
#include "core/install_run.h"
#include "core/lifecycle.h"
#include "core/product_names.h"
#include "core/setup_state.h"
#include "os/os.h"
#include "os/run_log.h"
#include "shell/shell.h"

namespace quorvex {
namespace {

// The log's first lines: the version and the command line, an argument a line.
void log_start(Os& os, std::span<const NativeString> args) {
  os.log("Quorvex setup " QUORVEX_VERSION);
  for (const NativeString& arg : args) os.log_format("argument: {}", arg);
}

int run(Os& os, std::span<const NativeString> args, RunLog& log) {
  const bool silent = has_silent_switch(args);
  // The log's file first, so that it holds whatever follows (Windows: in the
  // temporary folder; where that takes no file, Os::fallback_temp_dir).
  Result<NativeString> temp_dir = os.temp_dir();
  log.open(os.run_log_dir(temp_dir ? &temp_dir.value() : nullptr));
  // The mode. The window's check loads the window shell where it is a module of its
  // own (Linux); one that cannot be loaded counts as no runtime, so the wizard runs.
  const bool window = !silent && web_runtime_available(os);
  os.log(silent ? "mode: /S" : window ? "mode: window" : "mode: wizard (no web view)");
  // One window-mode setup per user session: a second start (a double click taken
  // twice) brings the first one's window to the front and ends, before it has
  // written anything but its log. The direct modes stay as they were: scripts may run
  // several.
  SingleSetup single;
  if (window) {
    single = claim_single_setup(os);
    if (single.handed_over) return 0;
  }
  if (!temp_dir) {
    std::string cause = "no temporary folder: " + os.describe(temp_dir.error());
    // The direct modes answer with an exit code; they still say why on stderr.
    if (!window) {
      os.print_error(start_failure(cause));
      return 1;
    }
    fail_start(os, cause);
  }
  // Made and marked live before anything is written into it (the web view writes its
  // profile there from the window's first moment), so that no setup started meanwhile
  // takes it for a stale one. What keeps it from being this process's own is on stderr.
  WorkDir work = prepare_work_dir(os, temp_dir.value());

  // The direct modes: "/S", or no web view to show our window in (the installer's own
  // wizard then installs one). A folder that could not be made this process's own is
  // no place for the installer.
  if (!window) {
    if (!work.claim) return 1;
    return static_cast<int>(run_installer(os, work.path, silent, *work.claim));
  }
  // Deliberately never freed: detached install-run threads may still use it while
  // the process ends after the event loop has returned.
  Setup* setup = new Setup(work.path, std::move(work.claim), std::move(single.claim));
  WindowModeResult ended = run_window_mode(os, *setup, join_path(work.path, kWebViewDirName));
  if (ended.wizard_reason) return run_wizard_instead(os, *setup, *ended.wizard_reason);
  return ended.exit_code;
}

}  // namespace

int setup_main(Os& os, std::span<const NativeString> args) {
  // The run log, from the first moment on. Deliberately never freed, as the Setup:
  // detached threads may still write to it while the process ends.
  RunLog* log = new RunLog(os);
  os.attach_run_log(log);
  log_start(os, args);
  const int code = run(os, args, *log);
  log->write_final(os.format("exit code {}", {static_cast<std::uint32_t>(code)}));
  return code;
}

}  // namespace quorvex
