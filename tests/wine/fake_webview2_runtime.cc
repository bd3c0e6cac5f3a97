// A fake WebView2 runtime for the Windows window tests under Wine, where no real
// runtime exists. Built as EmbeddedBrowserWebView.dll and registered like a runtime, it
// is what the setup's own loader finds, loads and asks for an environment.
//
// It implements the interfaces the setup uses, in process, on top of a plain child
// window: it answers every call, writes each to a log, and plays the page's part from
// a driver script. It does not render anything but a status line.
//
// Environment (the setup passes its environment on, so a test sets these for it):
//   QUORVEX_FAKE_LOG      file that gets one JSON object per line for every event
//   QUORVEX_FAKE_SCRIPT   driver script: one JSON object per line, run in order once
//                         the first page has loaded (commands below); a web view made
//                         again after a browser exit goes on with what is left
//   QUORVEX_FAKE_MODE     comma-separated flags, "name=value" where a value is taken:
//     entry-fails[-once]       the exported entry returns E_FAIL (every time / the first)
//     environment-fails[-once] the environment completes with E_FAIL
//     controller-fails[-once]  the controller completes with controller-result=HEX
//                              (default E_FAIL), e.g. 8000ffff (E_UNEXPECTED, data folder
//                              unusable) or 8007139f (a forced DPI mode)
//     controller-fails-sync    CreateCoreWebView2Controller itself returns E_FAIL
//     remake-fails             after a browser exit, every new environment fails
//     close-at-environment / close-at-controller   a system close of the host window
//                              arrives before that completion, which comes after it
//     environment-hangs[-once] the entry answers S_OK, the environment never completes
//                              (its browser is started, and hangs)
//     environment-delay=MS     the environment completes MS after the entry, as a cold
//                              runtime on a slow machine does
//     controller-hangs[-once]  the controller is never completed (attempt: the entry's)
//     scripts-hang[-once]      the page scripts' registrations are never completed
//     load-hangs[-once]        a navigation starts and never ends: no page, no
//                              NavigationCompleted
//     load-fails[-once]        the page's load ends unsuccessfully (NavigationCompleted
//                              with IsSuccess false)
//     silent-page              the page never asks for the state (see "go-silent")
//     cancel-fails / handled-fails / response-fails   a guard cannot act: put_Cancel of
//                              a navigation, put_Handled of a new window, or
//                              CreateWebResourceResponse answers E_FAIL
//     completes-twice          every completion (environment, controller, page script)
//                              is invoked twice, as a faulty runtime might
//     no-settings9             no non-client region support
//     no-environment5          no browser exit report
//     no-environment10         no controller options (the background colour then comes
//                              through the environment variable)
//     oldest                   the oldest runtime: no Controller2..4, Settings2..9,
//                              Environment2..10 (QueryInterface answers E_NOINTERFACE)
//
// Strict as the real runtime: completions come from the message loop, never inside the
// call that asked for them; calls from a thread other than the one that called the
// entry fail with RPC_E_WRONG_THREAD (and are logged as "wrong-thread"); and every
// object handed out is counted in a ledger. When the process ends, the fake drops its
// own references and logs one "ledger" event: the objects the setup still holds and
// those it released once too often (objects are destroyed at their last release but
// their memory is kept, so a further release is seen instead of corrupting the heap).
//
// Driver commands ({"do": ...}):
//   request url            a resource request of the page; logs the response
//   message source body    a web message with that sender URL and string body
//   call source cmd key    a bridge call of cmd; key "page" (the key of the bridge
//                          script the setup added), "wrong" or "none"
//   poll until             waits until the page's polling (below) has had a reply that
//                          names phase `until` (only while the page is alive: after a
//                          render failure, from its reload on)
//   go-silent              the page stops asking for the state until it is loaded again
//   navigate url           a top-level navigation (logs whether it was cancelled)
//   new-window url         window.open (logs whether it was handled)
//   drop url               an external drop of a link (refused when drops are off)
//   hold file              waits (polling) until `file` no longer exists
//   log-window             logs the host window's geometry
//   maximize               asks the host window to maximise (WM_SYSCOMMAND)
//   dblclick-caption       a double click on a drag region (WM_NCLBUTTONDBLCLK HTCAPTION)
//   minmax                 logs the host window's answer to WM_GETMINMAXINFO
//   minimize / restore     minimises the host window / restores and activates it
//   hit-test               logs what the host window answers WM_NCHITTEST with at its
//                          edges and corners
//   crash-render           the render process exits: ProcessFailed (render exited); the
//                          page is gone until the setup reloads it
//   hang-render            the same with "render process unresponsive"
//   exit-browser           the browser process ends: ProcessFailed (browser exited), the
//                          web view closes itself, the environment reports the exit
//   close                  a system close of the host window (WM_CLOSE)
//
// The page: from each load on, as long as it is alive, it asks for setup_state every
// 120 ms from the own origin, as the real page does, unless it was told to be silent.
//
// Mouse: a left press in the page's title strip (the top 34 DIP, left of the right
// 92 DIP) drags the window as the real runtime does with non-client region support
// on, or posts the drag script's message when that script was added.
//
// The browser process: on environment creation the fake starts its browser program
// (msedgewebview2.exe two folders above this DLL, as the real runtime keeps it:
// fake_browser.cc), which holds a file open in the data folder, as a browser holds
// its profile, until the controller is closed (or the environment released); it then
// lets go, ends a moment later, and the environment reports the exit to the setup.
#include <windows.h>
// windows.h first: these need its types.
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "os/win_text.h"
#include "shell/com_win.h"
#include "shell/webview2_win.h"

namespace {

using quorvex::win::ComPtr;
using quorvex::win::to_utf8;
using quorvex::win::to_wide;

constexpr UINT kRunCommand = WM_APP + 10;
constexpr UINT kControllerReady = WM_APP + 11;
constexpr UINT kEnvironmentReady = WM_APP + 12;
constexpr UINT kScriptAdded = WM_APP + 13;
constexpr UINT kBrowserExited = WM_APP + 14;        // wParam: the Environment, one reference
constexpr UINT kNavigationCompleted = WM_APP + 15;  // lParam: a NavigationEnd
constexpr UINT kRendererExited = WM_APP + 16;       // wParam: the renderer's process id
constexpr UINT_PTR kPollTimer = 1;
constexpr UINT_PTR kHoldTimer = 2;
constexpr UINT_PTR kHangTimer = 3;
constexpr UINT_PTR kEnvironmentDelayTimer = 4;

// How a navigation ended, as NavigationCompleted reports it.
enum NavigationEnd : LPARAM { kFailed = 0, kSucceeded = 1, kCancelled = 2 };
// COREWEBVIEW2_WEB_ERROR_STATUS values the fake reports.
constexpr int kConnectionAborted = 9;
constexpr int kOperationCanceled = 14;
constexpr wchar_t kOwnOrigin[] = L"https://quorvex.localhost";

// ---- Small text helpers -----------------------------------------------------------

std::string env(const char* name) {
  char buffer[4096];
  const DWORD n = ::GetEnvironmentVariableA(name, buffer, sizeof buffer);
  return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

bool has_mode(const char* flag) {
  const std::string mode = "," + env("QUORVEX_FAKE_MODE") + ",";
  return mode.find("," + std::string(flag) + ",") != std::string::npos;
}

// The value of "name=value" in the mode list, or "".
std::string mode_value(const char* name) {
  const std::string mode = "," + env("QUORVEX_FAKE_MODE") + ",";
  const std::string key = "," + std::string(name) + "=";
  const std::size_t at = mode.find(key);
  if (at == std::string::npos) return {};
  const std::size_t start = at + key.size();
  return mode.substr(start, mode.find(',', start) - start);
}

// Whether flag `name` fails this attempt: "name" fails every one, "name-once" the first.
bool fails(const char* name, int attempt) {
  return has_mode(name) || (attempt == 1 && has_mode((std::string(name) + "-once").c_str()));
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (b < 0x20) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04x", b);
      out.append(hex);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

// The string value of `name` in a flat JSON object of strings (driver lines); enough
// for the scripts the tests write, which escape only quotes and backslashes.
std::string json_field(const std::string& line, const char* name) {
  const std::string key = "\"" + std::string(name) + "\"";
  std::size_t at = line.find(key);
  if (at == std::string::npos) return {};
  at = line.find('"', line.find(':', at + key.size()));
  if (at == std::string::npos) return {};
  std::string out;
  for (std::size_t i = at + 1; i < line.size() && line[i] != '"'; ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    out.push_back(line[i]);
  }
  return out;
}

// One JSON object per line, appended as it happens (the test reads it after exit).
void log_event(const std::string& fields) {
  // Never destroyed: the ledger is logged while the process ends.
  static const std::string& path = *new std::string(env("QUORVEX_FAKE_LOG"));
  if (path.empty()) return;
  HANDLE file = ::CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::string line = "{" + fields + "}\n";
  DWORD written = 0;
  ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  ::CloseHandle(file);
}

std::string field(const char* name, std::string_view value) {
  return json_string(name) + ":" + json_string(value);
}
std::string field(const char* name, long long value) {
  return json_string(name) + ":" + std::to_string(value);
}
std::string event(const char* name) { return field("event", name); }

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    out.push_back(kDigits[static_cast<unsigned char>(c) & 0xF]);
  }
  return out;
}

LPWSTR co_string(std::wstring_view text) {
  auto* out = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out != nullptr) {
    std::memcpy(out, text.data(), text.size() * sizeof(wchar_t));
    out[text.size()] = L'\0';
  }
  return out;
}

// ---- COM plumbing -------------------------------------------------------------------

