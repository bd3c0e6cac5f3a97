/*
 * Byte-level text helpers: UTF-8 validation and lossy repair built on one sequence classifier,
 * percent decoding, and JSON string output with hex escapes. is_valid_utf8 skips ASCII runs eight
 * bytes at a time and classifies only the rest, while utf8_lossy classifies every position and
 * replaces each ill-formed part with U+FFFD.
 */
#include "bridge/text.h"

#include <cstring>

namespace quorvex {
namespace {

// U+FFFD, the replacement character, in UTF-8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at bytes[i], or 0 when it is ill-formed;
// `bad` receives how many bytes form the maximal ill-formed subpart (at least 1).
std::size_t utf8_sequence(std::string_view bytes, std::size_t i, std::size_t& bad) {
  const auto b0 = static_cast<unsigned char>(bytes[i]);
  bad = 1;
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  // The second byte's range narrows per lead: E0 needs A0..BF to exclude overlong forms, ED ends
  // at 9F, F0 starts at 90, F4 ends at 8F; C0, C1 and F5..FF are never leads.
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < need; ++k) {
    if (i + k >= bytes.size()) return 0;
    const auto b = static_cast<unsigned char>(bytes[i + k]);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
    // bad counts the lead plus the continuations accepted so far: for E2 82 41 the third byte
    // fails with bad = 2, so one replacement covers E2 82 and 41 is read next.
    bad = k + 1;
  }
  return need;
}

// Length of the run of ASCII bytes at the start of `bytes`: pages are mostly ASCII,
// and skipping it eight bytes at a time keeps validation off the request's cost.
std::size_t ascii_prefix(std::string_view bytes) {
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, sizeof word);
    // A byte with its high bit set anywhere in the word stops the fast loop, and the byte loop
    // then finds its exact position; memcpy avoids an unaligned load.
    if (word & 0x8080808080808080u) break;
  }
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  return i;
}

}  // namespace

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t bad = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    i += ascii_prefix(bytes.substr(i));
    if (i == bytes.size()) break;
    const std::size_t n = utf8_sequence(bytes, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t bad = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = utf8_sequence(bytes, i, bad);
    if (n == 0) {
      out.append(kReplacement);
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' needs two hex digits after it, or it is copied as is: "%41" gives "A", while "%4" at
    // the end and "%zz" stay unchanged. The output may hold any byte, including ones that are not
    // UTF-8.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

void append_hex_byte(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0xF]);
}

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        if (b < 0x20) {
          out.append("\\u00");
          append_hex_byte(out, b);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

}  // namespace quorvex
