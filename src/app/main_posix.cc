// Entry of the Linux build.
#include "app/setup_main.h"
#include "os/os.h"

int main() { return quorvex::setup_main(quorvex::native_os()); }
