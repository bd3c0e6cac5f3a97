// The fake WebView2 runtime's browser process (fake_webview2_runtime.cc starts it),
// built as msedgewebview2.exe and placed where the real runtime keeps its browser
// program: the setup recognises the runtime's browser processes by that name.
//
// Arguments: the stop event's name, the setup's process id and the data folder. It
// holds a file in the data folder open without delete sharing, as a browser holds its
// profile, until the event is set (or the setup is gone), then lets go and ends a
// moment later. A browser that hangs holds it until it is killed.
//
// "renderer" and the setup's process id: a render process of the page, which does
// nothing but run until it is ended (or the setup is gone).
#include <windows.h>

#include <cwchar>
#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR command, int) {
  unsigned long renderer_of = 0;
  if (std::swscanf(command, L"renderer %lu", &renderer_of) == 1) {
    HANDLE setup = ::OpenProcess(SYNCHRONIZE, FALSE, renderer_of);
    // Bounded, so that no test leaves it running for long whatever goes wrong.
    if (setup != nullptr) ::WaitForSingleObject(setup, 60000);
    return 0;
  }
  wchar_t event_name[128] = {};
  unsigned long setup_pid = 0;
  wchar_t data_dir[MAX_PATH] = {};
  if (std::swscanf(command, L"%127ls %lu %259l[^\n]", event_name, &setup_pid, data_dir) != 3) {
    return 2;
  }
  const std::wstring lock_path = std::wstring(data_dir) + L"\\browser.lock";
  HANDLE lock = ::CreateFileW(lock_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE waits[2] = {::OpenEventW(SYNCHRONIZE, FALSE, event_name),
                     ::OpenProcess(SYNCHRONIZE, FALSE, setup_pid)};
  const DWORD count = waits[0] != nullptr && waits[1] != nullptr ? 2 : 0;
  // Bounded, so that no test leaves it running for long whatever goes wrong.
  if (count != 0) ::WaitForMultipleObjects(count, waits, FALSE, 60000);
  ::Sleep(300);  // a browser takes a moment to shut down
  if (lock != INVALID_HANDLE_VALUE) ::CloseHandle(lock);
  ::DeleteFileW(lock_path.c_str());
  return 0;
}
