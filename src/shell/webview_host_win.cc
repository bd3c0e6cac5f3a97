#include "shell/webview_host_win.h"

#include <windows.h>
// windows.h first: tlhelp32.h needs its types.
#include <tlhelp32.h>

#include <cstdint>
#include <optional>
#include <utility>

#include "base/decimal.h"
#include "bridge/assets.h"
#include "bridge/bridge.h"
#include "bridge/text.h"
#include "os/os.h"
#include "os/win_handle.h"
#include "os/win_text.h"
#include "shell/drag_region_script.h"
#include "shell/memory_stream_win.h"
#include "shell/webview2_runtime_win.h"

namespace quorvex::win {
namespace {

// Every request on the own origin reaches the asset server; nothing else does.
constexpr wchar_t kOwnOriginFilter[] = L"https://quorvex.localhost/*";
// The runtime reads the default background colour from here before the controller's
// first frame: hex ARGB, alpha first.
constexpr wchar_t kBackgroundVariable[] = L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR";

COREWEBVIEW2_COLOR to_color(const Rgba& c) { return {c.alpha, c.red, c.green, c.blue}; }

std::wstring to_hex_argb(const Rgba& c) {
  std::string text;
  for (const std::uint8_t byte : {c.alpha, c.red, c.green, c.blue}) append_hex_byte(text, byte);
  return to_wide(text);
}

// The shell's `script` wrapped so that it runs only in top documents of the own origin.
std::string own_origin_only(std::string_view script, std::string_view own_origin) {
  std::string out = "if (window === window.top && location.origin === '";
  out.append(own_origin);
  out.append("') {\n");
  out.append(script);
  out.append("}\n");
  return out;
}

std::wstring_view reason_phrase(int status) {
  return status == 200 ? L"OK" : L"Internal Server Error";
}

// The runtime's browser program: started by its client library as a child of the
// setup, it starts the page's other processes itself.
constexpr wchar_t kBrowserProgram[] = L"msedgewebview2.exe";
// How long a killed process is given to be gone.
constexpr DWORD kKillWaitMs = 1000;

// Kills the runtime's browser processes that this setup started and that are still
// running. Only children of this process count, and only ones created after it: a
// process whose parent had this process id before this setup was started is none of
// ours.
void kill_own_browsers() {
  UniqueFile snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return;
  FILETIME own_start{};
  FILETIME unused[3];
  if (!::GetProcessTimes(::GetCurrentProcess(), &own_start, &unused[0], &unused[1], &unused[2])) {
    return;
  }
  const DWORD self = ::GetCurrentProcessId();
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ParentProcessID != self || ::lstrcmpiW(entry.szExeFile, kBrowserProgram) != 0) {
      continue;
    }
    UniqueHandle process(
        ::OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                      entry.th32ProcessID));
    FILETIME started{};
    if (!process ||
        !::GetProcessTimes(process.get(), &started, &unused[0], &unused[1], &unused[2]) ||
        ::CompareFileTime(&started, &own_start) < 0) {
      continue;
    }
    if (::TerminateProcess(process.get(), 1)) ::WaitForSingleObject(process.get(), kKillWaitMs);
  }
}

// Marks the navigation of the page's own load as "any": its id could not be read.
constexpr UINT64 kAnyNavigation = ~UINT64{0};

}  // namespace

std::string describe_hresult(Os& os, HRESULT hr) {
  if (HRESULT_FACILITY(hr) == FACILITY_WIN32) {
    return os.describe(OsError{static_cast<std::uint32_t>(HRESULT_CODE(hr))});
  }
  std::string text = "HRESULT 0x";
  const auto value = static_cast<std::uint32_t>(hr);
  for (int shift = 24; shift >= 0; shift -= 8) {
    append_hex_byte(text, static_cast<unsigned char>(value >> shift));
  }
  return text;
}

WebViewHost::WebViewHost(Os& os, const AppContext& context, std::wstring runtime_client, Site& site)
    : os_(os), context_(context), runtime_client_(std::move(runtime_client)), site_(site) {}

bool WebViewHost::check(HRESULT hr, const char* what, const char* name) {
  if (SUCCEEDED(hr)) return true;
  fail(PageFault::Failed, what, hr, name);
  return false;
}

