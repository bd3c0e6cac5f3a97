// Window mode placeholder until the platform's shell lands: the window is not built
// yet, so reaching it is the fatal start-up error.
#include "os/os.h"
#include "shell/shell.h"

namespace quorvex {

int run_window_mode(Os& os, Setup&, const NativeString&) {
  os.fatal("failed to start Quorvex setup: the setup window is not built yet");
  // Not reached: fatal() ends the process. MinGW's g++ does not carry [[noreturn]]
  // through the virtual call and would warn about a missing return.
  return 1;
}

}  // namespace quorvex
