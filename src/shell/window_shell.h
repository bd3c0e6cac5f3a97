// The shape every platform shell has behind run_window_mode.
//
// run_window_mode (shell.h) is the entry; behind it a platform shell (GTK + WebKitGTK,
// Win32 + WebView2) implements WindowShell, and the platform-free steps that both
// share live in window_shell.cc: building the application context on its own 8 MiB
// thread, the setup hook (describe the window, create it, start the first install
// run) and the exit clean-up after the loop.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/native.h"
#include "bridge/assets.h"
#include "bridge/bridge.h"
#include "core/application.h"
#include "core/page_policy.h"
#include "shell/native_view.h"
#include "shell/shell.h"

namespace quorvex {

class Os;
class Setup;

// Success, or a human-readable description of what the shell could not do. A fatal
// failure ends start-up: its description follows "failed to start Quorvex setup: ". A
// window that cannot be made is not fatal: the installer's own wizard runs instead.
struct [[nodiscard]] ShellStatus {
  enum class Kind : std::uint8_t { Ok, Fatal, NoWindow };
  Kind kind = Kind::Ok;
  std::string error;  // empty when ok
  bool ok() const { return kind == Kind::Ok; }
  static ShellStatus success() { return {}; }
  static ShellStatus failure(std::string description) {
    return {Kind::Fatal, std::move(description)};
  }
  // The window could not be made; nothing of it is left.
  static ShellStatus no_window(std::string description) {
    return {Kind::NoWindow, std::move(description)};
  }
};

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

// Everything the program itself fixes about its one window and the web view in it.
// Settings not listed stay at the platform's defaults.
struct WindowDescription {
  std::string_view label;    // window and web view alike
  std::string_view content;  // path below the own origin, e.g. "setup.html"
  std::string_view title;
  int width = 0;  // inner size in device-independent pixels
  int height = 0;
  bool resizable = true;
  bool maximizable = true;
  bool decorations = true;
  bool shadow = true;
  bool centered = false;  // in the primary display's work area, once, at creation
  Rgba background;        // window and web view alike
  // The web view's profile folder (a copy the view keeps). The GTK shell keeps its
  // profile in memory and leaves the folder unused.
  NativeString data_dir;
};

// The setup window: labelled "main", showing "setup.html", frameless, not resizable,
// black, centred, with its web view profile in `webview_dir`. The one place that
// fixes its settings (quorvex_window_description prints them for tests).
WindowDescription setup_window_description(const NativeString& webview_dir);

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};
struct Point {
  int x = 0, y = 0;
};

// Top-left corner that centres a window of `width` x `height` physical pixels in
// `work_area` (physical pixels): halves of the differences, rounded toward zero.
Point centered_origin(const Rect& work_area, int width, int height);

// The compiled-in application context the shell is built with. Built once before the
// event loop starts; read-only afterwards (UI thread only).
struct AppContext {
  std::string own_origin;  // no trailing slash
  std::span<const AssetRecord> assets;
  BridgeKey key;
  std::string bridge_script;  // bridge_init_script for `key` on `own_origin`
};

// Builds the context on a new thread with an 8 MiB stack and waits for it. Does not
// return on failure: "unable to create thread with 8MiB stack: <error>" when the
// thread cannot be started, "failed to start Quorvex setup: <description>" when the
// context cannot be built (the bridge key has no random source).
AppContext build_app_context(Os& os, std::string_view own_origin, BridgeTransport transport);

// A platform shell: the Application the core talks to, the window, the event loop,
// and the web view in the window, whose failures and stalls the page policy
// (core/page_policy.h) judges. One per process; it lives until the process ends
// (install-run threads may still hold handles to it while the process exits).
//
// The platform shell reports its native events through the page_* calls, from
// anywhere on the UI thread (inside a runtime's callback too), and carries out the
// policy's actions in make_page, reload_page and drop_window, which this class calls
// only from a task of the loop: never inside a runtime callback, never inside another
// action.
class WindowShell : public Application {
 public:
  WindowShell(Os& os, Setup& setup, AppContext context)
      : os_(os), setup_(setup), context_(std::move(context)) {}

  Setup& setup() override { return setup_; }
  Os& os() override { return os_; }
  const AppContext& context() const { return context_; }

  // UI thread. Creates the window alone, shown and black; its web view comes later
  // (start_page). When the window cannot be made, NoWindow with why, and nothing is
  // left of it.
  virtual ShellStatus create_window(const WindowDescription& description) = 0;

  // Runs the event loop on the calling (main) thread. `on_ready` runs once on the UI
  // thread when the loop is running and before any window exists; when it fails the
  // process ends with a fatal error. The loop ends when the window is gone (unless the
  // shell dropped it) or exit is requested; the shell then releases its web view
  // machinery (so that its helper processes let go of the data folder, and what of it
  // does not end in a bounded time is killed) and returns the exit code.
  virtual int run(std::function<ShellStatus()> on_ready) = 0;

  // UI thread, once the window exists and the install run has started: the web view
  // is made from here on, under the page policy with `limits`.
  void start_page(const PageLimits& limits);

  // Any thread: the run's end goes to the policy on the UI thread.
  void install_run_ended() override;

