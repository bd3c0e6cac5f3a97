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
#include "os/win_system.h"

namespace quorvex::win {
namespace {

// The setup window's class (src/shell/window_win.cc): what a later start looks for.
constexpr wchar_t kSetupWindowClass[] = L"QuorvexSetupWindow";
constexpr DWORD kPollMs = 50;
constexpr std::wstring_view kPlacePrefix = L"Local\\Quorvex-Setup-";
// The name of the holder's window record: the place's name and this.
constexpr wchar_t kRecordSuffix[] = L"-Window";

// What a windowless holder publishes (SingleSetupClaim::windowless).
struct WindowRecord {
  LONG published;  // 1 once `process` is written
  DWORD process;   // the process whose window stands for the setup; 0: none
};

struct ViewTraits {
  using pointer = void*;
  static pointer invalid() noexcept { return nullptr; }
  static void close(pointer p) noexcept { ::UnmapViewOfFile(p); }
};
using UniqueView = UniqueAny<ViewTraits>;

OsError last_error() { return OsError{::GetLastError()}; }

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

bool owned_by(HANDLE object, PSID user) {
  PSID owner = nullptr;
  UniqueLocal<PSECURITY_DESCRIPTOR> descriptor;
  return ::GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                           nullptr, nullptr, descriptor.put()) == ERROR_SUCCESS &&
         owner != nullptr && ::EqualSid(owner, user);
}

// The SID at the end of a place's name.
const wchar_t* sid_in(const std::wstring& place) { return place.c_str() + kPlacePrefix.size(); }

// Whether the named object `object` just opened or made is the user's own: one that
// existed before (GetLastError after its creation: `error`) may have been made by
// another user in a shared session.
bool made_or_owned(HANDLE object, DWORD error, PSID user) {
  return error != ERROR_ALREADY_EXISTS || owned_by(object, user);
}

// A visible top-level window of a process of `user`, or null: of the class `window_class`,
// or, where that is null, an unowned one of the process `process`. Its process id goes
// to `pid`.
HWND find_window(const wchar_t* window_class, DWORD process, PSID user, DWORD& pid) {
  HWND window = nullptr;
  while ((window = ::FindWindowExW(nullptr, window, window_class, nullptr)) != nullptr) {
    if (!::IsWindowVisible(window)) continue;
    ::GetWindowThreadProcessId(window, &pid);
    if (window_class == nullptr && (pid != process || ::GetWindow(window, GW_OWNER) != nullptr)) {
      continue;
    }
    UniqueHandle owner_process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    ProcessUser owner;
    if (owner_process && user_of(owner_process.get(), owner) && ::EqualSid(owner.sid(), user)) {
      return window;
    }
  }
  return nullptr;
}

// Brings `window` of the process `pid` to the front. The process may take the foreground
// itself for what it does on this start's behalf (the restore runs on its thread);
// true when the system made the window the foreground window, false when it kept the
// foreground elsewhere (this start lacked the right: the window may flash instead).
bool bring_forward(HWND window, DWORD pid) {
  ::AllowSetForegroundWindow(pid);
  // Posted: a setup whose window does not answer must not hold this start.
  if (::IsIconic(window)) ::ShowWindowAsync(window, SW_RESTORE);
  return ::SetForegroundWindow(window) != 0;
}

// What a windowless holder published: the process whose window stands for it (0:
// none); nullopt while it has published nothing, or where the record is not the
// user's.
std::optional<DWORD> published_window(std::wstring place, PSID user) {
  place.append(kRecordSuffix);
  UniqueHandle record(::OpenFileMappingW(FILE_MAP_READ | READ_CONTROL, FALSE, place.c_str()));
  if (!record || !owned_by(record.get(), user)) return std::nullopt;
  UniqueView view(::MapViewOfFile(record.get(), FILE_MAP_READ, 0, 0, sizeof(WindowRecord)));
  if (!view) return std::nullopt;
  const auto* published = static_cast<const volatile WindowRecord*>(view.get());
  if (published->published == 0) return std::nullopt;
  return published->process;
}

class WinSingleSetupClaim final : public SingleSetupClaim {
 public:
  WinSingleSetupClaim(UniqueHandle mutex, UniqueHandle record, UniqueView view)
      : mutex_(std::move(mutex)), record_(std::move(record)), view_(std::move(view)) {}
  ~WinSingleSetupClaim() override { ::ReleaseMutex(mutex_.get()); }

