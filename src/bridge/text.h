// Byte-level text helpers shared by the asset server and the bridge. Pure functions,
// no allocation beyond the returned strings.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quorvex {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8 with every ill-formed sequence replaced by U+FFFD, one replacement
// per maximal ill-formed subpart (the WHATWG decoder's rule).
std::string utf8_lossy(std::string_view bytes);

// Decodes every "%" followed by two hex digits; any other "%" stays as it is. The
// result is raw bytes (not necessarily UTF-8).
std::string percent_decode(std::string_view text);

// The value of one hex digit (either case), or -1 when `c` is none.
int hex_value(char c);

// Appends `byte` as two lower-case hex digits.
void append_hex_byte(std::string& out, unsigned char byte);

// Appends `text` as a JSON string literal (quotes included). Control characters are
// written as \u00XX; `text` must be valid UTF-8.
void append_json_string(std::string& out, std::string_view text);

inline std::string_view as_chars(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace quorvex