void WebViewHost::fail(PageFault fault, const char* what, HRESULT hr, const char* name) {
  std::string text(what);
  text.append(name);
  text.append(": ");
  text.append(describe_hresult(os_, hr));
  site_.failed(gen_, fault, text);
}

void WebViewHost::make(HWND parent, const WindowDescription& description, PageGen gen) {
  // An earlier attempt's browser may be stuck: it would hold the data folder, and a
  // new environment on that folder would be handed to it.
  release();
  end_browser(false);
  gen_ = gen;
  parent_ = parent;
  description_ = description;
  closed_ = false;
  browser_exited_ = false;
  load_requested_ = false;
  load_navigation_.reset();
  site_.step_reached(gen_, PageStep::Runtime);
  const unsigned attempt = attempt_;
  auto done = make_completion<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [this, attempt](HRESULT result, ICoreWebView2Environment* environment) {
        on_environment(attempt, result, environment);
        return S_OK;
      });
  const HRESULT started = create_environment(runtime_client_, description_.data_dir, done.get());
  if (!check(started, "cannot start the web view runtime")) return;
  ++answers_pending_;
}

void WebViewHost::on_environment(unsigned attempt, HRESULT result,
                                 ICoreWebView2Environment* environment) {
  --answers_pending_;
  // Given up meanwhile: the environment goes with the runtime's own reference.
  if (attempt != attempt_) return;
  if (!check(FAILED(result)           ? result
             : environment == nullptr ? E_POINTER
                                      : S_OK,
             "cannot start the web view runtime")) {
    return;
  }
  environment_ = ComPtr<ICoreWebView2Environment>::retain(environment);
  watch_browser_exit();
  site_.step_reached(gen_, PageStep::View);

  auto done = make_completion<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [this, attempt](HRESULT made, ICoreWebView2Controller* controller) {
        on_controller(attempt, made, controller);
        return S_OK;
      });
  // Black before the first frame: through the controller's options where the runtime
  // has them, else through the variable the runtime reads, set only while the
  // controller is being made (the setup's children get the environment it started
  // with, so none of them sees it).
  ComPtr<ICoreWebView2ControllerOptions> options;
  const auto environment10 = environment_.query<ICoreWebView2Environment10>();
  if (environment10 &&
      SUCCEEDED(environment10->CreateCoreWebView2ControllerOptions(options.put())) && options) {
    auto options3 = options.query<ICoreWebView2ControllerOptions3>();
    if (!options3 ||
        FAILED(options3->put_DefaultBackgroundColor(to_color(description_.background)))) {
      options.reset();
    }
  }
  HRESULT hr = S_OK;
  if (options) {
    hr = environment10->CreateCoreWebView2ControllerWithOptions(parent_, options.get(), done.get());
  } else {
    variable_set_ = ::SetEnvironmentVariableW(kBackgroundVariable,
                                              to_hex_argb(description_.background).c_str()) != 0;
    hr = environment_->CreateCoreWebView2Controller(parent_, done.get());
  }
  if (!check(hr, "cannot create the web view")) return;
  ++answers_pending_;
}

void WebViewHost::on_controller(unsigned attempt, HRESULT result,
                                ICoreWebView2Controller* controller) {
  --answers_pending_;
  if (attempt != attempt_) {
    // A view made for an attempt given up would otherwise stay in the window until the
    // runtime's last reference goes.
    if (controller != nullptr) (void)controller->Close();
    return;
  }
  if (variable_set_) variable_set_ = !::SetEnvironmentVariableW(kBackgroundVariable, nullptr);
  if (!check(FAILED(result)          ? result
             : controller == nullptr ? E_POINTER
                                     : S_OK,
             "cannot create the web view")) {
    return;
  }
  controller_ = ComPtr<ICoreWebView2Controller>::retain(controller);
  if (!check(controller_->get_CoreWebView2(webview_.put()), "cannot create the web view")) return;
  UINT32 pid = 0;
  if (SUCCEEDED(webview_->get_BrowserProcessId(&pid)) && pid != 0) {
    browser_.reset(::OpenProcess(SYNCHRONIZE, FALSE, pid));
  }
  if (!configure()) return;
  site_.step_reached(gen_, PageStep::Guards);

  // The scripts must be in place before the first document starts, so the page is
  // loaded only once the runtime has confirmed every one of them. The runtime runs
  // them in every document of the view, frames included, so each acts only in the own
  // origin's (the bridge script guards itself).
  std::wstring scripts[2] = {to_wide(context_.bridge_script)};
  if (drag_fallback_) {
    scripts[1] =
        to_wide(own_origin_only(drag_region_script(DragTransport::WebView2), context_.own_origin));
  }
  scripts_pending_ = drag_fallback_ ? 2 : 1;
  for (int i = 0; i < scripts_pending_; ++i) {
    const HRESULT hr = webview_->AddScriptToExecuteOnDocumentCreated(
        scripts[i].c_str(),
        make_completion<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            [this, attempt](HRESULT added, LPCWSTR) {
              on_script_added(attempt, added);
              return S_OK;
            })
            .get());
    if (!check(hr, "cannot add the page scripts")) return;
  }
}