  int show_requests() const override { return -1; }
  std::optional<ShowRequest> take_show_request() override { return std::nullopt; }

  void windowless(std::uint32_t window_process) override {
    // No record of the user's own: later starts wait for a window as before.
    if (!view_) return;
    auto* record = static_cast<WindowRecord*>(view_.get());
    record->process = window_process;
    ::InterlockedExchange(&record->published, 1);
  }

 private:
  UniqueHandle mutex_;
  UniqueHandle record_;  // the window record (may be none) and its view
  UniqueView view_;
};

}  // namespace

Result<std::unique_ptr<SingleSetupClaim>> claim_single_setup() {
  ProcessUser user;
  std::wstring place = this_user(user);
  if (place.empty()) return last_error();
  // Owned by the user whatever the token's default owner (an elevated token's is the
  // Administrators group), and open to the user alone.
  std::wstring sddl = L"O:";
  sddl.append(sid_in(place)).append(L"D:P(A;;GA;;;").append(sid_in(place)).push_back(L')');
  UniqueLocal<PSECURITY_DESCRIPTOR> descriptor;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              descriptor.put(), nullptr)) {
    return last_error();
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
  UniqueHandle mutex(::CreateMutexW(&attributes, FALSE, place.c_str()));
  if (!mutex) return last_error();
  if (!made_or_owned(mutex.get(), ::GetLastError(), user.sid())) return OsError{OsError::kUnsafe};
  const DWORD state = ::WaitForSingleObject(mutex.get(), 0);
  if (state == WAIT_TIMEOUT) return OsError{OsError::kBusy};
  if (state != WAIT_OBJECT_0 && state != WAIT_ABANDONED) return last_error();
  // The window record, made now, while the descriptor is at hand, and emptied: a later
  // start reading one of an earlier setup may have kept it. One that is not the user's
  // stays unused.
  place.append(kRecordSuffix);
  UniqueHandle record(::CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0,
                                           sizeof(WindowRecord), place.c_str()));
  UniqueView view;
  if (record && made_or_owned(record.get(), ::GetLastError(), user.sid())) {
    view.reset(::MapViewOfFile(record.get(), FILE_MAP_WRITE, 0, 0, sizeof(WindowRecord)));
    if (view) *static_cast<WindowRecord*>(view.get()) = {};
  }
  return std::unique_ptr<SingleSetupClaim>(
      std::make_unique<WinSingleSetupClaim>(std::move(mutex), std::move(record), std::move(view)));
}

Result<ShownSetup> show_running_setup(std::uint32_t timeout_ms) {
  ProcessUser user;
  const std::wstring place = this_user(user);
  if (place.empty()) return last_error();
  const ULONGLONG start = ::GetTickCount64();
  for (;;) {
    DWORD pid = 0;
    if (HWND window = find_window(kSetupWindowClass, 0, user.sid(), pid)) {
      return bring_forward(window, pid) ? ShownSetup::kWindowInFront : ShownSetup::kWindowAsked;
    }
    // No setup window: the holder may run without one, the installer's wizard perhaps,
    // whose window may not be there yet.
    if (std::optional<DWORD> process = published_window(place, user.sid())) {
      if (*process == 0) return ShownSetup::kWindowless;
      if (HWND wizard = find_window(nullptr, *process, user.sid(), pid)) {
        return bring_forward(wizard, pid) ? ShownSetup::kWizardInFront : ShownSetup::kWizardAsked;
      }
    }
    // Nothing to show yet: is the setup still there? Looking takes the mutex when it is
    // free, so the handle needs the right to release it again.
    UniqueHandle mutex(::OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, place.c_str()));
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
