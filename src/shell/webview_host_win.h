// The web view inside the setup window: the WebView2 environment, controller and web
// view, set up for the program's own pages (the own origin answered in process from
// the packed pages, the bridge over web messages judged by the sender URL, nothing
// else reachable), made step by step from the runtime's answers.
//
// The host decides nothing about failures: it reports every step reached, the load,
// every hang and every failure to its Site (the shell, which asks the page policy),
// each under the generation of the action it follows from, and carries out make, end
// of the render process, reload and release when told. Nothing here waits inside a
// runtime callback: each answer of the runtime moves the making on by one step and
// returns. Answers and events that belong to an attempt given up meanwhile are let go
// unused: every handler knows its attempt, and a released attempt's event handlers
// are removed with it. Every call into the runtime is checked, and a guard that
// cannot be installed or cannot act (cancel a navigation, refuse a window, answer a
// request of the page) fails the attempt under its own name rather than letting the
// page through.
//
// Threads: UI thread only. The host calls the runtime only on the thread that created
// its environment, as the runtime requires.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/page_policy.h"
#include "os/win_handle.h"
#include "shell/com_win.h"
#include "shell/webview2_win.h"
#include "shell/window_shell.h"

namespace quorvex {
class Os;
}

namespace quorvex::win {

// The system's words for a failed call: its Win32 error text, or the HRESULT in hex.
std::string describe_hresult(Os& os, HRESULT hr);

class WebViewHost {
 public:
  // What the host needs from the shell around it. UI thread; called from inside the
  // runtime's callbacks too, so none of them may wait or re-enter the host.
  class Site {
   public:
    virtual void step_reached(PageGen gen, PageStep step) = 0;
    virtual void load_finished(PageGen gen) = 0;
    virtual void failed(PageGen gen, PageFault fault, std::string_view why) = 0;
    // The runtime says the page's render process does not answer (again and again,
    // for as long as that lasts).
    virtual void unresponsive(PageGen gen) = 0;
    // A bridge message from the page: the reply to post back, if any.
    virtual std::optional<std::string> message(std::string_view text, const BridgeSender& sender,
                                               PageGen gen) = 0;
    // The page's drag script asked for a window move (runtimes without drag regions).
    virtual void drag_requested() = 0;

   protected:
    ~Site() = default;
  };

  // `context` and `site` must outlive the host; `runtime_client` is the runtime's
  // client library (find_runtime_client).
  WebViewHost(Os& os, const AppContext& context, std::wstring runtime_client, Site& site);
  WebViewHost(const WebViewHost&) = delete;
  WebViewHost& operator=(const WebViewHost&) = delete;

  // Lets go of whatever an earlier attempt made (its browser ended: see end_browser)
  // and starts making the web view in `parent` (which must exist) with the settings
  // of `description` (its texts must outlive the host). Reports each step through the
  // site under `gen`, also a failure to start at all. The runtime's default
  // background colour goes through the controller's options, or through this
  // process's environment where the runtime lacks them (the children the setup starts
  // are given the environment the setup started with, so none of them inherits it).
  void make(HWND parent, const WindowDescription& description, PageGen gen);

  // Ends the page's render processes: the runtime has no call for it, so they are
  // ended by the ids it lists (Environment8). Their end comes back as the runtime's
  // report of an exited render process; where none could be ended (an older runtime,
  // no view), a RenderGone is reported at once, saying so. Reports under `gen`.
  void end_renderer(PageGen gen);

  // Opens the setup page again (a failure to ask: failed), reporting under `gen`.
  void reload(PageGen gen);

  // Lets go of the web view: closes the controller if there is one (its parent must
  // still exist: from WM_DESTROY at the latest) and releases everything, the answers
  // still to come included. The browser is left to end by itself; end_browser makes
  // sure it has. Idempotent.
  void release();

