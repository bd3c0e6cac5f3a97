/* view_probe.exe CLASS [TEXT SECONDS]: what a screen reader finds of the (first)
 * window of that class, under Wine: one JSON line per child window, with its class,
 * its text (the name a screen reader reads for a static control) and whether it is
 * visible. Exit code 1 when there is no such window.
 *
 * With TEXT (UTF-8, in hex: the command line of a Windows program under Wine is
 * converted by the locale) and SECONDS: looks every 20 ms, for at most SECONDS, until
 * a visible child says TEXT (a state that lasts a moment, such as the last one before
 * the window closes), prints that child, and exits 0; 3 when none did. */
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

void print_json_string(const wchar_t* text) {
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), length, nullptr, nullptr);
  std::putchar('"');
  for (const char c : utf8) {
    if (c == '\0') break;
    if (c == '"' || c == '\\') std::putchar('\\');
    std::putchar(c);
  }
  std::putchar('"');
}

BOOL CALLBACK print_child(HWND child, LPARAM) {
  wchar_t name[128] = {};
  wchar_t text[512] = {};
  ::GetClassNameW(child, name, 128);
  ::GetWindowTextW(child, text, 512);
  std::printf("{\"class\":");
  print_json_string(name);
  std::printf(",\"text\":");
  print_json_string(text);
  std::printf(",\"visible\":%s}\n", ::IsWindowVisible(child) ? "true" : "false");
  return TRUE;
}

std::wstring g_wanted;

BOOL CALLBACK find_wanted(HWND child, LPARAM found) {
  wchar_t text[512] = {};
  ::GetWindowTextW(child, text, 512);
  if (!::IsWindowVisible(child) || g_wanted != text) return TRUE;
  *reinterpret_cast<HWND*>(found) = child;
  return FALSE;
}

std::wstring from_hex_utf8(const wchar_t* hex) {
  std::string bytes;
  for (; hex[0] != L'\0' && hex[1] != L'\0'; hex += 2) {
    bytes.push_back(static_cast<char>(std::wcstoul(std::wstring(hex, 2).c_str(), nullptr, 16)));
  }
  std::wstring out(bytes.size(), L'\0');
  out.resize(static_cast<std::size_t>(
      ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(),
                            static_cast<int>(out.size()))));
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2 && argc != 4) return 2;
  if (argc == 2) {
    HWND window = ::FindWindowW(argv[1], nullptr);
    if (window == nullptr) return 1;
    ::EnumChildWindows(window, print_child, 0);
    return 0;
  }
  g_wanted = from_hex_utf8(argv[2]);
  std::printf("{\"watching\":true}\n");  // the caller may let the state come now
  std::fflush(stdout);
  const ULONGLONG deadline = ::GetTickCount64() + std::wcstoul(argv[3], nullptr, 10) * 1000;
  do {
    HWND found = nullptr;
    if (HWND window = ::FindWindowW(argv[1], nullptr)) {
      ::EnumChildWindows(window, find_wanted, reinterpret_cast<LPARAM>(&found));
    }
    if (found != nullptr) {
      print_child(found, 0);
      return 0;
    }
    ::Sleep(20);
  } while (::GetTickCount64() < deadline);
  return 3;
}
