// Window mode placeholder until the platform's shell lands: the window is not built
// yet, so reaching it is the fatal start-up error.
#include "core/lifecycle.h"
#include "shell/shell.h"

namespace quorvex {

int run_window_mode(Os& os, Setup&, const NativeString&) {
  fail_start(os, "the setup window is not built yet");
}

}  // namespace quorvex