// The thread that called the entry: the only one the runtime answers.
DWORD g_ui_thread = 0;

bool on_ui_thread(const char* method) {
  if (::GetCurrentThreadId() == g_ui_thread) return true;
  log_event(event("wrong-thread") + "," + field("method", method));
  return false;
}

// Every implemented method of the runtime's objects starts with this.
#define FAKE_UI_THREAD \
  if (!on_ui_thread(__func__)) return RPC_E_WRONG_THREAD

// The ledger: every object the fake made, with the references held on it. Never
// destroyed, as it is read while the process ends.
struct LedgerRecord {
  std::string type;
  LONG refs = 0;
  bool dead = false;      // destroyed at its last release
  int over_releases = 0;  // releases (or AddRefs) after the last one
};
std::map<const void*, LedgerRecord>& ledger() {
  static auto& records = *new std::map<const void*, LedgerRecord>();
  return records;
}

// The interface's name, from the compiler's description of this function.
template <class T>
std::string interface_name() {
  const std::string text = __PRETTY_FUNCTION__;
  const std::size_t at = text.find("T = ");
  if (at == std::string::npos) return text;
  const std::size_t end = text.find_first_of(";]", at);
  return text.substr(at + 4, end - at - 4);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// IUnknown for the fake's objects: single-threaded counting (the runtime is used from
// one thread; wrong_thread catches the rest), recorded in the ledger. The last release
// destroys the object but keeps its memory, so that a release after it finds the
// object marked dead instead of freed memory.
template <class Top>
class Object : public Top {
 public:
  Object() { ledger()[this] = LedgerRecord{interface_name<Top>(), 1, false, 0}; }
  virtual ~Object() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (!dead() && (iid == __uuidof(IUnknown) || answers(iid))) {
      *out = static_cast<Top*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    if (dead()) {
      ++ledger()[this].over_releases;  // brought back from the dead: as bad
      return 0;
    }
    ledger()[this].refs = ++refs_;
    return static_cast<ULONG>(refs_);
  }
  ULONG STDMETHODCALLTYPE Release() override {
    if (dead()) {
      ++ledger()[this].over_releases;
      return 0;
    }
    const LONG left = --refs_;
    ledger()[this].refs = left;
    if (left == 0) {
      // Kept outside the object: its own memory is no longer its own after this.
      ledger()[this].dead = true;
      delete this;
    }
    return static_cast<ULONG>(left);
  }
  // Destroyed, never freed (see above).
  static void* operator new(std::size_t size) { return ::operator new(size); }
  static void operator delete(void*) {}

 protected:
  bool dead() const { return ledger()[this].dead; }

  // The interfaces besides IUnknown that QueryInterface hands out as `Top`.
  virtual bool answers(REFIID iid) const { return iid == __uuidof(Top); }

 private:
  LONG refs_ = 1;
};

#pragma GCC diagnostic pop

#define FAKE_NOT_IMPLEMENTED \
  { return E_NOTIMPL; }

// ---- Objects the setup reads ---------------------------------------------------------

class Request final : public Object<ICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
    *method = co_string(L"GET");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    *content = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream*) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE
  get_Headers(ICoreWebView2HttpRequestHeaders**) override FAKE_NOT_IMPLEMENTED;

 private:
  std::wstring uri_;
};

class Response final : public Object<ICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* content, int status, std::wstring reason, std::wstring headers)
      : content_(ComPtr<IStream>::retain(content)),
        status_(status),
        reason_(std::move(reason)),
        headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    *content = ComPtr<IStream>::retain(content_.get()).release();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream*) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE
  get_Headers(ICoreWebView2HttpResponseHeaders**) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
    *status = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override {
    *reason = co_string(reason_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR) override FAKE_NOT_IMPLEMENTED;

  // The body as the runtime reads it: from the start, in small reads.
  std::string read_body() {
    std::string body;
    if (!content_) return body;
    LARGE_INTEGER zero{};
    content_->Seek(zero, STREAM_SEEK_SET, nullptr);
    char chunk[700];
    ULONG got = 0;
    while (SUCCEEDED(content_->Read(chunk, sizeof chunk, &got)) && got > 0) body.append(chunk, got);
    return body;
  }
  int status() const { return status_; }
  const std::wstring& reason() const { return reason_; }
  const std::wstring& headers() const { return headers_; }

 private:
  ComPtr<IStream> content_;
  int status_;
  std::wstring reason_;
  std::wstring headers_;
};

class ResourceArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit ResourceArgs(std::wstring uri) : request_(new Request(std::move(uri))) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    *request = ComPtr<ICoreWebView2WebResourceRequest>::retain(request_.get()).release();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    *response = ComPtr<ICoreWebView2WebResourceResponse>::retain(response_.get()).release();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    response_ = ComPtr<ICoreWebView2WebResourceResponse>::retain(response);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE
  get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    return S_OK;
  }
  ICoreWebView2WebResourceResponse* response() const { return response_.get(); }

 private:
  ComPtr<ICoreWebView2WebResourceRequest> request_;
  ComPtr<ICoreWebView2WebResourceResponse> response_;
};

class MessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::wstring source, std::wstring body)
      : source_(std::move(source)), body_(std::move(body)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    *source = co_string(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
    *json = co_string(to_wide(json_string(to_utf8(body_))));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    *text = co_string(body_);
    return S_OK;
  }

 private:
  std::wstring source_;
  std::wstring body_;
};

class NavigationArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationArgs(std::wstring uri, UINT64 id) : uri_(std::move(uri)), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    *value = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override {
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  get_RequestHeaders(ICoreWebView2HttpRequestHeaders**) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    *cancel = cancel_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    if (has_mode("cancel-fails")) return E_FAIL;
    cancel_ = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    *id = id_;
    return S_OK;
  }
  bool cancelled() const { return cancel_ != FALSE; }

 private:
  std::wstring uri_;
  UINT64 id_;
  BOOL cancel_ = FALSE;
};

class NavigationCompletedArgs final : public Object<ICoreWebView2NavigationCompletedEventArgs> {
 public:
  NavigationCompletedArgs(UINT64 id, NavigationEnd end) : id_(id), success_(end == kSucceeded) {
    status_ = end == kSucceeded ? 0 : end == kCancelled ? kOperationCanceled : kConnectionAborted;
  }
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override {
    *success = success_ ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(int* status) override {
    *status = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    *id = id_;
    return S_OK;
  }

 private:
  UINT64 id_;
  bool success_;
  int status_ = 0;
};

class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) override {
    given_window_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override {
    *window = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    if (has_mode("handled-fails")) return E_FAIL;
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    *handled = handled_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    *value = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE
  get_WindowFeatures(ICoreWebView2WindowFeatures**) override FAKE_NOT_IMPLEMENTED;
  bool handled() const { return handled_ != FALSE; }
  bool given_window() const { return given_window_; }

 private:
  std::wstring uri_;
  BOOL handled_ = FALSE;
  bool given_window_ = false;
};

class ExitArgs final : public Object<ICoreWebView2BrowserProcessExitedEventArgs> {
 public:
  explicit ExitArgs(UINT32 pid) : pid_(pid) {}
  HRESULT STDMETHODCALLTYPE
  get_BrowserProcessExitKind(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* kind) override {
    *kind = COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* pid) override {
    *pid = pid_;
    return S_OK;
  }

 private:
  UINT32 pid_;
};

class ProcessFailedArgs final : public Object<ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    *kind = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// A process of the environment (GetProcessInfos).
class ProcessInfo final : public Object<ICoreWebView2ProcessInfo> {
 public:
  ProcessInfo(DWORD pid, COREWEBVIEW2_PROCESS_KIND kind) : pid_(pid), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessId(INT32* id) override {
    *id = static_cast<INT32>(pid_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_PROCESS_KIND* kind) override {
    *kind = kind_;
    return S_OK;
  }

 private:
  DWORD pid_;
  COREWEBVIEW2_PROCESS_KIND kind_;
};

class ProcessInfoCollection final : public Object<ICoreWebView2ProcessInfoCollection> {
 public:
  void add(DWORD pid, COREWEBVIEW2_PROCESS_KIND kind) {
    if (pid != 0) infos_.emplace_back(new ProcessInfo(pid, kind));
  }
  HRESULT STDMETHODCALLTYPE get_Count(UINT* count) override {
    *count = static_cast<UINT>(infos_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index,
                                            ICoreWebView2ProcessInfo** info) override {
    if (index >= infos_.size()) return E_INVALIDARG;
    *info = ComPtr<ICoreWebView2ProcessInfo>::retain(infos_[index].get()).release();
    return S_OK;
  }

 private:
  std::vector<ComPtr<ProcessInfo>> infos_;
};

// Event handlers of one kind, each under the token handed out when it was added; a
// removed one is never called again.
template <class Handler>
class Handlers {
 public:
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    token->value = ++next_token();
    list_.emplace_back(token->value, ComPtr<Handler>::retain(handler));
    return S_OK;
  }
  void remove(EventRegistrationToken token) {
    std::erase_if(list_, [&](const auto& entry) { return entry.first == token.value; });
  }
  // Calls each with `args`; a copy, as a handler may remove itself (or others).
  template <class Sender, class Args>
  void invoke(Sender* sender, Args* args) {
    std::vector<ComPtr<Handler>> now;
    for (const auto& entry : list_) now.push_back(ComPtr<Handler>::retain(entry.second.get()));
    for (auto& handler : now) handler->Invoke(sender, args);
  }
  std::size_t size() const { return list_.size(); }
  void clear() { list_.clear(); }

