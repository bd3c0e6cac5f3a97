// Entry of the Linux build.
#include <string>
#include <vector>

#include "app/setup_main.h"
#include "os/os.h"

// The arguments exactly as the kernel handed them to the process, however many and
// however long: nothing is re-read from /proc, which some containers do not have.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  return quorvex::setup_main(quorvex::native_os(), args);
}
