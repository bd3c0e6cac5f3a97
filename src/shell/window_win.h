// The setup's Win32 window: a frameless popup of a fixed size whose client area the
// web view fills. It knows nothing of the web view; it tells its owner what happened
// to it (WindowEvents) and keeps its own rules: never resized, never maximised, by
// any path.
//
// Threads: UI thread only.
#pragma once

#include <windows.h>

#include "shell/native_view.h"
#include "shell/win_ui_handle.h"
#include "shell/window_shell.h"

namespace quorvex::win {

// What the window reports to its owner. UI thread, from inside the window procedure.
class WindowEvents {
 public:
  // The client area has a new size (never while minimised, never empty).
  virtual void on_client_resized(const RECT& client) = 0;
  // Minimised (true) or shown again (false).
  virtual void on_minimized(bool minimized) = 0;
  virtual void on_moved() = 0;
  // The window became the active one or got the keyboard focus: focus belongs in the
  // web view.
  virtual void on_activated() = 0;
  // WM_DESTROY: the window is going but its handle is still valid (the place to close
  // what lives in it).
  virtual void on_destroying() = 0;
  // The window is gone.
  virtual void on_destroyed() = 0;
  // Escape, while the native view shows: close as the page's close button would.
  virtual void on_escape() = 0;

 protected:
  ~WindowEvents() = default;
};

// The one window. Not copyable or movable: the window procedure keeps its address.
class SetupWindow {
 public:
  explicit SetupWindow(WindowEvents& events) : events_(events) {}
  SetupWindow(const SetupWindow&) = delete;
  SetupWindow& operator=(const SetupWindow&) = delete;
  // Destroys the window if it still exists (events are still delivered).
  ~SetupWindow() { destroy(); }

  // What failed and the system's error code; `what` is null on success.
  struct Failure {
    const char* what = nullptr;
    DWORD code = 0;
    explicit operator bool() const { return what != nullptr; }
  };

  // Creates and shows the window for `description`: its inner size in DIPs scaled by
  // the DPI of the display it appears on (the primary display when centred), placed
  // once. `icon` (may be null) stays owned by the caller and must outlive the window.
  // On failure nothing exists.
  Failure create(const WindowDescription& description, HICON icon);

  // Destroys the window (DestroyWindow: no close request that could be refused). Does
  // nothing when there is none.
  void destroy();
  void minimize();
  // Moves the window with the pointer, as a caption drag does, if the primary mouse
  // button is still down (the page's drag script posts its message after the press).
  void begin_drag();

  // The native view (shell/native_view.h), drawn on the window itself: the heading and
  // the status line as static controls, which screen readers find as they are (the
  // status is a polite live region, announced at each change), and the progress bar
  // painted below them. Shown or updated with `view`, taken away by hide_view; the
  // keyboard focus goes to the window, where Escape reaches on_escape. The shell hides
  // the web view meanwhile. Nothing without a window. The error of a text control that
  // could not be made, on the call that tried to make them (the bar is painted all the
  // same, and no later call tries again).
  Result<void> show_view(const NativeView& view);
  void hide_view();

  HWND hwnd() const { return hwnd_; }
  // The client area in physical pixels (empty when there is no window).
  RECT client_rect() const;

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT on_message(UINT message, WPARAM wparam, LPARAM lparam);
  // Places the native view's parts for the window's size and DPI (fonts included).
  void place_view();
  // The progress bar's rectangle in the client area.
  RECT bar_rect() const;
  // `dips` device-independent pixels at the window's DPI.
  int px(int dips) const;
  // The height of the native view's column (heading, status, bar), centred in the window.
  int view_column_height() const;

  WindowEvents& events_;
  HWND hwnd_ = nullptr;
  // The one size the window may have, physical pixels; changes only with the DPI.
  SIZE size_{};
  int dpi_ = 96;
  bool minimized_ = false;
  // The native view: its two static controls (children of hwnd_, which destroys
  // them), their fonts (which outlive them), what it shows, and whether it shows.
  HWND title_ = nullptr;
  HWND status_ = nullptr;
  UniqueAny<GdiObjectTraits<HFONT>> title_font_;
  UniqueAny<GdiObjectTraits<HFONT>> status_font_;
  int font_dpi_ = 0;
  NativeView view_;
  bool view_made_ = false;  // its controls were asked for (once)
  bool view_shown_ = false;
};

// Switches per-monitor DPI awareness on for the process, before any window exists:
// version 2 (Windows 10 1703), else version 1 where the system knows no version 2
// (older Windows 10; Wine 8), else system awareness (Windows before 10).
void enable_per_monitor_dpi();

// A function of user32 that older systems lack, or null. user32 is delay-loaded, so
// it may not be loaded yet: loads it (from System32) rather than only look it up.
FARPROC user32_function(const char* name);

}  // namespace quorvex::win