 private:
  static INT64& next_token() {
    static INT64 token = 0;
    return token;
  }
  std::vector<std::pair<INT64, ComPtr<Handler>>> list_;
};

// ---- Settings ---------------------------------------------------------------------------

class Settings final : public Object<ICoreWebView2Settings9> {
 public:
#define FAKE_BOOL_SETTING(Name, initial)                                                    \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override {                              \
    FAKE_UI_THREAD;                                                                         \
    *value = values_.count(#Name) ? values_[#Name] : initial;                               \
    return S_OK;                                                                            \
  }                                                                                         \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {                               \
    FAKE_UI_THREAD;                                                                         \
    values_[#Name] = value;                                                                 \
    log_event(event("setting") + "," + field("name", #Name) + "," + field("value", value)); \
    return S_OK;                                                                            \
  }
  FAKE_BOOL_SETTING(IsScriptEnabled, TRUE)
  FAKE_BOOL_SETTING(IsWebMessageEnabled, TRUE)
  FAKE_BOOL_SETTING(AreDefaultScriptDialogsEnabled, TRUE)
  FAKE_BOOL_SETTING(IsStatusBarEnabled, TRUE)
  FAKE_BOOL_SETTING(AreDevToolsEnabled, TRUE)
  FAKE_BOOL_SETTING(AreDefaultContextMenusEnabled, TRUE)
  FAKE_BOOL_SETTING(AreHostObjectsAllowed, TRUE)
  FAKE_BOOL_SETTING(IsZoomControlEnabled, TRUE)
  FAKE_BOOL_SETTING(IsBuiltInErrorPageEnabled, TRUE)
  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR*) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR) override FAKE_NOT_IMPLEMENTED;
  FAKE_BOOL_SETTING(AreBrowserAcceleratorKeysEnabled, TRUE)
  FAKE_BOOL_SETTING(IsPasswordAutosaveEnabled, FALSE)
  FAKE_BOOL_SETTING(IsGeneralAutofillEnabled, TRUE)
  FAKE_BOOL_SETTING(IsPinchZoomEnabled, TRUE)
  FAKE_BOOL_SETTING(IsSwipeNavigationEnabled, TRUE)
  HRESULT STDMETHODCALLTYPE
  get_HiddenPdfToolbarItems(COREWEBVIEW2_PDF_TOOLBAR_ITEMS*) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE
      put_HiddenPdfToolbarItems(COREWEBVIEW2_PDF_TOOLBAR_ITEMS) override FAKE_NOT_IMPLEMENTED;
  FAKE_BOOL_SETTING(IsReputationCheckingRequired, TRUE)
  FAKE_BOOL_SETTING(IsNonClientRegionSupportEnabled, FALSE)
#undef FAKE_BOOL_SETTING

  bool value(const char* name) { return values_.count(name) && values_[name]; }

 protected:
  bool answers(REFIID iid) const override {
    if (iid == __uuidof(ICoreWebView2Settings)) return true;
    if (has_mode("oldest")) return false;
    if (iid == __uuidof(ICoreWebView2Settings9)) return !has_mode("no-settings9");
    return iid == __uuidof(ICoreWebView2Settings2) || iid == __uuidof(ICoreWebView2Settings3) ||
           iid == __uuidof(ICoreWebView2Settings4) || iid == __uuidof(ICoreWebView2Settings5) ||
           iid == __uuidof(ICoreWebView2Settings6) || iid == __uuidof(ICoreWebView2Settings7) ||
           iid == __uuidof(ICoreWebView2Settings8);
  }

 private:
  std::map<std::string, BOOL> values_;
};

class Environment;

// ---- The web view: controller and ICoreWebView2 in one object --------------------------

class WebView;
WebView* g_view = nullptr;  // the one web view (UI thread)

class CoreView final : public Object<ICoreWebView2> {
 public:
  explicit CoreView(WebView& view) : view_(view) {}
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE
  add_ContentLoading(ICoreWebView2ContentLoadingEventHandler*,
                     EventRegistrationToken*) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE
      remove_ContentLoading(EventRegistrationToken) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE
  add_SourceChanged(ICoreWebView2SourceChangedEventHandler*,
                    EventRegistrationToken*) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE
      remove_SourceChanged(EventRegistrationToken) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE
  add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler*,
                     EventRegistrationToken*) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE
      remove_HistoryChanged(EventRegistrationToken) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                                    EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
      ICoreWebView2NavigationStartingEventHandler*, EventRegistrationToken*) override {
    log_event(event("add_FrameNavigationStarting"));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler*,
                               EventRegistrationToken*) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE
      remove_FrameNavigationCompleted(EventRegistrationToken) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE
  add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler*,
                          EventRegistrationToken*) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE
      remove_ScriptDialogOpening(EventRegistrationToken) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE
  add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler*,
                          EventRegistrationToken*) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE
      remove_PermissionRequested(EventRegistrationToken) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override;
  HRESULT STDMETHODCALLTYPE
      RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE
  ExecuteScript(LPCWSTR, ICoreWebView2ExecuteScriptCompletedHandler*) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE
  CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                 ICoreWebView2CapturePreviewCompletedHandler*) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE Reload() override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override;
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(
      LPCWSTR, LPCWSTR,
      ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* pid) override;
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL*) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL*) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE GoBack() override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE GoForward() override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(
      LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE Stop() override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE
  add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler*,
                           EventRegistrationToken*) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE
      remove_DocumentTitleChanged(EventRegistrationToken) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR*) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override {
    log_event(event("AddHostObjectToScript"));
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE
  add_ContainsFullScreenElementChanged(ICoreWebView2ContainsFullScreenElementChangedEventHandler*,
                                       EventRegistrationToken*) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE
      remove_ContainsFullScreenElementChanged(EventRegistrationToken) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL*) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
  HRESULT STDMETHODCALLTYPE
  RemoveWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
  HRESULT STDMETHODCALLTYPE
  add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler*,
                           EventRegistrationToken*) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE
      remove_WindowCloseRequested(EventRegistrationToken) override FAKE_NOT_IMPLEMENTED;

 private:
  WebView& view_;
};

class Controller final : public Object<ICoreWebView2Controller4> {
 public:
  explicit Controller(WebView& view) : view_(view) {}
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL*) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override;
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override;
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override;
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double*) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE
  add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler*,
                        EventRegistrationToken*) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE
      remove_ZoomFactorChanged(EventRegistrationToken) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    FAKE_UI_THREAD;
    log_event(event("MoveFocus") + "," + field("reason", reason));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler*,
                         EventRegistrationToken*) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE
      remove_MoveFocusRequested(EventRegistrationToken) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler*,
                                         EventRegistrationToken*) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler*,
                                          EventRegistrationToken*) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE
  add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler*,
                            EventRegistrationToken*) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE
      remove_AcceleratorKeyPressed(EventRegistrationToken) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND*) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    FAKE_UI_THREAD;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override;
  HRESULT STDMETHODCALLTYPE
  get_DefaultBackgroundColor(COREWEBVIEW2_COLOR*) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override {
    FAKE_UI_THREAD;
    log_event(event("put_DefaultBackgroundColor") + "," + field("a", color.A) + "," +
              field("r", color.R) + "," + field("g", color.G) + "," + field("b", color.B));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_RasterizationScale(double*) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE put_RasterizationScale(double) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE
  get_ShouldDetectMonitorScaleChanges(BOOL*) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE put_ShouldDetectMonitorScaleChanges(BOOL) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE
  add_RasterizationScaleChanged(ICoreWebView2RasterizationScaleChangedEventHandler*,
                                EventRegistrationToken*) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE
      remove_RasterizationScaleChanged(EventRegistrationToken) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE get_BoundsMode(COREWEBVIEW2_BOUNDS_MODE*) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE put_BoundsMode(COREWEBVIEW2_BOUNDS_MODE) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE get_AllowExternalDrop(BOOL* allow) override;
  HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL allow) override;

 protected:
  bool answers(REFIID iid) const override {
    if (iid == __uuidof(ICoreWebView2Controller)) return true;
    return !has_mode("oldest") &&
           (iid == __uuidof(ICoreWebView2Controller2) ||
            iid == __uuidof(ICoreWebView2Controller3) || iid == __uuidof(ICoreWebView2Controller4));
  }

 private:
  WebView& view_;
};

// Everything the fake knows about its one web view; lives until the process ends.
class WebView {
 public:
  WebView(Environment& environment, HWND parent);

  void navigate(const std::wstring& uri);
  // A process of the view failed: the page is gone (render) or the view closed
  // (browser); the setup is told through ProcessFailed. An unresponsive render process
  // is only reported.
  void fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  // Starts the render process when there is none.
  void start_renderer();
  // A render process ended: when it was the page's, unreported so far (killed by the
  // setup, say), the page is gone and the setup is told.
  void renderer_exited(DWORD pid);
  // The page's load ends: reported from the message loop, and the page starts asking.
  void finish_load(UINT64 id, bool success);
  void hang(ULONGLONG until);
  void end_hang();
  // The render process crashes: it is gone, and the setup is told at once.
  void crash_renderer();
  // Asks the setup's navigation guard; true when it let the navigation (`id`) go on.
  bool navigation_allowed(const std::wstring& uri, const char* how, UINT64 id = 0);
  void request(const std::wstring& uri);
  void deliver_message(const std::wstring& source, const std::wstring& body);
  void run_next_command();
  void on_timer(UINT_PTR id);
  void on_press(int x, int y);
  void log_window();
  void close();
  void paint(HWND hwnd);

