// UTF-16 <-> UTF-8 for the Windows build, where the system speaks UTF-16 and the
// program's portable parts (bridge, pages, messages) speak UTF-8.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace quorvex::win {

// `text` as UTF-8; unpaired surrogates become U+FFFD. Empty on an empty input.
inline std::string to_utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int needed =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(needed > 0 ? needed : 0), '\0');
  if (needed > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), needed, nullptr, nullptr);
  }
  return out;
}

// `text` (UTF-8) as UTF-16; invalid sequences become U+FFFD.
inline std::wstring to_wide(std::string_view text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int needed = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(needed > 0 ? needed : 0), L'\0');
  if (needed > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), needed);
  return out;
}

}  // namespace quorvex::win
