// Windows: one window-mode setup per user session (single_setup_win.h).
#include "os/single_setup_win.h"

#include <windows.h>
// windows.h first: these need its types.
#include <aclapi.h>
#include <sddl.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "os/win_handle.h"

namespace quorvex::win {
namespace {

// The setup window's class (src/shell/window_win.cc): what a later start looks for.
constexpr wchar_t kSetupWindowClass[] = L"QuorvexSetupWindow";
constexpr DWORD kPollMs = 50;
constexpr std::wstring_view kPlacePrefix = L"Local\\Quorvex-Setup-";

OsError last_error() { return OsError{::GetLastError()}; }

// The user of a process's token: a TOKEN_USER with room for any SID.
struct ProcessUser {
  alignas(TOKEN_USER) std::byte buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  PSID sid() const { return reinterpret_cast<const TOKEN_USER*>(buffer)->User.Sid; }
};

bool user_of(HANDLE process, ProcessUser& out) {
  UniqueHandle token;
  if (!::OpenProcessToken(process, TOKEN_QUERY, token.put())) return false;
  DWORD size = 0;
  return ::GetTokenInformation(token.get(), TokenUser, out.buffer, sizeof out.buffer, &size) != 0;
}

// The user of this process, and the name of the user's place: "Local\Quorvex-Setup-"
// and the SID as text ("S-1-5-21-..."). Empty on failure.
std::wstring this_user(ProcessUser& user) {
  std::wstring name;
  UniqueLocal<LPWSTR> sid;
  if (user_of(::GetCurrentProcess(), user) && ::ConvertSidToStringSidW(user.sid(), sid.put())) {
    name.append(kPlacePrefix).append(sid.get());
  }
  return name;
}

// The SID at the end of a place's name.
const wchar_t* sid_in(const std::wstring& name) { return name.c_str() + kPlacePrefix.size(); }

bool owned_by(HANDLE object, PSID user) {
  PSID owner = nullptr;
  UniqueLocal<PSECURITY_DESCRIPTOR> descriptor;
  return ::GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                           nullptr, nullptr, descriptor.put()) == ERROR_SUCCESS &&
         owner != nullptr && ::EqualSid(owner, user);
}

// A shown setup window of a process of `user`, or null.
HWND find_setup_window(PSID user) {
  HWND window = nullptr;
  while ((window = ::FindWindowExW(nullptr, window, kSetupWindowClass, nullptr)) != nullptr) {
    if (!::IsWindowVisible(window)) continue;
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    ProcessUser owner;
    if (process && user_of(process.get(), owner) && ::EqualSid(owner.sid(), user)) return window;
  }
  return nullptr;
}

class WinSingleSetupClaim final : public SingleSetupClaim {
 public:
  explicit WinSingleSetupClaim(UniqueHandle mutex) : mutex_(std::move(mutex)) {}
  ~WinSingleSetupClaim() override { ::ReleaseMutex(mutex_.get()); }

  int show_requests() const override { return -1; }
  std::optional<std::string> take_show_request() override { return std::nullopt; }

 private:
  UniqueHandle mutex_;
};

}  // namespace

Result<std::unique_ptr<SingleSetupClaim>> claim_single_setup() {
  ProcessUser user;
  const std::wstring name = this_user(user);
  if (name.empty()) return last_error();
  // Owned by the user whatever the token's default owner (an elevated token's is the
  // Administrators group), and open to the user alone.
  std::wstring sddl = L"O:";
  sddl.append(sid_in(name)).append(L"D:P(A;;GA;;;").append(sid_in(name)).push_back(L')');
  UniqueLocal<PSECURITY_DESCRIPTOR> descriptor;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              descriptor.put(), nullptr)) {
    return last_error();
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
  UniqueHandle mutex(::CreateMutexW(&attributes, FALSE, name.c_str()));
  if (!mutex) return last_error();
  if (::GetLastError() == ERROR_ALREADY_EXISTS && !owned_by(mutex.get(), user.sid())) {
    return OsError{OsError::kUnsafe};
  }
  const DWORD state = ::WaitForSingleObject(mutex.get(), 0);
  if (state == WAIT_TIMEOUT) return OsError{OsError::kBusy};
  if (state != WAIT_OBJECT_0 && state != WAIT_ABANDONED) return last_error();
  return std::unique_ptr<SingleSetupClaim>(std::make_unique<WinSingleSetupClaim>(std::move(mutex)));
}

Result<void> show_running_setup(std::uint32_t timeout_ms) {
  ProcessUser user;
  const std::wstring name = this_user(user);
  if (name.empty()) return last_error();
  const ULONGLONG start = ::GetTickCount64();
  for (;;) {
    if (HWND window = find_setup_window(user.sid())) {
      // Posted: a setup whose window does not answer must not hold this start.
      if (::IsIconic(window)) ::ShowWindowAsync(window, SW_RESTORE);
      ::SetForegroundWindow(window);
      return {};
    }
    // No window yet: is the setup still there?
    UniqueHandle mutex(::OpenMutexW(SYNCHRONIZE, FALSE, name.c_str()));
    if (!mutex) return OsError{OsError::kNotFound};
    const DWORD state = ::WaitForSingleObject(mutex.get(), 0);
    if (state != WAIT_TIMEOUT) {
      if (state == WAIT_OBJECT_0 || state == WAIT_ABANDONED) ::ReleaseMutex(mutex.get());
      return OsError{OsError::kNotFound};
    }
    if (::GetTickCount64() - start >= timeout_ms) return OsError{OsError::kBusy};
    ::Sleep(kPollMs);
  }
}

}  // namespace quorvex::win
