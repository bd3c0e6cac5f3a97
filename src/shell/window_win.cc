#include "shell/window_win.h"

// windows.h (window_win.h) first: oleacc.h needs its types.
#include <oleacc.h>

#include "os/win_system.h"
#include "os/win_text.h"
#include "shell/com_win.h"
#include "shell/win_ui_handle.h"

namespace quorvex::win {
namespace {

constexpr wchar_t kWindowClass[] = L"QuorvexSetupWindow";
constexpr int kBaseDpi = 96;
// SC_MOVE with HTCAPTION in its low bits: a move that follows the pressed mouse, as a
// caption drag does.
constexpr WPARAM kDragMove = SC_MOVE | HTCAPTION;

// The system DPI (the primary display's, for a DPI-aware process).
int system_dpi() {
  using DpiFn = UINT(WINAPI*)();
  if (FARPROC for_system = user32_function("GetDpiForSystem")) {
    return static_cast<int>(function_cast<DpiFn>(for_system)());
  }
  UniqueScreenDc screen(::GetDC(nullptr));
  const int dpi = screen ? ::GetDeviceCaps(screen.get(), LOGPIXELSX) : 0;
  return dpi > 0 ? dpi : kBaseDpi;
}

// The effective DPI of `monitor` (shcore, Windows 8.1), else the system DPI: with
// per-monitor awareness the two differ on a display scaled unlike the primary one.
int monitor_dpi(HMONITOR monitor) {
  using MonitorDpiFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  constexpr int kEffectiveDpi = 0;  // MDT_EFFECTIVE_DPI
  // Loaded from System32 only, and kept. Asked once per window, so not cached: a
  // function-local static would need a guarded first use, which brings the C++
  // runtime's thread machinery (winpthread, some 26 KB) into the program.
  HMODULE shcore = ::LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  const FARPROC proc = shcore != nullptr ? ::GetProcAddress(shcore, "GetDpiForMonitor") : nullptr;
  UINT x = 0;
  UINT y = 0;
  if (monitor != nullptr && proc != nullptr &&
      SUCCEEDED(function_cast<MonitorDpiFn>(proc)(monitor, kEffectiveDpi, &x, &y)) && x > 0) {
    return static_cast<int>(x);
  }
  return system_dpi();
}

HMONITOR primary_monitor() { return ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY); }

// The work area (the display less the taskbar) of `monitor`, physical pixels.
Rect work_area(HMONITOR monitor) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (monitor == nullptr || !::GetMonitorInfoW(monitor, &info)) {
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &info.rcWork, 0);
  }
  const RECT& r = info.rcWork;
  return Rect{r.left, r.top, r.right - r.left, r.bottom - r.top};
}

SIZE scaled(const WindowDescription& d, int dpi) {
  return SIZE{::MulDiv(d.width, dpi, kBaseDpi), ::MulDiv(d.height, dpi, kBaseDpi)};
}

COLORREF colour(std::uint32_t rgb) {
  return RGB((rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff);
}

// UI Automation's LiveSetting property (LiveSetting_Property_GUID) and its value
// Polite: a plain Win32 control becomes a live region by this annotation through
// oleacc's property services, and announces each change with
// EVENT_OBJECT_LIVEREGIONCHANGED, as Microsoft documents for Win32 controls.
constexpr GUID kLiveSettingProperty = {
    0xc12bcd8e, 0x2a8e, 0x4950, {0x8a, 0xe7, 0x36, 0x25, 0x11, 0x1d, 0x58, 0xeb}};
constexpr GUID kAccPropServicesClass = {
    0xb5f8350b, 0x0548, 0x48b1, {0xa6, 0xee, 0x88, 0xbd, 0x00, 0xb4, 0xa5, 0xe7}};
constexpr GUID kAccPropServicesInterface = {
    0x6e26e776, 0x04f0, 0x495d, {0x80, 0xe4, 0x33, 0x30, 0x35, 0x2e, 0x31, 0x69}};
constexpr LONG kPolite = 1;

// Marks `control` a polite live region. Only an aid: a system without the services
// (or Wine, which lacks them) still shows and reads the text.
void make_live_region(HWND control) {
  ComPtr<IAccPropServices> services;
  if (FAILED(::CoCreateInstance(kAccPropServicesClass, nullptr, CLSCTX_INPROC_SERVER,
                                kAccPropServicesInterface,
                                reinterpret_cast<void**>(services.put())))) {
    return;
  }
  VARIANT polite{};
  polite.vt = VT_I4;
  polite.lVal = kPolite;
  (void)services->SetHwndProp(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                              kLiveSettingProperty, polite);
}

// A font of the page's family at `px` device-independent pixels for `dpi`.
HFONT view_font(int px, int weight, int dpi) {
  return ::CreateFontW(-::MulDiv(px, dpi, kBaseDpi), 0, 0, 0, weight, FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                       DEFAULT_PITCH | FF_SWISS, L"Segoe UI");
}

}  // namespace

