// Stand-in for the Quorvex desktop application, installed by the demo payload.
//
// It does one thing that tests can observe: each start appends one line to
// "quorvex-desktop.ran" beside the executable, in UTF-8:
//   <full command line> TAB <current directory> LF
// and the program then ends with exit code 0. When the record cannot be written it
// ends with 1. It opens no window (GUI subsystem, so starting it flashes no console).
// Only Win32 calls and static buffers: no C++ library code is linked in, which keeps
// the executable, and so the demo installer, small.
#include <windows.h>

namespace {

// Owns one kernel handle; closes it on every path out of scope.
class UniqueHandle {
 public:
  explicit UniqueHandle(HANDLE h) : h_(h) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() {
    if (valid()) ::CloseHandle(h_);
  }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// Paths may be longer than MAX_PATH; 32767 characters is the system's own limit.
constexpr DWORD kLongPath = 32768;
constexpr wchar_t kRecordName[] = L"\\quorvex-desktop.ran";

wchar_t g_path[kLongPath + sizeof kRecordName / sizeof(wchar_t)];
wchar_t g_cwd[kLongPath];
// Command line (up to 32767 characters) and folder, each up to 3 UTF-8 bytes a unit.
char g_line[3 * 2 * kLongPath + 2];

// Appends `text` as UTF-8 at g_line + *used; false when it does not fit.
bool append_utf8(const wchar_t* text, DWORD* used) {
  const int capacity = static_cast<int>(sizeof g_line - *used);
  if (text[0] == L'\0') return true;
  const int bytes =
      ::WideCharToMultiByte(CP_UTF8, 0, text, -1, g_line + *used, capacity, nullptr, nullptr);
  if (bytes <= 0) return false;
  *used += static_cast<DWORD>(bytes - 1);  // without the terminating zero
  return true;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const DWORD len = ::GetModuleFileNameW(nullptr, g_path, kLongPath);
  if (len == 0 || len >= kLongPath) return 1;
  DWORD slash = len;
  while (slash > 0 && g_path[slash - 1] != L'\\' && g_path[slash - 1] != L'/') --slash;
  if (slash == 0) return 1;
  ::lstrcpyW(g_path + slash - 1, kRecordName);

  const DWORD cwd_len = ::GetCurrentDirectoryW(kLongPath, g_cwd);
  if (cwd_len == 0 || cwd_len >= kLongPath) g_cwd[0] = L'\0';

  DWORD used = 0;
  if (!append_utf8(::GetCommandLineW(), &used)) return 1;
  g_line[used++] = '\t';
  if (!append_utf8(g_cwd, &used)) return 1;
  g_line[used++] = '\n';

  // FILE_APPEND_DATA alone makes every write land at the end, so two copies started
  // at once still leave two whole lines.
  UniqueHandle file(::CreateFileW(g_path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return 1;
  DWORD written = 0;
  return ::WriteFile(file.get(), g_line, used, &written, nullptr) && written == used ? 0 : 1;
}
