// Entry of the Windows build (GUI subsystem: no console window opens).
#include <windows.h>

#include <vector>

#include "app/setup_main.h"
#include "os/os.h"
#include "os/win_command_line.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // First of all, before anything can load a library by name: the setup usually runs
  // from a Downloads folder, where a planted DLL (version.dll, say) would otherwise be
  // found beside the executable. From here on only System32 is searched.
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  const std::vector<quorvex::NativeString> args = quorvex::win::command_line_arguments();
  ::ExitProcess(static_cast<UINT>(quorvex::setup_main(quorvex::native_os(), args)));
}
