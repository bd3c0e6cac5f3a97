/* dll_probe.exe [restricted]: loads "version.dll" by name, the way a library would,
 * and exits 0 when the load worked. With "restricted" it first limits the search to
 * System32 exactly as the setup's entry does. The control for the planted-DLL test:
 * it shows that a planted version.dll beside the program is picked up by the default
 * search, so its absence after the setup's run means something. */
#include <windows.h>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc > 1 && wcscmp(argv[1], L"restricted") == 0) {
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  return LoadLibraryW(L"version.dll") != nullptr ? 0 : 1;
}
