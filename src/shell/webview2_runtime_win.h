// The installed WebView2 runtime: where its client library is, and creating a web view
// environment through it. This is the part of Microsoft's loader the setup needs,
// written here because no loader may ship beside the program (a WebView2Loader.dll in
// a Downloads folder is one more DLL to plant).
#pragma once

#include <optional>
#include <string>

#include "shell/com_win.h"
#include "shell/webview2_win.h"

namespace quorvex::win {

// The client library of the installed Evergreen runtime (EmbeddedBrowserWebView.dll):
// from the first registration (HKLM 32-bit view, HKLM, HKCU) whose version "pv" is
// neither empty nor "0.0.0.0" and whose runtime folder (ClientState "EBWebView")
// holds the library on disk. nullopt when no registration leads to one: a runtime
// that was removed without its registration counts as none.
std::optional<std::wstring> find_runtime_client();

// Loads `client` by its full path, searching only its own folder and System32 for
// what it imports, and asks its exported entry for an environment whose browser data
// lives in `data_dir`. `done` is called on this thread's message loop with the result.
// The library stays loaded for the life of the process. Returns the HRESULT of the
// request (a failure means `done` will not be called).
HRESULT create_environment(const std::wstring& client, const std::wstring& data_dir,
                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

}  // namespace quorvex::win