  HWND parent = nullptr;
  HWND child = nullptr;
  RECT bounds{};
  BOOL allow_drop = TRUE;
  bool closed = false;
  std::wstring source;
  std::wstring last_reply;
  std::string key;  // the bridge key, read from the script the setup added
  bool drag_script = false;
  std::string status_line = "fake web view";
  ComPtr<Settings> settings{new Settings()};
  ComPtr<CoreView> core;
  ComPtr<Controller> controller;
  Environment& environment;
  Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_handlers;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> message_handlers;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_handlers;
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> resource_handlers;
  Handlers<ICoreWebView2ProcessFailedEventHandler> process_failed_handlers;
  Handlers<ICoreWebView2NavigationCompletedEventHandler> navigation_completed_handlers;
  std::vector<std::wstring> filters;
  // The page's render process, a process of its own as the runtime's (a renderer run
  // of the fake browser): started for the first load and again after it has gone.
  HANDLE renderer = nullptr;
  DWORD renderer_pid = 0;
  // The render process does not answer: until hung_until (GetTickCount64; ~0: until it
  // is ended) the page does not ask for the state, a navigation waits (held) and the
  // setup is told every hang_repeat ms, as the runtime does "every few seconds".
  ULONGLONG hung_until = 0;
  // A navigation under way whose end has not been reported (held while hung, or never
  // ending under load-hangs): a new one cancels it, as the runtime does.
  UINT64 in_flight = 0;
  int loads = 0;            // loads that ended, whether they succeeded or not
  bool page_alive = false;  // a document is loaded and its render process answers
  bool dead = false;        // closed by its browser's exit
  bool silent = false;      // the page does not ask for the state (until loaded again)
  UINT64 navigations = 0;   // navigation ids handed out
  std::string poll_until;
  std::string hold_file;
  int next_id = 1;
  int responses = 0;
};

// ---- The environment and the browser process --------------------------------------------

HWND g_events = nullptr;             // the fake's own message-only window (UI thread)
std::deque<std::string> g_commands;  // what is left of the driver script
bool g_script_read = false;
std::vector<WebView*> g_views;  // every web view made, the current one last (g_view)
// What a runtime that stopped answering keeps: completion handlers it never calls,
// and environments whose completion never came. Let go of when the process ends.
std::vector<ComPtr<IUnknown>> g_unanswered;
int g_entries = 0;              // entry calls so far
int g_environments = 0;         // environment completions so far
int g_controllers = 0;          // controller requests so far
bool g_browser_exited = false;  // a browser process went unexpectedly

// Controller options (Environment10): the background colour before the first frame.
class ControllerOptions final : public Object<ICoreWebView2ControllerOptions3> {
 public:
  HRESULT STDMETHODCALLTYPE get_ProfileName(LPWSTR*) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE put_ProfileName(LPCWSTR) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE get_IsInPrivateModeEnabled(BOOL*) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE put_IsInPrivateModeEnabled(BOOL) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE get_ScriptLocale(LPWSTR*) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE put_ScriptLocale(LPCWSTR) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) override {
    FAKE_UI_THREAD;
    *color = color_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override {
    FAKE_UI_THREAD;
    color_ = color;
    set_ = true;
    return S_OK;
  }
  bool set() const { return set_; }
  COREWEBVIEW2_COLOR color() const { return color_; }

 protected:
  bool answers(REFIID iid) const override {
    return iid == __uuidof(ICoreWebView2ControllerOptions) ||
           iid == __uuidof(ICoreWebView2ControllerOptions2) ||
           iid == __uuidof(ICoreWebView2ControllerOptions3);
  }

 private:
  COREWEBVIEW2_COLOR color_{255, 255, 255, 255};  // white, as the runtime's default
  bool set_ = false;
};

// Starts the runtime's browser program (fake_browser.cc) with `arguments`: the
// process and its thread handle in `info` (the thread's closed); false when it could
// not be started.
bool start_browser_program(const std::wstring& arguments, PROCESS_INFORMATION& info) {
  wchar_t dll[MAX_PATH];
  HMODULE self = nullptr;
  ::GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&has_mode), &self);
  ::GetModuleFileNameW(self, dll, MAX_PATH);
  // The runtime's browser program two folders up, as an installed runtime keeps it.
  std::wstring program(dll);
  for (int up = 0; up < 3; ++up) program.erase(program.find_last_of(L'\\'));
  program += L"\\msedgewebview2.exe";
  std::wstring command = L"\"" + program + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // Wine fails a start now and then with ERROR_INTERNAL_ERROR (the new process died
  // while it started): tried again, as the setup does.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    if (::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                         nullptr, &startup, &info)) {
      ::CloseHandle(info.hThread);
      return true;
    }
    if (::GetLastError() != ERROR_INTERNAL_ERROR) return false;
    ::Sleep(100);
  }
  return false;
}

class Environment;
// Environments whose browser exit is still to be reported; each holds a reference on
// itself until then.
std::vector<Environment*> g_reports_pending;

