#include "core/launch.h"

#include <memory>
#include <optional>
#include <string>

#include "base/native.h"
#include "base/result.h"
#include "core/lifecycle.h"
#include "core/product_names.h"
#include "core/setup_state.h"
#include "os/os.h"

namespace quorvex {
namespace {

constexpr std::uint32_t kCloseDelayMs = 1200;

// Where the payload really installed comes first: an install into a folder chosen
// earlier (recorded by the payload) would otherwise look like a failure, or start
// an old copy left in the default folder. The default folder is the fallback.
std::optional<NativeString> find_installed_app(Os& os) {
  if (std::optional<NativeString> recorded = os.install_location_record()) {
    NativeString path = join_path(*recorded, kAppFileName);
    if (os.is_regular_file(path)) return path;
  }
  std::optional<NativeString> base = os.app_data_dir();
  if (!base) return std::nullopt;
  NativeString path = join_path(join_path(*base, kAppFolderName), kAppFileName);
  if (!os.is_regular_file(path)) return std::nullopt;
  return path;
}

}  // namespace

bool launch_app(AppHandle app) {
  Os& os = app->os();
  std::optional<NativeString> path = find_installed_app(os);
  if (!path) return false;
  // The user closed the window while the installer ran: the process is ending, and
  // what was not asked for any more is not started.
  if (!app->setup().begin_launch()) return true;
  // Not waited for: the handles close as the result goes. A failed start changes
  // nothing for the setup (the installation itself succeeded, and the page already
  // shows the finished state), but a user who sees no application, with the page or
  // without it, is told why on standard error (and so in the log).
  if (Result<std::unique_ptr<ChildProcess>> started = os.spawn(*path, {}); !started) {
    os.print_error(
        os.format("Quorvex setup: the installation succeeded, but the application {} could not be "
                  "started: {}",
                  {*path, os.describe(started.error())}));
  } else {
    os.log_format("launch: started {}", *path);
  }
  os.sleep_ms(kCloseDelayMs);
  close_setup(app);
  return true;
}

}  // namespace quorvex
