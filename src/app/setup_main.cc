#include "app/setup_main.h"

#include <cstdint>
#include <vector>

#include "core/install_run.h"
#include "core/lifecycle.h"
#include "core/product_names.h"
#include "core/setup_state.h"
#include "os/os.h"
#include "shell/shell.h"

namespace quorvex {

int setup_main(Os& os) {
  Result<NativeString> temp_dir = os.temp_dir();
  if (!temp_dir) fail_start(os, "no temporary folder");
  const NativeString work_dir = work_dir_path(temp_dir.value(), os.process_id());
  remove_stale_work_dirs(os, temp_dir.value(), work_dir);

  const std::vector<NativeString> args = os.arguments();
  if (has_silent_switch(args)) {
    return static_cast<int>(run_installer(os, work_dir, /*silent=*/true));
  }
  if (!web_runtime_available(os)) {
    // No web view to show our window in: the installer's own wizard installs it.
    return static_cast<int>(run_installer(os, work_dir, /*silent=*/false));
  }
  // Deliberately never freed: detached install-run threads may still use it while
  // the process ends after the event loop has returned.
  Setup* setup = new Setup(work_dir);
  return run_window_mode(os, *setup, join_path(work_dir, kWebViewDirName));
}

}  // namespace quorvex