FARPROC user32_function(const char* name) {
  HMODULE user32 = ::LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return user32 != nullptr ? ::GetProcAddress(user32, name) : nullptr;
}

void enable_per_monitor_dpi() {
  using SetContextFn = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  if (FARPROC proc = user32_function("SetProcessDpiAwarenessContext")) {
    const auto set_context = function_cast<SetContextFn>(proc);
    if (set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) ||
        set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE)) {
      return;
    }
  }
  ::SetProcessDPIAware();
}

SetupWindow::Failure SetupWindow::create(const WindowDescription& d, HICON icon) {
  if (hwnd_ != nullptr) return {"a window is already open", ERROR_ALREADY_EXISTS};
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  // The drop shadow is the class shadow: the window keeps no caption or sizing frame
  // for the compositor to draw one from, so there is no frame to remove and nothing
  // of a frame to show at the edges, and it needs no further system library.
  window_class.style = d.shadow && !d.decorations ? CS_DROPSHADOW : 0;
  window_class.lpfnWndProc = &SetupWindow::window_proc;
  window_class.hInstance = instance;
  window_class.hIcon = icon;
  window_class.hIconSm = icon;
  window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  // Painted before the web view has drawn anything: never white. The description's
  // colour is black; other colours would need a brush of their own.
  window_class.hbrBackground = static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH));
  window_class.lpszClassName = kWindowClass;
  if (::RegisterClassExW(&window_class) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return {"cannot register the window class", ::GetLastError()};
  }

  // Sized for the display it appears on: the primary one when centred. The window has
  // no frame, so its outer size is the inner size.
  HMONITOR monitor = d.centered ? primary_monitor() : nullptr;
  const int dpi = d.centered ? monitor_dpi(monitor) : system_dpi();
  size_ = scaled(d, dpi);
  dpi_ = dpi;
  Point origin{CW_USEDEFAULT, CW_USEDEFAULT};
  if (d.centered) origin = centered_origin(work_area(monitor), size_.cx, size_.cy);

  // Frameless: a popup with a system menu and a minimise box, so that the taskbar
  // button's minimise and close work.
  DWORD style = d.decorations ? WS_OVERLAPPED | WS_CAPTION : WS_POPUP;
  style |= WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
  if (d.resizable) style |= WS_THICKFRAME;
  if (d.maximizable) style |= WS_MAXIMIZEBOX;
  const std::wstring title = to_wide(d.title);
  if (::CreateWindowExW(0, kWindowClass, title.c_str(), style, origin.x, origin.y, size_.cx,
                        size_.cy, nullptr, nullptr, instance, this) == nullptr) {
    return {"cannot create the window", ::GetLastError()};
  }
  if (!d.centered) {
    // Placed by the system: sized for the display it landed on.
    dpi_ = monitor_dpi(::MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST));
    const SIZE there = scaled(d, dpi_);
    if (there.cx != size_.cx || there.cy != size_.cy) {
      size_ = there;
      ::SetWindowPos(hwnd_, nullptr, 0, 0, size_.cx, size_.cy,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
  ::ShowWindow(hwnd_, SW_SHOW);
  ::UpdateWindow(hwnd_);
  return {};
}

void SetupWindow::destroy() {
  if (hwnd_ != nullptr) ::DestroyWindow(hwnd_);
}

void SetupWindow::minimize() {
  if (hwnd_ != nullptr) ::ShowWindow(hwnd_, SW_MINIMIZE);
}

Result<void> SetupWindow::show_view(const NativeView& view) {
  if (hwnd_ == nullptr) return {};
  Result<void> made;
  if (!view_made_) {
    // Made once, whatever comes of it: a control that cannot be made is not asked for
    // again at every look at the run.
    view_made_ = true;
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    // Centred, no mnemonics ('&' is plain text), wrapped where a line is too long.
    constexpr DWORD kStyle = WS_CHILD | SS_CENTER | SS_NOPREFIX;
    for (HWND* control : {&title_, &status_}) {
      *control = ::CreateWindowExW(0, L"STATIC", L"", kStyle, 0, 0, 0, 0, hwnd_, nullptr, instance,
                                   nullptr);
      if (*control == nullptr && made) made = OsError{::GetLastError()};
    }
    if (status_ != nullptr) make_live_region(status_);
    place_view();
  }
  const bool status_changed = view.status != view_.status || !view_shown_;
  view_ = view;
  ::SetWindowTextW(title_, to_wide(view.title).c_str());
  ::SetWindowTextW(status_, to_wide(view.status).c_str());
  if (status_changed) {
    ::NotifyWinEvent(EVENT_OBJECT_LIVEREGIONCHANGED, status_, OBJID_CLIENT, CHILDID_SELF);
  }
  const RECT bar = bar_rect();
  ::InvalidateRect(hwnd_, &bar, TRUE);
  if (view_shown_) return made;
  view_shown_ = true;
  ::ShowWindow(title_, SW_SHOWNA);
  ::ShowWindow(status_, SW_SHOWNA);
  if (::GetActiveWindow() == hwnd_) ::SetFocus(hwnd_);
  return made;
}

void SetupWindow::hide_view() {
  if (!view_shown_) return;
  view_shown_ = false;
  ::ShowWindow(title_, SW_HIDE);
  ::ShowWindow(status_, SW_HIDE);
  const RECT bar = bar_rect();
  ::InvalidateRect(hwnd_, &bar, TRUE);
}

void SetupWindow::place_view() {
  if (!view_made_) return;
  if (font_dpi_ != dpi_) {
    font_dpi_ = dpi_;
    title_font_.reset(view_font(kViewTitlePx, FW_SEMIBOLD, dpi_));
    status_font_.reset(view_font(kViewStatusPx, FW_NORMAL, dpi_));
    ::SendMessageW(title_, WM_SETFONT, reinterpret_cast<WPARAM>(title_font_.get()), FALSE);
    ::SendMessageW(status_, WM_SETFONT, reinterpret_cast<WPARAM>(status_font_.get()), FALSE);
  }
  const RECT client = client_rect();
  const int width = client.right - px(64);
  const int top = (client.bottom - view_column_height()) / 2;
  const int title_height = px(kViewTitlePx * 3 / 2);
  ::MoveWindow(title_, px(32), top, width, title_height, TRUE);
  ::MoveWindow(status_, px(32), top + title_height + px(12), width, px(kViewStatusPx * 3), TRUE);
}

int SetupWindow::px(int dips) const { return ::MulDiv(dips, dpi_, kBaseDpi); }

int SetupWindow::view_column_height() const {
  // The page's column, centred in the whole window: the heading (a line of 1.5 times
  // its size), 12 px, the status (room for two lines), 20 px, the bar; 32 px margins.
  return px(kViewTitlePx * 3 / 2) + px(12) + px(kViewStatusPx * 3) + px(20) + px(kViewBarHeight);
}

RECT SetupWindow::bar_rect() const {
  const RECT client = client_rect();
  const int bottom = (client.bottom + view_column_height()) / 2;
  const int left = (client.right - px(kViewBarWidth)) / 2;
  return RECT{left, bottom - px(kViewBarHeight), left + px(kViewBarWidth), bottom};
}

RECT SetupWindow::client_rect() const {
  RECT client{};
  if (hwnd_ != nullptr) ::GetClientRect(hwnd_, &client);
  return client;
}

void SetupWindow::begin_drag() {
  // GetAsyncKeyState reads the physical buttons; with swapped buttons the primary one
  // is the right button. A move started once the button is up would follow the
  // pointer until the next click.
  const int primary = ::GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  if (hwnd_ != nullptr && (::GetAsyncKeyState(primary) & 0x8000) != 0) {
    ::PostMessageW(hwnd_, WM_SYSCOMMAND, kDragMove, 0);
  }
}

LRESULT CALLBACK SetupWindow::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    static_cast<SetupWindow*>(create->lpCreateParams)->hwnd_ = hwnd;
  }
  auto* self = reinterpret_cast<SetupWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr || self->hwnd_ != hwnd)
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
  return self->on_message(message, wparam, lparam);
}

