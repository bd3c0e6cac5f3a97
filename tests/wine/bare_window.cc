/* bare_window.exe WIDTH HEIGHT TITLE...: the baseline of the window start-up benchmark
 * (scripts/bench-windows.sh). The least a Win32 program that shows a window does: one
 * black popup of the given size with the given title, shown at once; it closes itself
 * half a second later. */
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_TIMER) {
    DestroyWindow(hwnd);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return 2;
  std::wstring title = argv[3];  // the words of the title, as the command line split them
  for (int i = 4; i < argc; ++i) title.append(L" ").append(argv[i]);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = &window_proc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  window_class.lpszClassName = L"QuorvexBareWindow";
  if (!RegisterClassW(&window_class)) return 1;
  HWND window =
      CreateWindowExW(0, L"QuorvexBareWindow", title.c_str(), WS_POPUP | WS_SYSMENU, CW_USEDEFAULT,
                      CW_USEDEFAULT, static_cast<int>(std::wcstol(argv[1], nullptr, 10)),
                      static_cast<int>(std::wcstol(argv[2], nullptr, 10)), nullptr, nullptr,
                      window_class.hInstance, nullptr);
  if (window == nullptr) return 1;
  ShowWindow(window, SW_SHOW);
  SetTimer(window, 1, 500, nullptr);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}
