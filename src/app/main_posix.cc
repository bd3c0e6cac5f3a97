// Entry of the Linux build.
#include <signal.h>

#include <string>
#include <vector>

#include "app/setup_main.h"
#include "os/os.h"

// The arguments exactly as the kernel handed them to the process, however many and
// however long: nothing is re-read from /proc, which some containers do not have.
int main(int argc, char** argv) {
  // An ignored SIGCHLD is inherited through exec, and with it the kernel reaps every
  // child at once: the installer's exit code would be lost (and the installer would
  // inherit the same trouble). Children are waited for here, so the default it is.
  ::signal(SIGCHLD, SIG_DFL);
  const std::vector<std::string> args(argv, argv + argc);
  return quorvex::setup_main(quorvex::native_os(), args);
}