LRESULT SetupWindow::on_message(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCHITTEST: {
      // The window has no sizing border, and never answers as if it had one.
      const LRESULT hit = ::DefWindowProcW(hwnd_, message, wparam, lparam);
      return (hit >= HTLEFT && hit <= HTBOTTOMRIGHT) || hit == HTBORDER ? HTCLIENT : hit;
    }
    case WM_NCLBUTTONDBLCLK:
      // A double click on a drag region would maximise the window (or restore it).
      if (wparam == HTCAPTION) return 0;
      break;
    case WM_SYSCOMMAND:
      // Not maximisable and not resizable, also through the system menu or the keyboard.
      switch (wparam & 0xFFF0) {
        case SC_MAXIMIZE:
        case SC_SIZE:
          return 0;
        default:
          break;
      }
      break;
    case WM_GETMINMAXINFO: {
      // Whatever asks (a snap, a maximise from elsewhere, the system's own tracking),
      // the one size is all there is.
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      const POINT fixed{size_.cx, size_.cy};
      info->ptMinTrackSize = fixed;
      info->ptMaxTrackSize = fixed;
      info->ptMaxSize = fixed;
      return 0;
    }
    case WM_SIZE:
      if (wparam == SIZE_MINIMIZED) {
        if (!minimized_) {
          minimized_ = true;
          events_.on_minimized(true);
        }
        return 0;
      }
      if (minimized_) {
        minimized_ = false;
        events_.on_minimized(false);
      }
      if (const RECT client = client_rect(); client.right > client.left) {
        events_.on_client_resized(client);
      }
      return 0;
    case WM_MOVE:
      events_.on_moved();
      break;
    case WM_DPICHANGED: {
      // Moved to a display of another scale: take the size the system proposes.
      dpi_ = LOWORD(wparam);
      const auto* proposed = reinterpret_cast<const RECT*>(lparam);
      size_ = SIZE{proposed->right - proposed->left, proposed->bottom - proposed->top};
      ::SetWindowPos(hwnd_, nullptr, proposed->left, proposed->top, size_.cx, size_.cy,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      place_view();
      return 0;
    }
    case WM_CTLCOLORSTATIC: {
      // The native view's texts in the page's colours, on its black.
      const auto dc = reinterpret_cast<HDC>(wparam);
      ::SetTextColor(dc, colour(reinterpret_cast<HWND>(lparam) == title_ ? kViewTitleColour
                                                                         : kViewStatusColour));
      ::SetBkColor(dc, colour(kViewBackground));
      return reinterpret_cast<LRESULT>(::GetStockObject(BLACK_BRUSH));
    }
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = ::BeginPaint(hwnd_, &paint);
      if (view_shown_ && view_.bar && dc != nullptr) {
        // The bar: its track, and the fill for the percent, in the page's colours.
        RECT part = bar_rect();
        ::SetDCBrushColor(dc, colour(kViewTrackColour));
        ::FillRect(dc, &part, static_cast<HBRUSH>(::GetStockObject(DC_BRUSH)));
        part.right = part.left + ::MulDiv(part.right - part.left, view_.percent, 100);
        ::SetDCBrushColor(dc, colour(kViewBarColour));
        ::FillRect(dc, &part, static_cast<HBRUSH>(::GetStockObject(DC_BRUSH)));
      }
      ::EndPaint(hwnd_, &paint);
      return 0;
    }
    case WM_KEYDOWN:
      if (wparam == VK_ESCAPE && view_shown_) {
        events_.on_escape();
        return 0;
      }
      break;
    case WM_ACTIVATE: {
      // The system gives the focus to the window itself; it belongs in the web view.
      const LRESULT result = ::DefWindowProcW(hwnd_, message, wparam, lparam);
      if (LOWORD(wparam) != WA_INACTIVE && HIWORD(wparam) == 0) events_.on_activated();
      return result;
    }
    case WM_SETFOCUS:
      events_.on_activated();
      return 0;
    case WM_DESTROY:
      events_.on_destroying();
      hwnd_ = nullptr;
      title_ = status_ = nullptr;  // go with the window
      view_shown_ = false;
      events_.on_destroyed();
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(hwnd_, message, wparam, lparam);
}

}  // namespace quorvex::win