void WebViewHost::on_script_added(unsigned attempt, HRESULT result) {
  if (attempt != attempt_ || !check(result, "cannot add the page scripts")) return;
  if (--scripts_pending_ == 0) navigate();
}

bool WebViewHost::open_page() {
  std::wstring url = to_wide(context_.own_origin);
  url.push_back(L'/');
  url.append(to_wide(description_.content));
  load_requested_ = true;
  load_navigation_.reset();
  if (!check(webview_->Navigate(url.c_str()), "cannot open the page")) {
    load_requested_ = false;
    return false;
  }
  return true;
}

void WebViewHost::navigate() {
  if (open_page()) site_.step_reached(gen_, PageStep::Load);
}

void WebViewHost::end_renderer(PageGen gen) {
  gen_ = gen;
  int ended = 0;
  ComPtr<ICoreWebView2ProcessInfoCollection> infos;
  const auto environment8 = environment_.query<ICoreWebView2Environment8>();
  UINT count = 0;
  if (webview_ && environment8 && SUCCEEDED(environment8->GetProcessInfos(infos.put())) && infos &&
      SUCCEEDED(infos->get_Count(&count))) {
    // The environment's data folder is this setup's alone, and its one page is ours:
    // each of its render processes is the page's (or a spare one).
    for (UINT32 i = 0; i < count; ++i) {
      ComPtr<ICoreWebView2ProcessInfo> info;
      COREWEBVIEW2_PROCESS_KIND kind{};
      INT32 pid = 0;
      if (FAILED(infos->GetValueAtIndex(i, info.put())) || !info || FAILED(info->get_Kind(&kind)) ||
          kind != COREWEBVIEW2_PROCESS_KIND_RENDERER || FAILED(info->get_ProcessId(&pid))) {
        continue;
      }
      UniqueHandle process(::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
      if (process && ::TerminateProcess(process.get(), 1)) ++ended;
    }
  }
  // Its end comes back from the runtime (on_process_failed); without one, the page is
  // loaded again as it is.
  if (ended == 0) {
    site_.failed(gen_, PageFault::RenderGone, "its render process could not be ended");
  }
}

void WebViewHost::reload(PageGen gen) {
  gen_ = gen;
  if (!webview_) return site_.failed(gen_, PageFault::Failed, "no web view to load the page into");
  // The setup page itself, not whatever the view shows: the runtime's error page after
  // a crash, or where a navigation went that a guard could not stop.
  (void)open_page();
}

bool WebViewHost::configure() {
  RECT client{};
  ::GetClientRect(parent_, &client);
  // Minimised meanwhile: sized and shown when the window is restored; hidden while the
  // native view shows, until the page has loaded.
  if (!::IsIconic(parent_) && !check(controller_->put_Bounds(client), "cannot size the web view")) {
    return false;
  }
  if (!check(controller_->put_IsVisible(visible_ && !::IsIconic(parent_) ? TRUE : FALSE),
             "cannot show the web view")) {
    return false;
  }
  // Black under the page as well as before it. Only a look: a runtime that refuses it
  // still shows the page, which paints itself black.
  if (auto controller2 = controller_.query<ICoreWebView2Controller2>()) {
    (void)controller2->put_DefaultBackgroundColor(to_color(description_.background));
  }
  // A link or file dropped onto the window would navigate it away from the setup
  // page. A runtime without the switch is named in the log: the navigation guard
  // still keeps the page on the own origin (on_navigation_starting).
  if (auto controller4 = controller_.query<ICoreWebView2Controller4>()) {
    if (!check(controller4->put_AllowExternalDrop(FALSE), "cannot refuse drops")) return false;
  } else {
    os_.log("page: this runtime cannot refuse drops; the navigation guard keeps the page");
  }
  return apply_settings() && add_guards();
}

bool WebViewHost::apply_settings() {
  ComPtr<ICoreWebView2Settings> settings;
  if (!check(webview_->get_Settings(settings.put()), "cannot read the web view's settings")) {
    return false;
  }
  // Each setting that locks the page down, named when it cannot be applied.
  static constexpr struct {
    const char* name;
    HRESULT (STDMETHODCALLTYPE ICoreWebView2Settings::*put)(BOOL);
    BOOL value;
  } kSettings[] = {
      {"IsWebMessageEnabled", &ICoreWebView2Settings::put_IsWebMessageEnabled, TRUE},
      {"AreDevToolsEnabled", &ICoreWebView2Settings::put_AreDevToolsEnabled, FALSE},
      {"AreDefaultContextMenusEnabled", &ICoreWebView2Settings::put_AreDefaultContextMenusEnabled,
       FALSE},
      {"IsStatusBarEnabled", &ICoreWebView2Settings::put_IsStatusBarEnabled, FALSE},
      {"IsZoomControlEnabled", &ICoreWebView2Settings::put_IsZoomControlEnabled, FALSE},
      {"AreHostObjectsAllowed", &ICoreWebView2Settings::put_AreHostObjectsAllowed, FALSE},
  };
  const char* const kApply = "cannot apply the web view's setting ";
  for (const auto& setting : kSettings) {
    if (!check((settings.get()->*setting.put)(setting.value), kApply, setting.name)) return false;
  }
  if (auto settings3 = settings.query<ICoreWebView2Settings3>();
      settings3 && !check(settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE), kApply,
                          "AreBrowserAcceleratorKeysEnabled")) {
    return false;
  }
  // A pinch on a touchpad or screen would scale the page out of its fixed window.
  if (auto settings5 = settings.query<ICoreWebView2Settings5>();
      settings5 && !check(settings5->put_IsPinchZoomEnabled(FALSE), kApply, "IsPinchZoomEnabled")) {
    return false;
  }
  // The page's title strip (app-region: drag) moves the window: the runtime does it
  // where it can, the shell's drag script otherwise.
  auto settings9 = settings.query<ICoreWebView2Settings9>();
  drag_fallback_ = !settings9 || FAILED(settings9->put_IsNonClientRegionSupportEnabled(TRUE));
  return true;
}

