// Linux: web_runtime_available and run_window_mode of shell.h, forwarded to the window
// shell module that this program carries in its read-only data (shell_module.h).
//
// Why a module: GTK 3 and WebKitGTK bring some 170 shared libraries, and relocating
// them cost the dynamic loader ~130 ms of every start while the program linked them,
// the silent "/S" run included, which never opens a window. Now only the window mode
// and the display check before it pay for them.
//
// Why from memory: the program stays a single file, and the module is never a file on
// disk that another process could replace between writing and loading. Its bytes are
// copied into an anonymous memory file, sealed against any further change, and
// dlopen maps that through /proc/self/fd.
//
// A module that cannot be loaded (no memory file, a failed write or seal, dlopen or
// dlsym failing, a module of another build) leaves the program without its window,
// but the installer's own wizard still installs: the window counts as unavailable,
// as without a display, and the reason goes to standard error first, so the fault is
// seen rather than hidden.
//
// The one quiet case is a system without /proc (some containers and chroots), where
// the module cannot be mapped from memory at all: that is the machine's doing, not a
// fault of the program.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/lifecycle.h"
#include "os/os.h"
#include "os/unique_fd.h"
#include "shell/shell.h"
#include "shell/shell_module.h"

// The module's bytes, placed in .rodata by the program's embedding step
// (quorvex_embed_file in src/os/CMakeLists.txt).
extern "C" const unsigned char quorvex_shell_image_start[];
extern "C" const unsigned char quorvex_shell_image_end[];

namespace quorvex {
namespace {

// The module, or why it could not be loaded.
struct LoadedModule {
  const ShellModule* module = nullptr;
  std::string failure;
};

LoadedModule load_failure(Os& os, std::string_view what, int error) {
  std::string cause(what);
  cause.append(": ");
  cause.append(os.describe(OsError{static_cast<std::uint32_t>(error)}));
  return {nullptr, std::move(cause)};
}

LoadedModule dl_failure() {
  const char* text = ::dlerror();
  return {nullptr, text != nullptr ? text : "the window shell did not load"};
}

LoadedModule load_module(Os& os) {
  const std::span<const unsigned char> bytes(quorvex_shell_image_start, quorvex_shell_image_end);

  // Once dlopen has mapped the module the mapping keeps the memory file alive, so the
  // descriptor is closed on every path out of here.
  UniqueFd file(::memfd_create("quorvex-shell", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!file.valid()) return load_failure(os, "cannot create the window shell's memory file", errno);
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t written = ::write(file.get(), bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      return load_failure(os, "cannot write the window shell's memory file",
                          written < 0 ? errno : ENOSPC);
    }
    done += static_cast<std::size_t>(written);
  }
  if (::fcntl(file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) !=
      0) {
    return load_failure(os, "cannot seal the window shell's memory file", errno);
  }

  // Lazy binding as when the program linked the shell: resolving every symbol of the
  // toolkit's libraries up front would slow the window's start. Never unloaded: the
  // shell's threads and its objects live until the process ends.
  const std::string path = "/proc/self/fd/" + std::to_string(file.get());
  void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) return dl_failure();
  void* entry = ::dlsym(handle, kShellModuleEntryName);
  if (entry == nullptr) return dl_failure();

  const ShellModule* module = reinterpret_cast<ShellModuleEntry>(entry)();
  if (module == nullptr || module->abi != kShellModuleAbi || module->size != sizeof(ShellModule)) {
    return {nullptr, "the window shell module is from another build"};
  }
  return {module, {}};
}

// Whether dlopen can reach a memory file by its descriptor's name.
bool proc_fd_available() {
  struct stat st {};
  return ::stat("/proc/self/fd", &st) == 0 && S_ISDIR(st.st_mode);
}

// Loads the module on first use (both calls come from the main thread, the static's
// guard makes it safe regardless).
const LoadedModule& shell_module(Os& os) {
  static const LoadedModule loaded = load_module(os);
  return loaded;
}

}  // namespace

bool web_runtime_available(Os& os) {
  if (!proc_fd_available()) {
    os.log("web view: none (no /proc/self/fd to load the window shell from)");
    return false;
  }
  const LoadedModule& loaded = shell_module(os);
  if (loaded.module == nullptr) {
    os.print_error(wizard_notice(loaded.failure));
    return false;
  }
  return loaded.module->web_runtime_available(&os);
}

WindowModeResult run_window_mode(Os& os, Setup& setup, const NativeString& webview_dir) {
  WindowModeResult result;
  const LoadedModule& loaded = shell_module(os);
  // Not reached after web_runtime_available said no; the wizard all the same.
  if (loaded.module == nullptr) {
    result.wizard_reason = loaded.failure;
    return result;
  }
  loaded.module->run_window_mode(&os, &setup, &webview_dir, &result);
  return result;
}

}  // namespace quorvex