class Environment final : public Object<ICoreWebView2Environment10> {
 public:
  explicit Environment(std::wstring data_dir) : data_dir_(std::move(data_dir)) { start_browser(); }
  // The host let go of the runtime: its browser ends too (unreported, as the handlers
  // go with the environment).
  ~Environment() override {
    if (stop_ != nullptr) ::SetEvent(stop_);
  }

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    FAKE_UI_THREAD;
    return create_controller(parent, nullptr, done);
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) override {
    FAKE_UI_THREAD;
    if (has_mode("response-fails")) return E_FAIL;
    *response = new Response(content, status, reason ? reason : L"", headers ? headers : L"");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
    FAKE_UI_THREAD;
    *version = co_string(L"120.0.0.0");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(
      ICoreWebView2NewBrowserVersionAvailableEventHandler*, EventRegistrationToken*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceRequest(LPCWSTR, LPCWSTR, IStream*, LPCWSTR,
                           ICoreWebView2WebResourceRequest**) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2CompositionController(
      HWND, ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler*) override
      FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE
  CreateCoreWebView2PointerInfo(ICoreWebView2PointerInfo**) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE
  GetAutomationProviderForWindow(HWND, IUnknown**) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(
      ICoreWebView2BrowserProcessExitedEventHandler* handler, EventRegistrationToken*) override {
    FAKE_UI_THREAD;
    log_event(event("add_BrowserProcessExited"));
    exit_handlers_.push_back(
        ComPtr<ICoreWebView2BrowserProcessExitedEventHandler>::retain(handler));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  CreatePrintSettings(ICoreWebView2PrintSettings**) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE get_UserDataFolder(LPWSTR*) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE
  add_ProcessInfosChanged(ICoreWebView2ProcessInfosChangedEventHandler*,
                          EventRegistrationToken*) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE
      remove_ProcessInfosChanged(EventRegistrationToken) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE GetProcessInfos(ICoreWebView2ProcessInfoCollection** infos) override;
  HRESULT STDMETHODCALLTYPE
  CreateContextMenuItem(LPCWSTR, IStream*, COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND,
                        ICoreWebView2ContextMenuItem**) override FAKE_NOT_IMPLEMENTED;
  HRESULT STDMETHODCALLTYPE
  CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** options) override {
    FAKE_UI_THREAD;
    *options = new ControllerOptions();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerWithOptions(
      HWND parent, ICoreWebView2ControllerOptions* options,
      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    FAKE_UI_THREAD;
    return create_controller(parent, options, done);
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2CompositionControllerWithOptions(
      HWND, ICoreWebView2ControllerOptions*,
      ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler*) override
      FAKE_NOT_IMPLEMENTED;

  DWORD browser_pid() const { return browser_pid_; }

  // Whether the browser process holds the data folder yet (or has already ended), as
  // the real runtime's browser does before the environment is ready.
  bool browser_ready() const {
    const std::wstring lock = data_dir_ + L"\\browser.lock";
    return browser_ == nullptr || ::GetFileAttributesW(lock.c_str()) != INVALID_FILE_ATTRIBUTES ||
           ::WaitForSingleObject(browser_, 0) == WAIT_OBJECT_0;
  }

  // The controller was closed, or the browser goes by itself: it lets go of the data
  // folder and ends; its exit is reported from the message loop once it has.
  void stop_browser() {
    if (stop_ != nullptr) ::SetEvent(stop_);
    if (browser_ == nullptr || exit_watched_) return;
    exit_watched_ = true;
    // Kept alive until the report: the setup may let go of the environment first.
    // The fake's own reference, dropped with the report (or when the process ends).
    AddRef();
    g_reports_pending.push_back(this);
    HANDLE wait = nullptr;
    ::RegisterWaitForSingleObject(
        &wait, browser_,
        [](void* self, BOOLEAN) {
          ::PostMessageW(g_events, kBrowserExited, reinterpret_cast<WPARAM>(self), 0);
        },
        this, INFINITE, WT_EXECUTEONLYONCE);
  }

  void report_browser_exit() {
    std::erase(g_reports_pending, this);
    log_event(event("browser-exited") + "," + field("reported", !exit_handlers_.empty()));
    for (auto& handler : exit_handlers_) {
      ComPtr<ICoreWebView2BrowserProcessExitedEventArgs> args(new ExitArgs(browser_pid_));
      handler->Invoke(this, args.get());
    }
    exit_handlers_.clear();
  }

 protected:
  bool answers(REFIID iid) const override {
    if (iid == __uuidof(ICoreWebView2Environment)) return true;
    if (has_mode("oldest")) return false;
    if (iid == __uuidof(ICoreWebView2Environment5)) return !has_mode("no-environment5");
    if (iid == __uuidof(ICoreWebView2Environment8)) return !has_mode("no-environment8");
    if (iid == __uuidof(ICoreWebView2Environment10)) return !has_mode("no-environment10");
    return iid == __uuidof(ICoreWebView2Environment2) ||
           iid == __uuidof(ICoreWebView2Environment3) || iid == __uuidof(ICoreWebView2Environment4);
  }

 private:
  HRESULT create_controller(HWND parent, ICoreWebView2ControllerOptions* options,
                            ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done);

  // Starts the browser program (fake_browser.cc) with the stop event's name, this
  // process's id and the data folder.
  void start_browser() {
    ::SHCreateDirectoryExW(nullptr, data_dir_.c_str(), nullptr);
    // One name per environment: a browser made again after a crash has its own.
    static int browsers = 0;
    wchar_t event_name[64];
    std::swprintf(event_name, 64, L"Local\\quorvex-fake-browser-%lu-%d", ::GetCurrentProcessId(),
                  ++browsers);
    stop_ = ::CreateEventW(nullptr, TRUE, FALSE, event_name);
    PROCESS_INFORMATION info{};
    if (start_browser_program(std::wstring(event_name) + L" " +
                                  std::to_wstring(::GetCurrentProcessId()) + L" " + data_dir_,
                              info)) {
      browser_ = info.hProcess;
      browser_pid_ = info.dwProcessId;
    }
    log_event(event("browser-started") + "," + field("pid", browser_pid_));
  }

  std::wstring data_dir_;
  HANDLE stop_ = nullptr;
  HANDLE browser_ = nullptr;
  DWORD browser_pid_ = 0;
  bool exit_watched_ = false;
  std::vector<ComPtr<ICoreWebView2BrowserProcessExitedEventHandler>> exit_handlers_;
};

// ---- WebView ------------------------------------------------------------------------------

LRESULT CALLBACK child_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (g_view != nullptr && g_view->child == hwnd) {
    switch (message) {
      case WM_PAINT:
        g_view->paint(hwnd);
        return 0;
      case WM_LBUTTONDOWN:
        g_view->on_press(static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam)));
        return 0;
      default:
        break;
    }
  }
  return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

WebView::WebView(Environment& env, HWND host) : parent(host), environment(env) {
  WNDCLASSW page_class{};
  page_class.lpfnWndProc = &child_proc;
  page_class.hInstance = ::GetModuleHandleW(nullptr);
  page_class.lpszClassName = L"QuorvexFakeWebView";
  page_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  ::RegisterClassW(&page_class);
  child = ::CreateWindowExW(0, L"QuorvexFakeWebView", L"", WS_CHILD, 0, 0, 0, 0, parent, nullptr,
                            ::GetModuleHandleW(nullptr), nullptr);
  core.reset(new CoreView(*this));
  controller.reset(new Controller(*this));
  log_window();
}

void WebView::log_window() {
  if (parent == nullptr || !::IsWindow(parent)) return;
  RECT window{};
  RECT client{};
  ::GetWindowRect(parent, &window);
  ::GetClientRect(parent, &client);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  ::GetMonitorInfoW(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor);
  wchar_t title[256] = {};
  ::GetWindowTextW(parent, title, 256);
  // The class's icon as the system draws it: its size, and whether it has alpha.
  auto icon = reinterpret_cast<HICON>(::GetClassLongPtrW(parent, GCLP_HICON));
  int icon_size = 0;
  ICONINFO parts{};
  if (icon != nullptr && ::GetIconInfo(icon, &parts)) {
    BITMAP bitmap{};
    if (::GetObjectW(parts.hbmColor, sizeof bitmap, &bitmap)) icon_size = bitmap.bmWidth;
    if (parts.hbmColor != nullptr) ::DeleteObject(parts.hbmColor);
    if (parts.hbmMask != nullptr) ::DeleteObject(parts.hbmMask);
  }
  const auto brush = reinterpret_cast<HBRUSH>(::GetClassLongPtrW(parent, GCLP_HBRBACKGROUND));
  LOGBRUSH logbrush{};
  ::GetObjectW(brush, sizeof logbrush, &logbrush);
  const UINT dpi = ::GetDpiForWindow(parent);
  // The DPI awareness the window's thread runs with (2: per monitor).
  const DPI_AWARENESS_CONTEXT context = ::GetThreadDpiAwarenessContext();
  const int awareness = ::GetAwarenessFromDpiAwarenessContext(context);
  const bool per_monitor_v2 =
      ::AreDpiAwarenessContextsEqual(context, DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  log_event(event("window") + "," + field("title", to_utf8(title)) + "," +
            field("style", ::GetWindowLongW(parent, GWL_STYLE)) + "," +
            field("exstyle", ::GetWindowLongW(parent, GWL_EXSTYLE)) + "," +
            field("class_style", static_cast<long long>(::GetClassLongW(parent, GCL_STYLE))) + "," +
            field("x", window.left) + "," + field("y", window.top) + "," +
            field("width", window.right - window.left) + "," +
            field("height", window.bottom - window.top) + "," +
            field("client_width", client.right) + "," + field("client_height", client.bottom) +
            "," + field("work_x", monitor.rcWork.left) + "," + field("work_y", monitor.rcWork.top) +
            "," + field("work_width", monitor.rcWork.right - monitor.rcWork.left) + "," +
            field("work_height", monitor.rcWork.bottom - monitor.rcWork.top) + "," +
            field("icon", icon_size) + "," +
            field("background", static_cast<long long>(logbrush.lbColor)) + "," +
            field("background_style", logbrush.lbStyle) + "," + field("dpi", dpi) + "," +
            field("awareness", awareness) + "," + field("per_monitor_v2", per_monitor_v2));
}

bool WebView::navigation_allowed(const std::wstring& uri, const char* how, UINT64 id) {
  ComPtr<NavigationArgs> args(new NavigationArgs(uri, id != 0 ? id : ++navigations));
  navigation_handlers.invoke(core.get(), args.get());
  log_event(event("navigation") + "," + field("how", how) + "," + field("url", to_utf8(uri)) + "," +
            field("cancelled", args->cancelled()));
  // A cancelled navigation ends too, unsuccessfully, as the runtime reports it.
  if (args->cancelled()) {
    UINT64 ended = 0;
    args->get_NavigationId(&ended);
    ::PostMessageW(g_events, kNavigationCompleted, static_cast<WPARAM>(ended), kCancelled);
  }
  return !args->cancelled();
}

void WebView::navigate(const std::wstring& uri) {
  const UINT64 id = ++navigations;
  if (!navigation_allowed(uri, "navigate", id)) return;
  // The navigation it supersedes ends, cancelled.
  if (in_flight != 0) {
    log_event(event("navigation-cancelled") + "," + field("id", static_cast<long long>(in_flight)));
    ::PostMessageW(g_events, kNavigationCompleted, static_cast<WPARAM>(in_flight), kCancelled);
    in_flight = 0;
  }
  source = uri;
  page_alive = false;
  ::KillTimer(g_events, kPollTimer);
  start_renderer();
  in_flight = id;
  if (fails("load-hangs", g_entries)) {
    log_event(event("load-hung") + "," + field("url", to_utf8(uri)));
    return;  // the navigation never ends
  }
  if (hung_until != 0) {
    log_event(event("load-held") + "," + field("url", to_utf8(uri)));
    return;  // the render process takes it up once it answers again
  }
  finish_load(id, !fails("load-fails", g_entries));
}

void WebView::finish_load(UINT64 id, bool success) {
  in_flight = 0;
  ++loads;
  request(source);
  // The page's own request for its image.
  request(std::wstring(kOwnOrigin) + L"/mark.svg");
  status_line = "page " + to_utf8(source);
  page_alive = success;
  silent = has_mode("silent-page");
  ::InvalidateRect(child, nullptr, TRUE);
  // The load has ended: reported from the message loop, as the runtime does.
  ::PostMessageW(g_events, kNavigationCompleted, static_cast<WPARAM>(id),
                 success ? kSucceeded : kFailed);
  if (!success) return;
  // The page asks for the state at once and every 120 ms, as the real page does.
  ::SetTimer(g_events, kPollTimer, 120, nullptr);
  ::PostMessageW(g_events, kRunCommand, 0, 0);
}

void WebView::fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  log_event(event("process-failed") + "," + field("kind", kind));
  if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
    page_alive = false;
    status_line = "process failed";
    ::InvalidateRect(child, nullptr, TRUE);
  }
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    // The web view closes itself; its browser goes, and the environment says so once
    // it has.
    g_browser_exited = true;
    dead = true;
    environment.stop_browser();
  }
  ComPtr<ProcessFailedArgs> args(new ProcessFailedArgs(kind));
  process_failed_handlers.invoke(core.get(), args.get());
}

void WebView::start_renderer() {
  if (renderer != nullptr) return;
  PROCESS_INFORMATION info{};
  if (!start_browser_program(L"renderer " + std::to_wstring(::GetCurrentProcessId()), info)) return;
  renderer = info.hProcess;
  renderer_pid = info.dwProcessId;
  log_event(event("renderer-started") + "," + field("pid", renderer_pid));
  HANDLE wait = nullptr;
  ::RegisterWaitForSingleObject(
      &wait, renderer,
      [](void* pid, BOOLEAN) {
        ::PostMessageW(g_events, kRendererExited, reinterpret_cast<WPARAM>(pid), 0);
      },
      reinterpret_cast<void*>(static_cast<std::uintptr_t>(renderer_pid)), INFINITE,
      WT_EXECUTEONLYONCE);
}

void WebView::renderer_exited(DWORD pid) {
  if (pid != renderer_pid || renderer == nullptr) return;
  ::CloseHandle(renderer);
  renderer = nullptr;
  renderer_pid = 0;
  log_event(event("renderer-exited") + "," + field("pid", pid));
  if (closed || dead) return;
  // Whatever it was doing goes with it: a hang, a held navigation (cancelled, as a new
  // one takes its place in a new render process), the page.
  hung_until = 0;
  ::KillTimer(g_events, kHangTimer);
  if (in_flight != 0) {
    ::PostMessageW(g_events, kNavigationCompleted, static_cast<WPARAM>(in_flight), kCancelled);
    in_flight = 0;
  }
  fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
}