// One event of the web view: how to register its handler for an attempt, and how to
// remove it again.
struct WebViewHost::Guard {
  const char* name;
  HRESULT (*add)(WebViewHost& host, unsigned attempt, EventRegistrationToken* token);
  HRESULT (STDMETHODCALLTYPE ICoreWebView2::*remove)(EventRegistrationToken token);
};

namespace {

// The handler interface an add_ method of the web view takes, and the arguments a
// handler method of the host takes.
template <class Add>
struct HandlerOf;
template <class Handler>
struct HandlerOf<HRESULT (STDMETHODCALLTYPE ICoreWebView2::*)(Handler*, EventRegistrationToken*)> {
  using type = Handler;
};
template <class On>
struct ArgsOf;
template <class Args>
struct ArgsOf<HRESULT (WebViewHost::*)(Args*)> {
  using type = Args;
};

}  // namespace

// Registers On as the handler of the event that Add adds, for `attempt`. Each handler
// acts only for the attempt it was registered for: a released attempt's late events
// (its handlers are removed, but an event may be under way) reach nothing.
template <auto Add, auto On>
HRESULT WebViewHost::add_guard(WebViewHost& host, unsigned attempt, EventRegistrationToken* token) {
  using Handler = typename HandlerOf<decltype(Add)>::type;
  using Args = typename ArgsOf<decltype(On)>::type;
  return (host.webview_.get()->*Add)(
      make_callback<Handler>([&host, attempt](ICoreWebView2*, Args* args) {
        return attempt == host.attempt_ ? (host.*On)(args) : S_OK;
      }).get(),
      token);
}

