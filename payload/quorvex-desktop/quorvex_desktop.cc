// Stand-in for the Quorvex desktop application, installed by the demo payload.
//
// It does one thing that tests can observe: each start appends one line to
// "quorvex-desktop.ran" beside the executable, in UTF-8:
//   <full command line> TAB <current directory> LF
// and the program then ends with exit code 0. When the record cannot be written it
// ends with 1. It opens no window (GUI subsystem, so starting it flashes no console).
#include <windows.h>

#include <string>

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

std::string to_utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int bytes =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), bytes, nullptr, nullptr);
  }
  return out;
}

// Paths may be longer than MAX_PATH; 32767 characters is the system's own limit.
constexpr DWORD kLongPath = 32768;

std::wstring module_dir() {
  std::wstring path(kLongPath, L'\0');
  const DWORD len = ::GetModuleFileNameW(nullptr, path.data(), kLongPath);
  if (len == 0 || len >= kLongPath) return {};
  path.resize(len);
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring current_dir() {
  std::wstring dir(kLongPath, L'\0');
  const DWORD len = ::GetCurrentDirectoryW(kLongPath, dir.data());
  if (len == 0 || len >= kLongPath) return {};
  dir.resize(len);
  return dir;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const std::wstring dir = module_dir();
  if (dir.empty()) return 1;
  const std::string line = to_utf8(::GetCommandLineW()) + '\t' + to_utf8(current_dir()) + '\n';

  // FILE_APPEND_DATA alone makes every write land at the end, so two copies started
  // at once still leave two whole lines.
  UniqueHandle file(::CreateFileW((dir + L"\\quorvex-desktop.ran").c_str(), FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return 1;
  DWORD written = 0;
  const BOOL ok =
      ::WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  return ok && written == line.size() ? 0 : 1;
}