void WebView::hang(ULONGLONG until) {
  hung_until = until;
  status_line = "page not answering";
  ::InvalidateRect(child, nullptr, TRUE);
  fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
  const std::string repeat = mode_value("hang-repeat");
  ::SetTimer(g_events, kHangTimer, repeat.empty() ? 2000 : std::stoul(repeat), nullptr);
}

void WebView::crash_renderer() {
  if (renderer != nullptr) {
    ::TerminateProcess(renderer, 3);
    ::CloseHandle(renderer);
    renderer = nullptr;
    renderer_pid = 0;  // its exit is this report, not another one
  }
  hung_until = 0;
  ::KillTimer(g_events, kHangTimer);
  fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
}

void WebView::end_hang() {
  hung_until = 0;
  ::KillTimer(g_events, kHangTimer);
  log_event(event("hang-ended"));
  // A navigation held meanwhile goes on; otherwise the page simply asks again.
  if (in_flight != 0) {
    finish_load(in_flight, true);
  } else if (page_alive) {
    status_line = "page " + to_utf8(source);
    ::InvalidateRect(child, nullptr, TRUE);
  }
}

void WebView::request(const std::wstring& uri) {
  const bool filtered = std::any_of(filters.begin(), filters.end(), [&](const std::wstring& f) {
    return f.size() > 1 && f.back() == L'*' &&
           uri.compare(0, f.size() - 1, f, 0, f.size() - 1) == 0;
  });
  ComPtr<ResourceArgs> args(new ResourceArgs(uri));
  // The runtime raises the event only for requests that match a filter; the test asks
  // for others on purpose, to see that the setup leaves them alone.
  resource_handlers.invoke(core.get(), args.get());
  std::string fields =
      event("response") + "," + field("url", to_utf8(uri)) + "," + field("filtered", filtered);
  if (auto* response = static_cast<Response*>(args->response())) {
    const std::string body = response->read_body();
    fields += "," + field("status", response->status()) + "," +
              field("reason", to_utf8(response->reason())) + "," +
              field("headers", to_utf8(response->headers())) + "," + field("body_hex", hex(body));
  } else {
    fields += "," + field("status", 0);
  }
  log_event(fields);
}

void WebView::deliver_message(const std::wstring& from, const std::wstring& body) {
  last_reply.clear();
  ComPtr<MessageArgs> args(new MessageArgs(from, body));
  message_handlers.invoke(core.get(), args.get());
}

void WebView::run_next_command() {
  if (closed || dead || !page_alive || g_commands.empty() || !poll_until.empty() ||
      !hold_file.empty()) {
    return;
  }
  const std::string line = g_commands.front();
  g_commands.pop_front();
  const std::string what = json_field(line, "do");
  log_event(event("command") + "," + field("do", what));
  if (what == "request") {
    request(to_wide(json_field(line, "url")));
  } else if (what == "message") {
    deliver_message(to_wide(json_field(line, "source")), to_wide(json_field(line, "body")));
    log_event(event("reply") + "," + field("text", to_utf8(last_reply)));
  } else if (what == "call") {
    const std::string which = json_field(line, "key");
    std::string body = "{\"id\":" + std::to_string(next_id++) +
                       ",\"cmd\":" + json_string(json_field(line, "cmd")) + ",\"args\":null";
    if (which == "page") body += ",\"key\":" + json_string(key);
    if (which == "wrong") body += ",\"key\":\"0123456789abcdef0123456789abcdef\"";
    body += "}";
    deliver_message(to_wide(json_field(line, "source")), to_wide(body));
    log_event(event("reply") + "," + field("text", to_utf8(last_reply)));
  } else if (what == "poll") {
    poll_until = json_field(line, "until");
    on_timer(kPollTimer);  // the next request goes out at once
  } else if (what == "go-silent") {
    silent = true;
  } else if (what == "navigate") {
    if (navigation_allowed(to_wide(json_field(line, "url")), "navigate")) {
      source = to_wide(json_field(line, "url"));
    }
  } else if (what == "new-window") {
    ComPtr<NewWindowArgs> args(new NewWindowArgs(to_wide(json_field(line, "url"))));
    new_window_handlers.invoke(core.get(), args.get());
    log_event(event("new-window") + "," + field("handled", args->handled()) + "," +
              field("given_window", args->given_window()));
  } else if (what == "drop") {
    // A dropped link navigates the view unless drops are off.
    const std::wstring url = to_wide(json_field(line, "url"));
    const bool taken = allow_drop && navigation_allowed(url, "drop");
    if (taken) source = url;
    log_event(event("drop") + "," + field("accepted", allow_drop) + "," +
              field("navigated", taken));
  } else if (what == "hold") {
    hold_file = json_field(line, "file");
    ::SetTimer(g_events, kHoldTimer, 50, nullptr);
  } else if (what == "log-window") {
    log_window();
  } else if (what == "maximize") {
    ::SendMessageW(parent, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  } else if (what == "dblclick-caption") {
    RECT r{};
    ::GetWindowRect(parent, &r);
    ::SendMessageW(parent, WM_NCLBUTTONDBLCLK, HTCAPTION, MAKELPARAM(r.left + 100, r.top + 10));
  } else if (what == "minmax") {
    // What a maximise or a drag of the edges would be allowed: the window's answer.
    MINMAXINFO info{};
    info.ptMaxSize = POINT{10000, 10000};
    info.ptMaxTrackSize = POINT{10000, 10000};
    ::SendMessageW(parent, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    log_event(event("minmax") + "," + field("min_x", info.ptMinTrackSize.x) + "," +
              field("min_y", info.ptMinTrackSize.y) + "," + field("max_x", info.ptMaxTrackSize.x) +
              "," + field("max_y", info.ptMaxTrackSize.y) + "," +
              field("size_x", info.ptMaxSize.x) + "," + field("size_y", info.ptMaxSize.y));
  } else if (what == "minimize") {
    ::ShowWindow(parent, SW_MINIMIZE);
  } else if (what == "restore") {
    ::ShowWindow(parent, SW_RESTORE);
    ::SetForegroundWindow(parent);
  } else if (what == "crash-render") {
    crash_renderer();
  } else if (what == "hang-render") {
    const std::string ms = json_field(line, "ms");
    hang(ms.empty() ? ~ULONGLONG{0} : ::GetTickCount64() + std::stoull(ms));
  } else if (what == "crash-render-then-exit-browser") {
    // Both before the setup's loop runs again: the browser exits while the reload
    // that the render failure asked for is still to be carried out.
    crash_renderer();
    fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  } else if (what == "exit-browser") {
    fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  } else if (what == "hit-test") {
    RECT r{};
    ::GetWindowRect(parent, &r);
    const LONG mid_x = (r.left + r.right) / 2;
    const LONG mid_y = (r.top + r.bottom) / 2;
    const POINT points[] = {{r.left, mid_y}, {r.right - 1, mid_y},
                            {mid_x, r.top},  {mid_x, r.bottom - 1},
                            {r.left, r.top}, {r.right - 1, r.bottom - 1}};
    std::string answers;
    for (const POINT& p : points) {
      const LRESULT hit = ::SendMessageW(parent, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y));
      answers += (answers.empty() ? "" : ",") + std::to_string(hit);
    }
    log_event(event("hit-test") + "," + field("answers", answers));
  } else if (what == "close") {
    ::PostMessageW(parent, WM_CLOSE, 0, 0);
  }
  ::PostMessageW(g_events, kRunCommand, 0, 0);
}

void WebView::on_timer(UINT_PTR id) {
  if (id == kHangTimer) {
    if (closed || dead || hung_until == 0) return (void)::KillTimer(g_events, kHangTimer);
    if (::GetTickCount64() >= hung_until) return end_hang();
    // Said again every few seconds for as long as it lasts.
    fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
    return;
  }
  if (id == kHoldTimer) {
    if (::GetFileAttributesA(hold_file.c_str()) != INVALID_FILE_ATTRIBUTES) return;
    ::KillTimer(g_events, kHoldTimer);
    hold_file.clear();
  } else if (id == kPollTimer) {
    if (closed || dead) {
      ::KillTimer(g_events, kPollTimer);
      return;
    }
    // No page to poll until the setup reloads it, or one that does not answer.
    if (!page_alive || silent || hung_until != 0) return;
    const std::string body = "{\"key\":" + json_string(key) +
                             ",\"id\":" + std::to_string(next_id++) +
                             ",\"cmd\":\"setup_state\",\"args\":null}";
    deliver_message(source, to_wide(body));
    const std::string reply = to_utf8(last_reply);
    if (reply.find("\"result\":{") != std::string::npos) {
      status_line = reply;
      ::InvalidateRect(child, nullptr, TRUE);
    }
    if (poll_until.empty() || reply.find("\"phase\":\"" + poll_until + "\"") == std::string::npos) {
      return;
    }
    // By now the controller is made: a variable the setup set for it alone must be gone.
    const bool variable =
        ::GetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", nullptr, 0) > 0;
    log_event(event("polled") + "," + field("reply", reply) + "," +
              field("background_variable", variable));
    poll_until.clear();
  }
  ::PostMessageW(g_events, kRunCommand, 0, 0);
}

void WebView::on_press(int x, int y) {
  HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  const int strip = ::MulDiv(34, dpi, 96);
  const int buttons = ::MulDiv(92, dpi, 96);
  const bool in_strip = y < strip && x < (bounds.right - bounds.left) - buttons;
  const bool native =
      settings->value("IsNonClientRegionSupportEnabled") && !has_mode("no-settings9");
  log_event(event("press") + "," + field("in_strip", in_strip) + "," + field("native", native) +
            "," + field("script", drag_script));
  if (!in_strip) return;
  if (native) {
    // What the runtime does with a press in a drag region: the host window moves as
    // if its caption had been pressed.
    POINT at{x, y};
    ::ClientToScreen(child, &at);
    ::ReleaseCapture();
    ::SendMessageW(parent, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(at.x, at.y));
  } else if (drag_script) {
    deliver_message(source, L"quorvex-shell:drag");
  }
}

void WebView::paint(HWND hwnd) {
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(hwnd, &ps);
  RECT area{};
  ::GetClientRect(hwnd, &area);
  ::FillRect(dc, &area, static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)));
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, RGB(0xb8, 0xff, 0x19));
  const std::wstring text = to_wide(status_line);
  ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &area,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  ::EndPaint(hwnd, &ps);
}

