#include "shell/webview2_runtime_win.h"

#include <windows.h>

#include <string>
#include <string_view>

#include "os/os.h"
#include "os/win_handle.h"
#include "os/win_system.h"
#include "shell/shell.h"
#include "shell/test_seams.h"

namespace quorvex {
namespace win {
namespace {

// The Evergreen runtime's product id in EdgeUpdate's keys.
constexpr std::wstring_view kRuntimeId = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr std::wstring_view kClientLibrary = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
constexpr char kCreateEntry[] = "CreateWebViewEnvironmentWithOptionsInternal";

// Where a runtime registers: the updater is a 32-bit program, so a machine-wide
// install lands below WOW6432Node on 64-bit Windows; a per-user install (the default
// without elevation) in HKCU.
struct Registration {
  HKEY root;
  const wchar_t* edge_update;
};
const Registration kRegistrations[] = {
    {HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\"},
    {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\EdgeUpdate\\"},
    {HKEY_CURRENT_USER, L"Software\\Microsoft\\EdgeUpdate\\"},
};

bool is_file(const std::wstring& path) {
  const DWORD attrs = ::GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

std::optional<std::wstring> find_runtime_client() {
  for (const Registration& where : kRegistrations) {
    std::wstring clients(where.edge_update);
    clients.append(L"Clients\\").append(kRuntimeId);
    const std::wstring version = read_registry_string(where.root, clients.c_str(), L"pv");
    if (version.empty() || version == L"0.0.0.0") continue;
    // The runtime's version folder, as the updater records it for the loader.
    std::wstring state(where.edge_update);
    state.append(L"ClientState\\").append(kRuntimeId);
    std::wstring library = read_registry_string(where.root, state.c_str(), L"EBWebView");
    if (library.empty()) continue;
    while (!library.empty() && library.back() == L'\\') library.pop_back();
    library.append(kClientLibrary);
    if (is_file(library)) return library;
  }
  return std::nullopt;
}

HRESULT create_environment(const std::wstring& client, const std::wstring& data_dir,
                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  // Its own folder (for the runtime's companion DLLs) and System32, nothing else: not
  // the folder the setup was started from, nor PATH.
  UniqueModule library(::LoadLibraryExW(
      client.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
  if (!library) return HRESULT_FROM_WIN32(::GetLastError());
  FARPROC entry = ::GetProcAddress(library.get(), kCreateEntry);
  if (entry == nullptr) return HRESULT_FROM_WIN32(::GetLastError());
  // The runtime's objects live in the library until the process ends.
  (void)library.release();
  // true: hand over to a runtime that already serves this data folder, as the official
  // loader does; 0: the installed (Evergreen) runtime; no options.
  return function_cast<Wv2CreateEnvironmentInternalFn>(entry)(true, 0, data_dir.c_str(), nullptr,
                                                              done);
}

}  // namespace win

bool web_runtime_available(Os& os) {
  // The client library's path names the runtime's version folder.
  const std::optional<std::wstring> client =
      test_hides_web_runtime() ? std::nullopt : win::find_runtime_client();
  if (!client) {
    os.log("web view: none (no WebView2 found)");
    return false;
  }
  os.log_format("web view: WebView2 {}", *client);
  return true;
}

}  // namespace quorvex
