// The platform's native text for paths, arguments and environment values: UTF-16
// (wchar_t) on Windows, bytes (char) on POSIX. This is the one place that chooses;
// everything else uses NativeString and the QV_NATIVE() literal macro.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvex {

#ifdef _WIN32
using NativeChar = wchar_t;
#define QV_NATIVE(s) L##s
inline constexpr NativeChar kPathSeparator = L'\\';
inline constexpr bool is_path_separator(NativeChar c) { return c == L'\\' || c == L'/'; }
// The longest path, in characters, from which the system starts a program: MAX_PATH
// less the terminator. CreateProcessW takes no longer one (nor does any file call of a
// program that does not declare long-path awareness).
inline constexpr std::size_t kMaxProgramPath = 259;
#else
using NativeChar = char;
#define QV_NATIVE(s) s
inline constexpr NativeChar kPathSeparator = '/';
inline constexpr bool is_path_separator(NativeChar c) { return c == '/'; }
// PATH_MAX less the terminator: what the kernel takes as one path.
inline constexpr std::size_t kMaxProgramPath = 4095;
#endif

using NativeString = std::basic_string<NativeChar>;
using NativeStringView = std::basic_string_view<NativeChar>;

// Joins two path parts with one separator, unless `left` is empty or already ends
// with a separator (so an empty base yields the relative `right` unchanged).
inline NativeString join_path(NativeStringView left, NativeStringView right) {
  NativeString out(left);
  if (!out.empty() && !is_path_separator(out.back())) out.push_back(kPathSeparator);
  out.append(right);
  return out;
}

}  // namespace quorvex
