// The application shell on Windows: the setup window (window_win.h) with the web view
// in it (webview_host_win.h), the event loop, and the Application the core talks to.
// The runtime is found and loaded by webview2_runtime_win.h.
//
// Threads: everything here runs on the UI thread (the one that called
// run_window_mode) except post_to_ui, which any thread may call. The shell object is
// created once and never destroyed: install-run threads keep AppHandles to it until
// the process ends.
//
// When no window can be shown (the runtime is gone, COM or the window cannot be set
// up) the installer's own wizard takes over (WindowModeResult::wizard_reason). The
// web view's failures and stalls are the page policy's to judge (window_shell.h).
#include <windows.h>
// windows.h first: these need its types.
#include <objbase.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/lifecycle.h"
#include "os/os.h"
#include "os/win_resources.h"
#include "shell/icon_win.h"
#include "shell/shell.h"
#include "shell/test_seams.h"
#include "shell/webview2_runtime_win.h"
#include "shell/webview_host_win.h"
#include "shell/window_shell.h"
#include "shell/window_win.h"

namespace quorvex {
namespace {

constexpr std::string_view kOwnOrigin = "https://quorvex.localhost";
constexpr wchar_t kQueueClass[] = L"QuorvexSetupQueue";
// A task of post_to_ui: lParam is a std::function<void()>* the queue window owns.
constexpr UINT kTaskMessage = WM_APP + 1;
// The one timer of the page policy's deadlines, on the task queue's window.
constexpr UINT_PTR kPageTimer = 1;

class WinShell final : public WindowShell,
                       private win::WindowEvents,
                       private win::WebViewHost::Site {
 public:
  WinShell(Os& os, Setup& setup, AppContext context, std::wstring runtime_client)
      : WindowShell(os, setup, std::move(context)),
        window_(*this),
        host_(os, this->context(), std::move(runtime_client), *this) {}

  // Loads the window icon and makes the message-only window that carries
  // post_to_ui's tasks and the page timer. UI thread, once, before run(). On failure
  // returns why.
  std::optional<std::string> initialize();

  void post_to_ui(std::function<void()> task) override {
    // The message queue is the task queue. A task that cannot be queued would leave
    // the program waiting for something that never happens: that is the end of it.
    auto* boxed = new std::function<void()>(std::move(task));
    if (!::PostMessageW(queue_, kTaskMessage, 0, reinterpret_cast<LPARAM>(boxed))) {
      os().fatal("cannot hand a task to the window's thread: " +
                 os().describe(OsError{::GetLastError()}));
    }
  }

  bool has_window(std::string_view label) override {
    return window_.hwnd() != nullptr && label == description_.label;
  }
  void destroy_window(std::string_view label) override {
    if (has_window(label)) window_.destroy();
  }
  void minimize_window(std::string_view label) override {
    if (has_window(label)) window_.minimize();
  }
  void request_exit(int code) override {
    exit_code_ = code;
    end_loop();
  }

  ShellStatus create_window(const WindowDescription& description) override;
  int run(std::function<ShellStatus()> on_ready) override;

 private:
  static LRESULT CALLBACK queue_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

  // What the page policy has the shell do.
  void make_page(PageGen gen) override { host_.make(window_.hwnd(), description_, gen); }
  void end_renderer(PageGen gen) override { host_.end_renderer(gen); }
  void reload_page(PageGen gen) override { host_.reload(gen); }
  void drop_page() override {
    // Its browser is ended now rather than left to hold the data folder.
    host_.release();
    host_.end_browser(false);
  }
  void drop_window() override {
    // Its going does not end the loop; the web view goes with it (on_destroying).
    keep_running_ = true;
    window_.destroy();
    drop_page();
  }
  void show_native_view(const NativeView& view) override {
    native_shown_ = true;
    show_page(false);
    if (Result<void> shown = window_.show_view(view); !shown) {
      os().print_error("Quorvex setup: the native view shows no texts: " +
                       os().describe(shown.error()));
    }
  }
  void hide_native_view() override {
    native_shown_ = false;
    window_.hide_view();
    show_page(!minimized_);
    if (::GetActiveWindow() == window_.hwnd()) host_.focus();
  }
  // The web view shows only when the window is neither minimised (it has no client
  // area then) nor showing the native view.
  void show_page(bool shown) { host_.set_visible(shown && !native_shown_); }
  void set_page_timer(std::optional<std::uint32_t> ms) override {
    if (!ms) {
      ::KillTimer(queue_, kPageTimer);
    } else if (::SetTimer(queue_, kPageTimer, *ms, nullptr) == 0) {
      // A deadline nobody watches would let a stalled web view hold the user for ever.
      os().fatal("cannot set the page's timer: " + os().describe(OsError{::GetLastError()}));
    }
  }
  Millis now_ms() override { return ::GetTickCount64(); }

  // The window's events.
  void on_client_resized(const RECT& client) override { host_.fit(client); }
  void on_minimized(bool minimized) override {
    // Hidden rather than squeezed to nothing: a minimised window has no client area.
    minimized_ = minimized;
    show_page(!minimized);
    page_visible(!minimized);
  }
  void on_moved() override { host_.parent_moved(); }
  // The keyboard belongs in the page, or with the window while the native view shows.
  void on_activated() override {
    if (!native_shown_) host_.focus();
  }
  void on_escape() override { native_view_closed(); }
  // Closed while its parent still exists, as the runtime asks.
  void on_destroying() override { host_.release(); }
  void on_destroyed() override {
    // The one window was the last one: the loop ends with the code set so far (0),
    // unless the shell took it down to go on without it.
    if (!keep_running_) {
      page_closed();
      end_loop();
    }
  }

  // What the web view host reports.
  void step_reached(PageGen gen, PageStep step) override { page_reached(gen, step); }
  void load_finished(PageGen gen) override { page_loaded(gen); }
  void failed(PageGen gen, PageFault fault, std::string_view why) override {
    page_failed(gen, fault, why);
  }
  void unresponsive(PageGen gen) override { page_unresponsive(gen); }
  std::optional<std::string> message(std::string_view text, const BridgeSender& sender,
                                     PageGen gen) override {
    return answer_page(text, sender, gen);
  }
  void drag_requested() override { window_.begin_drag(); }

  // Ends the event loop once the current message has been handled. The flag is what
  // counts: a modal loop of the system's (a window move, say) that is running when
  // the window goes may take the WM_QUIT for itself, as Wine's does.
  void end_loop() {
    loop_ended_ = true;
    ::PostQuitMessage(exit_code_);
  }

  win::UniqueIcon icon_;  // outlives the window, whose class shows it
  HWND queue_ = nullptr;  // message-only; lives until the process ends
  win::SetupWindow window_;
  win::WebViewHost host_;
  WindowDescription description_;
  int exit_code_ = 0;
  bool loop_ended_ = false;
  bool keep_running_ = false;
  bool minimized_ = false;
  bool native_shown_ = false;
};

std::optional<std::string> WinShell::initialize() {
  icon_ = win::load_window_icon(QUORVEX_ICON_GROUP_ID);  // none on failure: no icon
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW queue_class{};
  queue_class.cbSize = sizeof queue_class;
  queue_class.lpfnWndProc = &WinShell::queue_proc;
  queue_class.hInstance = instance;
  queue_class.lpszClassName = kQueueClass;
  if (::RegisterClassExW(&queue_class) == 0) {
    return "cannot register the task queue: " + os().describe(OsError{::GetLastError()});
  }
  queue_ = ::CreateWindowExW(0, kQueueClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                             nullptr);
  if (queue_ == nullptr) {
    return "cannot create the task queue: " + os().describe(OsError{::GetLastError()});
  }
  ::SetWindowLongPtrW(queue_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  return std::nullopt;
}

LRESULT CALLBACK WinShell::queue_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<WinShell*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (message == kTaskMessage) {
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
    // Once the loop has ended nothing is carried out any more: the messages that still
    // flow while the browser ends are the runtime's alone.
    if (self != nullptr && !self->loop_ended_) (*task)();
    return 0;
  }
  if (message == WM_TIMER && wparam == kPageTimer) {
    ::KillTimer(hwnd, kPageTimer);  // one deadline at a time
    if (self != nullptr && !self->loop_ended_) self->page_timer();
    return 0;
  }
  return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

ShellStatus WinShell::create_window(const WindowDescription& d) {
  description_ = d;
  if (const win::SetupWindow::Failure failure = window_.create(d, icon_.get())) {
    return ShellStatus::no_window(std::string(failure.what) + ": " +
                                  os().describe(OsError{failure.code}));
  }
  return ShellStatus::success();
}

int WinShell::run(std::function<ShellStatus()> on_ready) {
  post_to_ui([this, ready = std::move(on_ready)] {
    ShellStatus status = ready();
    if (!status.ok()) fail_start(os(), status.error);
  });
  MSG msg{};
  while (!loop_ended_ && ::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  loop_ended_ = true;
  page_closed();
  // Exit was requested while the window still stands: it goes first, closing the
  // controller while it still exists; then the browser is waited for, and ended.
  window_.destroy();
  host_.release();
  host_.end_browser(true);
  return exit_code_;
}

WindowModeResult wizard_instead(std::string reason) { return {std::move(reason), 0}; }

}  // namespace

WindowModeResult run_window_mode(Os& os, Setup& setup, const NativeString& webview_dir) {
  AppContext context = build_app_context(os, kOwnOrigin, BridgeTransport::WebView2Message);
  std::optional<std::wstring> client = win::find_runtime_client();
  // Found a moment ago by the start-up query: gone now means removed in between.
  if (!client) return wizard_instead("the web view runtime is no longer installed");
  win::enable_per_monitor_dpi();
  // The web view wants a single-threaded apartment on its UI thread.
  if (const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(hr)) {
    return wizard_instead("cannot initialise COM: " + win::describe_hresult(os, hr));
  }
  // Lives until the process ends (see the file comment).
  auto* shell = new WinShell(os, setup, std::move(context), std::move(*client));
  if (std::optional<std::string> failure = shell->initialize()) {
    return wizard_instead(std::move(*failure));
  }
  return run_setup_window(*shell, os, webview_dir, test_page_limits(PageLimits{}));
}

}  // namespace quorvex
