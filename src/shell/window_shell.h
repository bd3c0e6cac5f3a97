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
#include <span>
#include <string>
#include <string_view>

#include "base/native.h"
#include "bridge/assets.h"
#include "bridge/bridge.h"
#include "core/application.h"

namespace quorvex {

class Os;
class Setup;

// Success, or a human-readable description of what the shell could not do. The
// description ends up after "failed to start Quorvex setup: " in a fatal error.
struct [[nodiscard]] ShellStatus {
  std::string error;  // empty: success
  bool ok() const { return error.empty(); }
  static ShellStatus success() { return {}; }
  static ShellStatus failure(std::string description) { return {std::move(description)}; }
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

// A platform shell: the Application the core talks to, plus window creation and the
// event loop. One per process; it lives until the process ends (install-run threads
// may still hold handles to it while the process exits).
class WindowShell : public Application {
 public:
  // UI thread. On success the window and its web view exist and the page is loading,
  // unless a system close took the window while it was being made (the web view's
  // runtime answers through the event loop): then there is no window and the loop
  // ends.
  virtual ShellStatus create_window(const WindowDescription& description) = 0;

  // Runs the event loop on the calling (main) thread. `on_ready` runs once on the UI
  // thread when the loop is running and before any window exists; when it fails the
  // process ends with a fatal error. The loop ends when the last window is gone or
  // exit is requested; the shell then releases its web view machinery (so that its
  // helper processes let go of the data folder) and returns the exit code.
  virtual int run(std::function<ShellStatus()> on_ready) = 0;
};

// The window mode behind run_window_mode, given a platform shell: runs the loop with
// the setup hook as its ready step, then the exit clean-up of setup.work_dir(), and
// returns the loop's exit code.
int run_setup_window(WindowShell& shell, Os& os, const NativeString& webview_dir);

}  // namespace quorvex