const WebViewHost::Guard WebViewHost::kGuards[] = {
    {"NavigationStarting",
     &add_guard<&ICoreWebView2::add_NavigationStarting, &WebViewHost::on_navigation_starting>,
     &ICoreWebView2::remove_NavigationStarting},
    {"NavigationCompleted",
     &add_guard<&ICoreWebView2::add_NavigationCompleted, &WebViewHost::on_navigation_completed>,
     &ICoreWebView2::remove_NavigationCompleted},
    {"NewWindowRequested",
     &add_guard<&ICoreWebView2::add_NewWindowRequested, &WebViewHost::on_new_window>,
     &ICoreWebView2::remove_NewWindowRequested},
    {"WebMessageReceived",
     &add_guard<&ICoreWebView2::add_WebMessageReceived, &WebViewHost::on_web_message>,
     &ICoreWebView2::remove_WebMessageReceived},
    {"ProcessFailed",
     &add_guard<&ICoreWebView2::add_ProcessFailed, &WebViewHost::on_process_failed>,
     &ICoreWebView2::remove_ProcessFailed},
    {"WebResourceRequested",
     &add_guard<&ICoreWebView2::add_WebResourceRequested, &WebViewHost::on_resource_requested>,
     &ICoreWebView2::remove_WebResourceRequested},
};

bool WebViewHost::add_guards() {
  static_assert(sizeof kGuards / sizeof kGuards[0] == kGuardCount);
  const char* const kInstall = "cannot install the page's guard ";
  for (const Guard& guard : kGuards) {
    if (!check(guard.add(*this, attempt_, &guard_tokens_[guards_added_]), kInstall, guard.name)) {
      return false;
    }
    ++guards_added_;
  }
  // Every request on the own origin reaches the asset server; nothing else does.
  if (!check(webview_->AddWebResourceRequestedFilter(kOwnOriginFilter,
                                                     COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
             kInstall, "WebResourceRequestedFilter")) {
    return false;
  }
  filter_added_ = true;
  return true;
}

void WebViewHost::remove_guards() {
  // Removing is letting go: a failure leaves a handler that acts for no attempt.
  if (webview_) {
    while (guards_added_ > 0) {
      --guards_added_;
      (void)(webview_.get()->*kGuards[guards_added_].remove)(guard_tokens_[guards_added_]);
    }
    if (filter_added_) {
      (void)webview_->RemoveWebResourceRequestedFilter(kOwnOriginFilter,
                                                       COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    }
  }
  guards_added_ = 0;
  filter_added_ = false;
}

void WebViewHost::watch_browser_exit() {
  can_report_browser_exit_ = false;
  if (auto environment5 = environment_.query<ICoreWebView2Environment5>()) {
    // Only the current environment's browser counts: one made again after a crash
    // must not take the old one's report for its own. Without the report, the end
    // waits on the browser process itself.
    ICoreWebView2Environment* watched = environment_.get();
    can_report_browser_exit_ = SUCCEEDED(environment5->add_BrowserProcessExited(
        make_callback<ICoreWebView2BrowserProcessExitedEventHandler>(
            [this, watched](ICoreWebView2Environment* sender,
                            ICoreWebView2BrowserProcessExitedEventArgs*) {
              if (sender == watched && environment_.get() == watched) browser_exited_ = true;
              return S_OK;
            })
            .get(),
        &browser_exit_token_));
  }
}

// Requests on the window whose failure the setup cannot act on (the view's size, its
// visibility, the focus): a failure changes nothing, and the page policy finds a view
// that has stopped working by its silence.
void WebViewHost::fit(const RECT& client) {
  if (controller_ && !closed_) (void)controller_->put_Bounds(client);
}

void WebViewHost::set_visible(bool visible) {
  visible_ = visible;
  if (controller_ && !closed_) (void)controller_->put_IsVisible(visible ? TRUE : FALSE);
}

void WebViewHost::focus() {
  if (controller_ && !closed_) {
    (void)controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }
}

void WebViewHost::parent_moved() {
  if (controller_ && !closed_) (void)controller_->NotifyParentWindowPositionChanged();
}

HRESULT WebViewHost::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
  CoTaskString uri;
  if (FAILED(args->get_Uri(uri.put())) ||
      !is_own_origin(to_utf8(text_of(uri)), context_.own_origin)) {
    // Ignored, not opened elsewhere. A guard that cannot cancel fails the attempt: the
    // page is not left wherever the navigation went.
    (void)check(args->put_Cancel(TRUE), "cannot cancel a navigation off the own origin");
    return S_OK;
  }
  if (load_requested_) {
    load_requested_ = false;
    UINT64 id = 0;
    load_navigation_ = SUCCEEDED(args->get_NavigationId(&id)) ? id : kAnyNavigation;
  }
  return S_OK;
}

HRESULT WebViewHost::on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
  // Only the end of the page's own load counts; a navigation the guard cancelled
  // ends too, unsuccessfully.
  UINT64 id = 0;
  if (!load_navigation_ || args == nullptr ||
      (*load_navigation_ != kAnyNavigation && SUCCEEDED(args->get_NavigationId(&id)) &&
       id != *load_navigation_)) {
    return S_OK;
  }
  load_navigation_.reset();
  BOOL success = FALSE;
  if (FAILED(args->get_IsSuccess(&success)) || !success) {
    int status = 0;
    std::string why = "the page did not load (web error ";
    append_decimal(why, SUCCEEDED(args->get_WebErrorStatus(&status))
                            ? static_cast<std::uint32_t>(status)
                            : 0u);
    why.push_back(')');
    site_.failed(gen_, PageFault::Failed, why);
    return S_OK;
  }
  // The keyboard reaches the page's buttons without a click.
  if (::GetActiveWindow() == parent_) focus();
  site_.load_finished(gen_);
  return S_OK;
}

