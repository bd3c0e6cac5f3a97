/* A stand-in for a DLL planted beside the setup (built as version.dll). When any
 * process loads it, DllMain creates the file named by QUORVEX_PLANTED_MARKER, so the
 * tests can see whether it was loaded. It exports nothing else. */
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    wchar_t marker[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"QUORVEX_PLANTED_MARKER", marker, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
      HANDLE file = CreateFileW(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
  }
  return TRUE;
}
