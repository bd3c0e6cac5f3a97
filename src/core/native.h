// The platform's native text for paths, arguments and environment values: UTF-16
// (wchar_t) on Windows, bytes (char) on POSIX. This is the one place that chooses;
// everything else uses NativeString and the QV_NATIVE() literal macro.
#pragma once

#include <string>
#include <string_view>

namespace quorvex {

#ifdef _WIN32
using NativeChar = wchar_t;
#define QV_NATIVE(s) L##s
inline constexpr NativeChar kPathSeparator = L'\\';
inline constexpr bool is_path_separator(NativeChar c) { return c == L'\\' || c == L'/'; }
// File names of this platform's build.
inline constexpr std::wstring_view kInstallerFileName = L"Quorvex-installer.exe";
inline constexpr std::wstring_view kAppFolderName = L"Quorvex";
inline constexpr std::wstring_view kAppFileName = L"quorvex-desktop.exe";
#else
using NativeChar = char;
#define QV_NATIVE(s) s
inline constexpr NativeChar kPathSeparator = '/';
inline constexpr bool is_path_separator(NativeChar c) { return c == '/'; }
inline constexpr std::string_view kInstallerFileName = "Quorvex-installer";
inline constexpr std::string_view kAppFolderName = "Quorvex";
inline constexpr std::string_view kAppFileName = "quorvex-desktop";
#endif

using NativeString = std::basic_string<NativeChar>;
using NativeStringView = std::basic_string_view<NativeChar>;

inline constexpr NativeStringView kWorkDirPrefix = QV_NATIVE("quorvex-setup-");
inline constexpr NativeStringView kWebViewDirName = QV_NATIVE("webview");

// Joins two path parts with one separator, unless `left` is empty or already ends
// with a separator (so an empty base yields the relative `right` unchanged).
inline NativeString join_path(NativeStringView left, NativeStringView right) {
  NativeString out(left);
  if (!out.empty() && !is_path_separator(out.back())) out.push_back(kPathSeparator);
  out.append(right);
  return out;
}

}  // namespace quorvex