HRESULT WebViewHost::on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
  // Handled, and no window given: none opens. A window that cannot be refused is the
  // attempt failing.
  (void)check(args->put_Handled(TRUE), "cannot refuse a new window");
  return S_OK;
}

HRESULT WebViewHost::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  if (closed_) return S_OK;
  CoTaskString source;
  CoTaskString body;
  // A message that is not a string is none of ours: dropped.
  if (FAILED(args->get_Source(source.put())) ||
      FAILED(args->TryGetWebMessageAsString(body.put()))) {
    return S_OK;
  }
  const std::string url = to_utf8(text_of(source));
  const std::string text = to_utf8(text_of(body));
  if (text == kDragMessage) {
    // Only the own pages move the window, and only where the runtime cannot.
    if (drag_fallback_ && is_own_origin(url, context_.own_origin)) site_.drag_requested();
    return S_OK;
  }
  const std::string label(description_.label);
  std::optional<std::string> reply = site_.message(text, BridgeSender{url, label, label}, gen_);
  // A reply that cannot be posted is lost like one to a page that went: the page
  // asks again, and falls silent to the page policy if it never hears back.
  if (reply && webview_) (void)webview_->PostWebMessageAsString(to_wide(*reply).c_str());
  return S_OK;
}

HRESULT WebViewHost::on_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args) {
  // A request of the own origin that goes unanswered would go on to the network
  // (.localhost names the loopback, where any program may listen): whatever keeps it
  // from being answered fails the attempt, so the page is never served from there.
  const char* const kUnanswered = "cannot answer a request of the page";
  ComPtr<ICoreWebView2WebResourceRequest> request;
  CoTaskString uri;
  HRESULT hr = args->get_Request(request.put());
  if (SUCCEEDED(hr)) hr = request ? request->get_Uri(uri.put()) : E_POINTER;
  if (!check(hr, kUnanswered)) return S_OK;
  const std::string url = to_utf8(text_of(uri));
  // The filter names the own origin alone; anything else is not ours to answer.
  if (!is_own_origin(url, context_.own_origin)) return S_OK;
  if (!environment_) {
    fail(PageFault::Failed, kUnanswered, E_UNEXPECTED);
    return S_OK;
  }
  AssetResponse answer = serve_asset(context_.assets, url, context_.own_origin);
  std::wstring headers;
  for (const HttpHeader& header : answer.headers) {
    if (!headers.empty()) headers.append(L"\r\n");
    headers.append(to_wide(header.name)).append(L": ").append(to_wide(header.value));
  }
  ComPtr<IStream> content = make_memory_stream(std::move(answer.body));
  ComPtr<ICoreWebView2WebResourceResponse> response;
  const std::wstring reason(reason_phrase(answer.status));
  hr = content ? environment_->CreateWebResourceResponse(
                     content.get(), answer.status, reason.c_str(), headers.c_str(), response.put())
               : E_OUTOFMEMORY;
  if (SUCCEEDED(hr)) hr = args->put_Response(response.get());
  (void)check(hr, kUnanswered);
  return S_OK;
}

