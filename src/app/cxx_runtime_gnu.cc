// Replaces libstdc++'s default terminate handler in the Windows executable.
//
// The stock handler prints the demangled type name of an escaped exception, which
// links libstdc++'s whole demangler into the program: about 45 KB of a program that
// is downloaded and should stay small. Nothing should ever escape here (errors are
// values), so ending through the program's ordinary fatal path is all it needs to do.
// Defining the symbol ourselves keeps the linker from pulling the library's copy.
#include "os/os.h"

namespace __gnu_cxx {

void __verbose_terminate_handler();

void __verbose_terminate_handler() { quorvex::native_os().fatal("terminate called"); }

}  // namespace __gnu_cxx
