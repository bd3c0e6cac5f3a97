// Entry of the Linux build.
#include "core/lifecycle.h"
#include "os/os.h"

int main() { return quorvex::setup_main(quorvex::native_os()); }
