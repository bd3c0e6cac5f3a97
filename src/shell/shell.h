// The window mode's entry into the application shell of this build (one backend per
// platform, chosen by CMake).
#pragma once

#include "base/native.h"

namespace quorvex {

class Os;
class Setup;

// True when the system web view runtime is there (Windows: a registered WebView2
// runtime; Linux: a display that GTK can open).
bool web_runtime_available(Os& os);

// Builds the application shell around `setup` (managed state, command dispatcher,
// setup hook owning `webview_dir`, the compiled-in context, the exit handler), runs
// its event loop on the calling thread until the window is gone or exit is
// requested, runs the exit clean-up of setup.work_dir() and returns the loop's exit
// code. Failures to build the shell or to open the window do not return: they end
// the process through Os::fatal.
int run_window_mode(Os& os, Setup& setup, const NativeString& webview_dir);

}  // namespace quorvex