void WebView::close() {
  if (closed) return;
  closed = true;
  log_window();
  log_event(event("Close") + "," + field("parent_alive", parent != nullptr && ::IsWindow(parent)) +
            "," +
            field("handlers_left",
                  static_cast<long long>(navigation_handlers.size() + message_handlers.size() +
                                         new_window_handlers.size() + resource_handlers.size() +
                                         process_failed_handlers.size() +
                                         navigation_completed_handlers.size())) +
            "," + field("filters_left", static_cast<long long>(filters.size())));
  hung_until = 0;
  if (renderer != nullptr) {
    ::TerminateProcess(renderer, 0);
    ::CloseHandle(renderer);
    renderer = nullptr;
    renderer_pid = 0;
  }
  if (child != nullptr && ::IsWindow(child)) ::DestroyWindow(child);
  environment.stop_browser();
}

// ---- Method bodies ------------------------------------------------------------------------

HRESULT CoreView::get_Settings(ICoreWebView2Settings** out) {
  FAKE_UI_THREAD;
  *out = ComPtr<ICoreWebView2Settings>::retain(view_.settings.get()).release();
  return S_OK;
}
HRESULT CoreView::get_Source(LPWSTR* uri) {
  FAKE_UI_THREAD;
  *uri = co_string(view_.source);
  return S_OK;
}
HRESULT CoreView::Navigate(LPCWSTR uri) {
  FAKE_UI_THREAD;
  // "again": the view has had a page before (a reload, for the tests).
  log_event(event("Navigate") + "," + field("url", to_utf8(uri)) + "," +
            field("again", view_.loads > 0));
  view_.navigate(uri);
  return S_OK;
}
HRESULT CoreView::add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                         EventRegistrationToken* token) {
  FAKE_UI_THREAD;
  return view_.navigation_handlers.add(h, token);
}
HRESULT CoreView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) {
  FAKE_UI_THREAD;
  const std::string text = to_utf8(script);
  const std::size_t at = text.find("var key = '");
  const std::string key = at == std::string::npos ? "" : text.substr(at + 11, 32);
  if (!key.empty()) view_.key = key;
  const bool drag = text.find("quorvex-shell:drag") != std::string::npos;
  view_.drag_script = view_.drag_script || drag;
  log_event(event("AddScriptToExecuteOnDocumentCreated") + "," +
            field("length", static_cast<long long>(text.size())) + "," + field("key", key) + "," +
            field("drag", drag) + "," + field("text", text));
  if (fails("scripts-hang", g_entries)) {
    g_unanswered.push_back(ComPtr<IUnknown>::retain(done));
    return S_OK;
  }
  ::PostMessageW(
      g_events, kScriptAdded, 0,
      reinterpret_cast<LPARAM>(
          ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::retain(done)
              .release()));
  return S_OK;
}
HRESULT CoreView::add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                          EventRegistrationToken* token) {
  FAKE_UI_THREAD;
  return view_.navigation_completed_handlers.add(h, token);
}
HRESULT CoreView::add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                    EventRegistrationToken* token) {
  FAKE_UI_THREAD;
  return view_.process_failed_handlers.add(h, token);
}
HRESULT CoreView::Reload() {
  FAKE_UI_THREAD;
  log_event(event("Reload"));
  if (view_.closed || view_.dead) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  // A new render process, and the page loaded again from the own origin.
  view_.navigate(view_.source);
  return S_OK;
}
HRESULT CoreView::PostWebMessageAsString(LPCWSTR text) {
  FAKE_UI_THREAD;
  view_.last_reply = text;
  return S_OK;
}
HRESULT CoreView::add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                         EventRegistrationToken* token) {
  FAKE_UI_THREAD;
  return view_.message_handlers.add(h, token);
}
HRESULT CoreView::get_BrowserProcessId(UINT32* pid) {
  FAKE_UI_THREAD;
  *pid = view_.environment.browser_pid();
  return S_OK;
}
HRESULT CoreView::add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                         EventRegistrationToken* token) {
  FAKE_UI_THREAD;
  return view_.new_window_handlers.add(h, token);
}
HRESULT CoreView::add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h,
                                           EventRegistrationToken* token) {
  FAKE_UI_THREAD;
  return view_.resource_handlers.add(h, token);
}
HRESULT CoreView::AddWebResourceRequestedFilter(LPCWSTR uri,
                                                COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  FAKE_UI_THREAD;
  view_.filters.emplace_back(uri);
  log_event(event("AddWebResourceRequestedFilter") + "," + field("uri", to_utf8(uri)) + "," +
            field("context", context));
  return S_OK;
}