  // UI thread. Ends the loop so that run_setup_window hands `reason` to its caller,
  // which runs the installer's wizard instead of showing the page. The window, if
  // any, goes as at every end of the loop.
  void request_wizard(std::string reason) {
    wizard_reason_ = std::move(reason);
    request_exit(0);
  }
  const std::optional<std::string>& wizard_reason() const { return wizard_reason_; }

 protected:
  // ---- Carried out for the policy (UI thread, from a task of the loop) ----------
  // Each is given the generation of the action (PagePolicy::current()); the platform
  // shell tags every report of what it carried out with it, until the next action.
  //
  // Releases whatever web view there is (and ends what it started) and starts making
  // a new one in the standing window. Progress and failures come back through
  // page_reached, page_loaded and page_failed, also when it fails at once.
  virtual void make_page(PageGen gen) = 0;
  // Ends the page's render process, whose end comes back as page_failed(RenderGone);
  // where it cannot be ended, that is reported at once, saying why.
  virtual void end_renderer(PageGen gen) = 0;
  // Loads the page again in the standing web view (its failure: page_failed).
  virtual void reload_page(PageGen gen) = 0;
  // The page is given up: its web view goes (and what it started ends); the window
  // stays, for the native view, and the loop goes on.
  virtual void drop_page() = 0;
  // The window and its web view go, for the installer's wizard; has_window is false
  // afterwards.
  virtual void drop_window() = 0;
  // Shows the native view in the window with `view` (or updates it), covering the web
  // view; the keyboard focus goes to the window, where Escape closes it as the page's
  // close would. Nothing without a window.
  virtual void show_native_view(const NativeView& view) = 0;
  // Takes the native view away: the web view (the page) shows again.
  virtual void hide_native_view() = 0;
  // Arms the shell's one page timer to call page_timer() after `ms` (replacing any
  // armed before), or disarms it.
  virtual void set_page_timer(std::optional<std::uint32_t> ms) = 0;
  // The monotonic clock the deadlines run on.
  virtual Millis now_ms() = 0;

  // Escape in the native view: closes the window as the page's close button does.
  void native_view_closed();

  // ---- Reported by the platform shell (UI thread) --------------------------------
  // Each report names the generation of the action it follows from; the policy tells
  // a stale one from a current one.
  void page_reached(PageGen gen, PageStep step);
  void page_loaded(PageGen gen);
  void page_unresponsive(PageGen gen);
  void page_responsive(PageGen gen);
  void page_visible(bool shown);
  void page_failed(PageGen gen, PageFault fault, std::string_view why);
  void page_timer();
  // The user closed the window (not the shell), or the loop has ended: the page is
  // asked for no more, and the setup has ended (Setup::end).
  void page_closed();
  // For a shell whose loop cannot carry anything out any more (GTK after WebKit's
  // fatal error): the page is given up for `why` at once, whatever is left of the
  // policy's budgets, and its loss said on standard error here, unless it was given up
  // before. The caller
  // then waits for the install run to end and asks wizard_after_run.
  void abandon_without_loop(std::string_view why);
  // After abandon_without_loop, once no install run is at work: why the installer's
  // wizard is to run (the run failed, or the wizard had been asked for already), or
  // nothing when the setup ends as always.
  std::optional<std::string> wizard_after_run();
  // Answers a bridge message of the page shown under `gen` (handle_bridge_message
  // with the context's key and origin) and tells the policy that the page called.
  std::optional<std::string> answer_page(std::string_view message, const BridgeSender& sender,
                                         PageGen gen);

 private:
  // Hands `action` to a task of the loop (the latest one decided wins), then sets the
  // page timer for the policy's next deadline: after every report, so that no
  // deadline is ever lost, also while an action waits to be carried out.
  void act(PageAction action);
  void carry_out();
  // Shows, updates or hides the native view as the policy wants it, then sets the page
  // timer for the policy's next deadline, or the native view's next look at the run
  // (every 120 ms, as the page asks) while it shows.
  void arm_page_timer();
  // What the setup says when its page is given up, and why the wizard runs when the
  // run failed after that.
  void say_page_lost();
  std::string wizard_reason_for_failed_run();
  // A line of the run's log about the page: "page <view>.<load>: <what>[: <detail>]",
  // marked stale when it is of an attempt a newer action replaced (PagePolicy::is_stale;
  // `of_view`: a report about the whole view).
  void log_page(PageGen gen, std::string_view what, std::string_view detail = {},
                bool of_view = false);

  Os& os_;
  Setup& setup_;
  const AppContext context_;
  PagePolicy policy_;
  PageAction pending_ = PageAction::None;
  bool task_posted_ = false;
  std::optional<NativeView> native_view_;  // what the native view shows, while it does
  bool asked_ = false;                     // the page has called since its last load (logged once)
  bool hung_ = false;  // its render process was reported not answering (logged once)
  std::optional<std::string> wizard_reason_;
};

// The window mode behind run_window_mode, given a platform shell: runs the loop with
// the setup hook as its ready step: the window, then the first install run, then its
// web view (limits: the page policy's deadlines). When the loop ends normally, runs
// the exit clean-up of setup.work_dir() and returns the loop's exit code; when the
// shell asked for the wizard (the window could not be made, or the page was lost and
// the run then failed), returns its reason and leaves the work folder to the caller.
WindowModeResult run_setup_window(WindowShell& shell, Os& os, const NativeString& webview_dir,
                                  const PageLimits& limits = {});

}  // namespace quorvex