  // After release. With `wait` (the program's end): waits, keeping messages flowing
  // but running no task of the shell's, for the runtime's answers still to come (at
  // most kBrowserExitWaitMs) and then for the browser to end as it does once released
  // (a bound of its own), so that it lets go of the data folder. Then a browser process
  // of this setup that is still running, or that never answered at all, is killed.
  // Without `wait` (an attempt given up, the page dropped) it is killed at once.
  void end_browser(bool wait);

  // UI thread; each does nothing without a controller.
  void fit(const RECT& client);
  // Whether the web view is to show (kept for a controller made later, too).
  void set_visible(bool visible);
  // Moves the keyboard focus into the page.
  void focus();
  void parent_moved();

  static constexpr ULONGLONG kBrowserExitWaitMs = 2000;

 private:
  void on_environment(unsigned attempt, HRESULT result, ICoreWebView2Environment* environment);
  void on_controller(unsigned attempt, HRESULT result, ICoreWebView2Controller* controller);
  void on_script_added(unsigned attempt, HRESULT result);
  // Settings, guards and scripts of a new web view; false when one of them failed
  // (already reported).
  bool configure();
  bool apply_settings();
  bool add_guards();
  // Opens the setup page (Navigate); false when that could not even be asked (the
  // attempt's failure, already reported).
  bool open_page();
  void navigate();
  void watch_browser_exit();
  // In the manner of WIL's RETURN_IF_FAILED: true when `hr` succeeded; otherwise the
  // attempt fails with "<what><name>: <the system's words>" (`name` may be empty).
  bool check(HRESULT hr, const char* what, const char* name = "");
  void fail(PageFault fault, const char* what, HRESULT hr, const char* name = "");
  // Messages flow until `done` holds, `bound_ms` has passed, or `process` (when not
  // null) ends. WM_QUIT is dropped: the loop has ended, and its end is in the shell's
  // own flag.
  void settle(ULONGLONG bound_ms, HANDLE process, const std::function<bool()>& done);

  HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args);
  HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args);
  HRESULT on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT on_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);

  // The page's guards and reports: event handlers of the web view, each registered
  // with its token kept, and removed when the attempt is let go of.
  struct Guard;
  static const Guard kGuards[];
  template <auto Add, auto On>
  static HRESULT add_guard(WebViewHost& host, unsigned attempt, EventRegistrationToken* token);
  static constexpr int kGuardCount = 6;
  void remove_guards();

  Os& os_;
  const AppContext& context_;
  const std::wstring runtime_client_;
  Site& site_;

  HWND parent_ = nullptr;
  WindowDescription description_;

  // Each make starts a new attempt, and each release ends it; answers and events carry
  // the attempt they belong to.
  unsigned attempt_ = 0;
  PageGen gen_;  // of the action carried out last: what reports are tagged with
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> webview_;
  bool closed_ = false;  // the controller has been closed
  bool visible_ = true;  // the web view is to show (set_visible)
  // The guards registered on webview_, in the order of kGuards, with their tokens.
  int guards_added_ = 0;
  EventRegistrationToken guard_tokens_[kGuardCount] = {};
  bool filter_added_ = false;  // the own origin's resource filter
  EventRegistrationToken browser_exit_token_{};
  // Runtimes without non-client region support get the shell's drag script; its
  // messages are honoured only then.
  bool drag_fallback_ = false;
  int scripts_pending_ = 0;
  // Requests for an environment or a controller the runtime has not answered yet.
  int answers_pending_ = 0;
  // The navigation of the page's own load (Navigate or Reload) whose end is awaited:
  // set by the NavigationStarting that follows the request.
  bool load_requested_ = false;
  std::optional<UINT64> load_navigation_;
  // The browser process of the current environment, once known, for waiting on its end.
  UniqueHandle browser_;
  bool browser_exited_ = false;
  bool can_report_browser_exit_ = false;
  bool variable_set_ = false;  // the background colour went through the environment
};

}  // namespace quorvex::win