// remove_<event>: the handler under the token goes, and is never called again.
#define FAKE_REMOVE(event_name, list)                                   \
  HRESULT CoreView::remove_##event_name(EventRegistrationToken token) { \
    FAKE_UI_THREAD;                                                     \
    log_event(event("remove_" #event_name));                            \
    view_.list.remove(token);                                           \
    return S_OK;                                                        \
  }
FAKE_REMOVE(NavigationStarting, navigation_handlers)
FAKE_REMOVE(NavigationCompleted, navigation_completed_handlers)
FAKE_REMOVE(ProcessFailed, process_failed_handlers)
FAKE_REMOVE(WebMessageReceived, message_handlers)
FAKE_REMOVE(NewWindowRequested, new_window_handlers)
FAKE_REMOVE(WebResourceRequested, resource_handlers)
#undef FAKE_REMOVE
HRESULT CoreView::RemoveWebResourceRequestedFilter(LPCWSTR uri,
                                                   COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  FAKE_UI_THREAD;
  std::erase(view_.filters, std::wstring(uri));
  log_event(event("RemoveWebResourceRequestedFilter") + "," + field("uri", to_utf8(uri)) + "," +
            field("context", context));
  return S_OK;
}

HRESULT Controller::put_IsVisible(BOOL visible) {
  FAKE_UI_THREAD;
  log_event(event("put_IsVisible") + "," + field("value", visible));
  ::ShowWindow(view_.child, visible ? SW_SHOW : SW_HIDE);
  return S_OK;
}
HRESULT Controller::get_Bounds(RECT* bounds) {
  FAKE_UI_THREAD;
  *bounds = view_.bounds;
  return S_OK;
}
HRESULT Controller::put_Bounds(RECT bounds) {
  FAKE_UI_THREAD;
  view_.bounds = bounds;
  log_event(event("put_Bounds") + "," + field("left", bounds.left) + "," +
            field("top", bounds.top) + "," + field("right", bounds.right) + "," +
            field("bottom", bounds.bottom));
  ::MoveWindow(view_.child, bounds.left, bounds.top, bounds.right - bounds.left,
               bounds.bottom - bounds.top, TRUE);
  return S_OK;
}
HRESULT Controller::Close() {
  FAKE_UI_THREAD;
  view_.close();
  return S_OK;
}
HRESULT Controller::get_CoreWebView2(ICoreWebView2** view) {
  FAKE_UI_THREAD;
  *view = ComPtr<ICoreWebView2>::retain(view_.core.get()).release();
  return S_OK;
}
HRESULT Controller::get_AllowExternalDrop(BOOL* allow) {
  FAKE_UI_THREAD;
  *allow = view_.allow_drop;
  return S_OK;
}
HRESULT Controller::put_AllowExternalDrop(BOOL allow) {
  FAKE_UI_THREAD;
  view_.allow_drop = allow;
  log_event(event("put_AllowExternalDrop") + "," + field("value", allow));
  return S_OK;
}

HRESULT Environment::GetProcessInfos(ICoreWebView2ProcessInfoCollection** infos) {
  FAKE_UI_THREAD;
  ComPtr<ProcessInfoCollection> collection(new ProcessInfoCollection());
  collection->add(browser_pid_, COREWEBVIEW2_PROCESS_KIND_BROWSER);
  for (WebView* view : g_views) {
    if (&view->environment == this)
      collection->add(view->renderer_pid, COREWEBVIEW2_PROCESS_KIND_RENDERER);
  }
  UINT count = 0;
  collection->get_Count(&count);
  log_event(event("GetProcessInfos") + "," + field("count", count));
  *infos = collection.release();
  return S_OK;
}

HRESULT Environment::create_controller(
    HWND parent, ICoreWebView2ControllerOptions* options,
    ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
  const int attempt = ++g_controllers;
  // The colour the runtime would paint before the first frame: the options', else the
  // variable's (read from this process's environment, as the runtime does).
  std::string option_color;
  if (options != nullptr) {
    ComPtr<ICoreWebView2ControllerOptions3> options3;
    COREWEBVIEW2_COLOR color{};
    if (SUCCEEDED(options->QueryInterface(__uuidof(ICoreWebView2ControllerOptions3),
                                          reinterpret_cast<void**>(options3.put()))) &&
        SUCCEEDED(options3->get_DefaultBackgroundColor(&color))) {
      const unsigned char argb[] = {color.A, color.R, color.G, color.B};
      option_color = hex(std::string_view(reinterpret_cast<const char*>(argb), 4));
    }
  }
  wchar_t variable[64] = {};
  ::GetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", variable, 64);
  log_event(event("CreateCoreWebView2Controller") + "," + field("attempt", attempt) + "," +
            field("options", options != nullptr) + "," + field("option_color", option_color) + "," +
            field("variable", to_utf8(variable)));
  if (has_mode("controller-fails-sync")) return E_FAIL;
  if (fails("controller-hangs", g_entries)) {
    log_event(event("controller-hung") + "," + field("attempt", attempt));
    g_unanswered.push_back(ComPtr<IUnknown>::retain(done));
    return S_OK;
  }
  g_view = new WebView(*this, parent);
  g_views.push_back(g_view);
  // Answered later from the message loop, as the real runtime does.
  ::PostMessageW(g_events, kControllerReady, static_cast<WPARAM>(attempt),
                 reinterpret_cast<LPARAM>(
                     ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::retain(done)
                         .release()));
  return S_OK;
}

// ---- The fake's own message window ---------------------------------------------------------

// The setup's visible top-level window on this thread: the host before the controller
// has been asked for.
HWND thread_window() {
  HWND found = nullptr;
  ::EnumThreadWindows(
      ::GetCurrentThreadId(),
      [](HWND hwnd, LPARAM out) {
        if (!::IsWindowVisible(hwnd)) return TRUE;
        *reinterpret_cast<HWND*>(out) = hwnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// With `mode` on, the first time: posts a system close to `host` and the completion
// message again behind it, so that the close arrives while the setup still waits.
bool close_first(const char* mode, HWND host, UINT message, WPARAM wparam, LPARAM lparam) {
  static bool closed = false;
  if (closed || !has_mode(mode)) return false;
  closed = true;
  log_event(event("close-before-completion") + "," + field("found", host != nullptr));
  ::PostMessageW(host, WM_CLOSE, 0, 0);
  ::PostMessageW(g_events, message, wparam, lparam);
  return true;
}

// A message held back (environment-delay), posted again when its timer comes due.
struct DelayedMessage {
  UINT message = 0;
  WPARAM wparam = 0;
  LPARAM lparam = 0;
} g_delayed;

LRESULT CALLBACK events_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kEnvironmentReady: {
      // Asked again a moment later (the loop keeps running meanwhile) until the
      // browser is up, for at most some ten seconds.
      static int tries = 0;
      if (!reinterpret_cast<Environment*>(wparam)->browser_ready() && ++tries < 1000) {
        ::Sleep(10);
        ::PostMessageW(hwnd, message, wparam, lparam);
        return 0;
      }
      // A slow runtime: the answer comes later, and the loop (timers included) runs
      // meanwhile, as it does while a real runtime starts.
      static bool delayed = false;
      if (const std::string delay = mode_value("environment-delay"); !delay.empty() && !delayed) {
        delayed = true;
        g_delayed = {message, wparam, lparam};
        ::SetTimer(hwnd, kEnvironmentDelayTimer, std::stoul(delay), nullptr);
        return 0;
      }
      if (close_first("close-at-environment", thread_window(), message, wparam, lparam)) return 0;
      ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done(
          reinterpret_cast<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*>(lparam));
      ComPtr<Environment> environment(reinterpret_cast<Environment*>(wparam));
      if (fails("environment-fails", ++g_environments)) {
        done->Invoke(E_FAIL, nullptr);
      } else {
        done->Invoke(S_OK, environment.get());
        if (has_mode("completes-twice")) done->Invoke(S_OK, environment.get());
      }
      return 0;
    }
    case kControllerReady: {
      if (close_first("close-at-controller", g_view->parent, message, wparam, lparam)) return 0;
      ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done(
          reinterpret_cast<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*>(lparam));
      if (fails("controller-fails", static_cast<int>(wparam))) {
        const std::string code = mode_value("controller-result");
        const auto result =
            code.empty() ? E_FAIL : static_cast<HRESULT>(std::strtoul(code.c_str(), nullptr, 16));
        log_event(event("controller-failed") + "," + field("result", code));
        done->Invoke(result, nullptr);
      } else {
        done->Invoke(S_OK, g_view->controller.get());
        if (has_mode("completes-twice")) done->Invoke(S_OK, g_view->controller.get());
      }
      return 0;
    }
    case kScriptAdded: {
      ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> done(
          reinterpret_cast<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*>(
              lparam));
      if (done) done->Invoke(S_OK, L"script");
      if (done && has_mode("completes-twice")) done->Invoke(S_OK, L"script");
      return 0;
    }
    case kRunCommand:
      if (g_view != nullptr) g_view->run_next_command();
      return 0;
    case kRendererExited:
      for (WebView* view : g_views) view->renderer_exited(static_cast<DWORD>(wparam));
      return 0;
    case WM_TIMER:
      if (wparam == kEnvironmentDelayTimer) {
        ::KillTimer(hwnd, kEnvironmentDelayTimer);
        ::PostMessageW(hwnd, g_delayed.message, g_delayed.wparam, g_delayed.lparam);
      } else if (g_view != nullptr) {
        g_view->on_timer(wparam);
      }
      return 0;
    case kBrowserExited: {
      // The reference stop_browser took goes with the report.
      ComPtr<Environment> environment(reinterpret_cast<Environment*>(wparam));
      environment->report_browser_exit();
      return 0;
    }
    case kNavigationCompleted:
      if (g_view != nullptr && !g_view->closed && !g_view->dead) {
        ComPtr<NavigationCompletedArgs> args(new NavigationCompletedArgs(
            static_cast<UINT64>(wparam), static_cast<NavigationEnd>(lparam)));
        g_view->navigation_completed_handlers.invoke(g_view->core.get(), args.get());
      }
      return 0;
    default:
      return ::DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

std::deque<std::string> read_script() {
  std::deque<std::string> lines;
  const std::string path = env("QUORVEX_FAKE_SCRIPT");
  if (path.empty()) return lines;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return lines;
  std::string text;
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
  std::fclose(file);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// The fake's own references on its objects, dropped so that what is left is the setup's.
void drop_own_references() {
  for (Environment* environment : std::exchange(g_reports_pending, {})) environment->Release();
  g_unanswered.clear();
  for (WebView* view : g_views) {
    view->core.reset();
    view->controller.reset();
    view->settings.reset();
  }
}

// One "ledger" event: the objects the setup still holds (type:references) and those
// it released once too often (type:count), each list space-separated.
void report_ledger() {
  drop_own_references();
  std::string held;
  std::string over;
  for (const auto& [object, record] : ledger()) {
    if (!record.dead && record.refs > 0) {
      held += (held.empty() ? "" : " ") + record.type + ":" + std::to_string(record.refs);
    }
    if (record.over_releases > 0) {
      over += (over.empty() ? "" : " ") + record.type + ":" + std::to_string(record.over_releases);
    }
  }
  log_event(event("ledger") + "," + field("objects", static_cast<long long>(ledger().size())) +
            "," + field("held", held) + "," + field("over_released", over));
}

}  // namespace

// The process ends: in the setup (the only process whose UI thread called the entry)
// the ledger is settled.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH && g_ui_thread != 0) report_ledger();
  return TRUE;
}

// The entry the setup's loader calls. Everything after it happens on the caller's
// thread, through its message loop.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(
        bool forward_to_running, int runtime_kind, LPCWSTR data_dir, IUnknown* options,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  const int attempt = ++g_entries;
  log_event(event("entry") + "," + field("attempt", attempt) + "," +
            field("forward", forward_to_running) + "," + field("kind", runtime_kind) + "," +
            field("data_dir", to_utf8(data_dir != nullptr ? data_dir : L"")) + "," +
            field("options", options != nullptr));
  if (g_ui_thread == 0) g_ui_thread = ::GetCurrentThreadId();
  if (!on_ui_thread("entry")) return RPC_E_WRONG_THREAD;
  if (fails("entry-fails", attempt) || (has_mode("remake-fails") && g_browser_exited)) {
    return E_FAIL;
  }
  if (g_events == nullptr) {
    WNDCLASSW events_class{};
    events_class.lpfnWndProc = &events_proc;
    events_class.hInstance = ::GetModuleHandleW(nullptr);
    events_class.lpszClassName = L"QuorvexFakeRuntimeEvents";
    ::RegisterClassW(&events_class);
    g_events = ::CreateWindowExW(0, L"QuorvexFakeRuntimeEvents", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                 nullptr, ::GetModuleHandleW(nullptr), nullptr);
  }
  if (!g_script_read) {
    g_script_read = true;
    g_commands = read_script();
  }
  auto* environment = new Environment(data_dir != nullptr ? data_dir : L"");
  if (fails("environment-hangs", attempt)) {
    log_event(event("environment-hung") + "," + field("attempt", attempt));
    g_unanswered.emplace_back(environment);  // the fake's reference, never handed out
    g_unanswered.push_back(ComPtr<IUnknown>::retain(done));
    return S_OK;
  }
  // Answered later from the message loop, as the real runtime does.
  ::PostMessageW(
      g_events, kEnvironmentReady, reinterpret_cast<WPARAM>(environment),
      reinterpret_cast<LPARAM>(
          ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::retain(done)
              .release()));
  return S_OK;
}