HRESULT WebViewHost::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  if (closed_) return S_OK;
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  // A failure that cannot be told apart is taken for the page's own.
  if (FAILED(args->get_ProcessFailedKind(&kind))) {
    kind = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
  }
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      // The web view has closed itself; a new one needs a new environment.
      site_.failed(gen_, PageFault::BrowserGone, "its browser process exited");
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      // The runtime shows its own error page (or nothing) in place of ours, whose
      // buttons were the window's only controls.
      site_.failed(gen_, PageFault::RenderGone, "its render process exited");
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      // Said again every few seconds until it answers: how long that may go on is the
      // page policy's to decide.
      site_.unresponsive(gen_);
      break;
    default:
      break;  // frames, GPU, utility processes: the runtime recovers by itself
  }
  return S_OK;
}

void WebViewHost::release() {
  ++attempt_;  // what the runtime still answers belongs to no attempt now
  remove_guards();
  if (variable_set_) variable_set_ = !::SetEnvironmentVariableW(kBackgroundVariable, nullptr);
  if (controller_ && !closed_) {
    closed_ = true;
    // Closing is letting go: a failure leaves the view to go with its last reference.
    (void)controller_->Close();
  }
  webview_.reset();
  controller_.reset();
}

void WebViewHost::end_browser(bool wait) {
  // An answer still to come brings an environment or a controller that has to be let
  // go of (a controller left open keeps its browser, and with it the data folder); the
  // browser lets go of the data folder only once it has ended, and the exit clean-up
  // that follows removes that folder. Its exit report comes after every browser
  // process has gone; without the report, the browser process itself is waited for.
  // The runtime's answers come as messages, so they keep flowing (the shell runs no
  // task of its own once its loop has ended). Each wait has a bound of its own.
  if (wait) {
    settle(kBrowserExitWaitMs, nullptr, [this] { return answers_pending_ == 0; });
    if (can_report_browser_exit_ && environment_) {
      settle(kBrowserExitWaitMs, nullptr, [this] { return browser_exited_; });
    } else if (browser_) {
      settle(kBrowserExitWaitMs, browser_.get(), [] { return false; });
    }
  }
  if (can_report_browser_exit_) {
    if (auto environment5 = environment_.query<ICoreWebView2Environment5>()) {
      (void)environment5->remove_BrowserProcessExited(browser_exit_token_);
    }
  }
  environment_.reset();
  can_report_browser_exit_ = false;
  browser_.reset();
  // Still running, or never answering at all (no environment, so no process id):
  // nothing the setup started for its page outlives it.
  kill_own_browsers();
}

void WebViewHost::settle(ULONGLONG bound_ms, HANDLE process, const std::function<bool()>& done) {
  const ULONGLONG deadline = ::GetTickCount64() + bound_ms;
  const DWORD handles = process != nullptr ? 1 : 0;
  for (ULONGLONG now = ::GetTickCount64(); !done() && now < deadline; now = ::GetTickCount64()) {
    // Also wakes for messages already queued, which the runtime's answers may be.
    const DWORD waited = ::MsgWaitForMultipleObjectsEx(
        handles, &process, static_cast<DWORD>(deadline - now), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (waited != WAIT_OBJECT_0 + handles) return;  // the process ended, time ran out, or failure
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) continue;  // the loop's end is kept in the shell's flag
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
}

}  // namespace quorvex::win
