/*
 * Parses one bridge call in a single forward pass with a small cursor-based Parser.
 * parse_bridge_message reads four members: key and command strings are decoded into the message,
 * the id is read as a bounded integer, and the arguments are only validated and kept as a view
 * into the input. Flags recording which members have been read decide, at the first fault, whether
 * the result is Refusable or Unreadable. UTF-8 validation of the whole input runs only after the
 * structure has parsed.
 */
#include "bridge/message.h"

#include "bridge/text.h"

namespace quorvex {
namespace {

// Cursor over the input: s_ never changes and i_ only moves forward, apart from one rewind in
// unicode_escape.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  void skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }
  bool eat(char c) {
    skip_ws();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool at_end() {
    skip_ws();
    return i_ == s_.size();
  }
  std::size_t pos() const { return i_; }
  std::string_view slice(std::size_t from, std::size_t to) const {
    return s_.substr(from, to - from);
  }

  // A JSON string; decoded into `out` when it is given. Lone surrogate escapes are
  // valid JSON (JSON.stringify writes them) but cannot be decoded into UTF-8.
  bool string(std::string* out) {
    skip_ws();
    if (i_ >= s_.size() || s_[i_] != '"') return false;
    ++i_;
    // Unescaped bytes are appended one stretch at a time rather than byte by byte; the stretch
    // restarts after each escape.
    std::size_t run = i_;  // start of the raw bytes not yet copied
    while (i_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        if (out) out->append(s_.substr(run, i_ - run));
        ++i_;
        return true;
      }
      // Raw control bytes below 0x20 must be escaped in JSON, so a literal newline inside a string
      // fails.
      if (c < 0x20) return false;
      if (c != '\\') {
        ++i_;
        continue;
      }
      if (out) out->append(s_.substr(run, i_ - run));
      if (++i_ >= s_.size()) return false;
      const char e = s_[i_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          if (out) out->push_back(e);
          break;
        case 'b':
          if (out) out->push_back('\b');
          break;
        case 'f':
          if (out) out->push_back('\f');
          break;
        case 'n':
          if (out) out->push_back('\n');
          break;
        case 'r':
          if (out) out->push_back('\r');
          break;
        case 't':
          if (out) out->push_back('\t');
          break;
        case 'u':
          if (!unicode_escape(out)) return false;
          break;
        default:
          return false;
      }
      run = i_;
    }
    return false;
  }

  // Unsigned integer without sign, fraction or exponent, at most kMaxMessageId.
  bool integer(std::uint64_t& value) {
    skip_ws();
    const std::size_t start = i_;
    value = 0;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
      // The limit check after each digit keeps value below 2^53 before the next multiply, so value
      // * 10 + 9 cannot overflow 64 bits; "9007199254740992" fails on its last digit.
      value = value * 10 + static_cast<std::uint64_t>(s_[i_] - '0');
      if (value > kMaxMessageId) return false;
      ++i_;
    }
    // No digits (a leading '-' or quote) fails, as does a leading zero followed by more digits:
    // "0" passes, "01" fails.
    if (i_ == start || (s_[start] == '0' && i_ - start > 1)) return false;
    // A fraction or exponent right after the digits fails, so "1.0" and "1e2" are not read as 1.
    return i_ >= s_.size() || (s_[i_] != '.' && s_[i_] != 'e' && s_[i_] != 'E');
  }

  // Any JSON value, validated and skipped. Nesting is tracked with a counter and
  // a bit stack instead of recursion, so depth costs no native stack.
  bool value() {
    // Bit d tells whether the container opened at depth d is an object; with kMaxJsonDepth at 32
    // every shift stays within 64 bits.
    std::uint64_t in_object = 0;  // bit d: level d is an object
    std::size_t depth = 0;
    for (;;) {
      // Expect one value.
      skip_ws();
      if (i_ >= s_.size()) return false;
      const char c = s_[i_];
      if (c == '{' || c == '[') {
        // 32 nested containers pass; opening a 33rd fails.
        if (depth == kMaxJsonDepth) return false;
        ++i_;
        const bool object = c == '{';
        // The bit is cleared for arrays because the slot may still hold a bit left by an earlier
        // object at the same depth.
        in_object = object ? in_object | (std::uint64_t{1} << depth)
                           : in_object & ~(std::uint64_t{1} << depth);
        ++depth;
        // An empty container closes at once and counts as a finished value; otherwise an object
        // reads its first key and colon here, and the loop returns to expect a value.
        if (eat(object ? '}' : ']')) {
          --depth;
        } else {
          if (object && !(string(nullptr) && eat(':'))) return false;
          continue;
        }
      } else if (!scalar()) {
        return false;
      }
      // After a value: close containers or move to the next element.
      for (;;) {
        if (depth == 0) return true;
        const bool object = (in_object >> (depth - 1)) & 1;
        if (eat(',')) {
          // In an object a comma must be followed by a key and colon, so {"a":1,} fails here; in
          // an array, "[1,]" fails on the missing value.
          if (object && !(string(nullptr) && eat(':'))) return false;
          break;
        }
        if (!eat(object ? '}' : ']')) return false;
        --depth;
      }
    }
  }

 private:
  bool scalar() {
    const char c = s_[i_];
    if (c == '"') return string(nullptr);
    if (c == 't') return literal("true");
    if (c == 'f') return literal("false");
    if (c == 'n') return literal("null");
    return number();
  }
  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }
  bool digits() {
    const std::size_t start = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > start;
  }
  // JSON number grammar: a '.' or exponent needs digits after it, so "1." and ".5" fail; "01"
  // stops after the 0 and leaves "1" for the caller to reject.
  bool number() {
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    if (i_ < s_.size() && s_[i_] == '0') {
      ++i_;
    } else if (!digits()) {
      return false;
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (!digits()) return false;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digits()) return false;
    }
    return true;
  }
  bool hex4(unsigned& unit) {
    if (s_.size() - i_ < 4) return false;
    unit = 0;
    for (int k = 0; k < 4; ++k) {
      const int digit = hex_value(s_[i_++]);
      if (digit < 0) return false;
      unit = unit << 4 | static_cast<unsigned>(digit);
    }
    return true;
  }
  bool unicode_escape(std::string* out) {
    unsigned cp = 0;
    if (!hex4(cp)) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(i_, 2) == "\\u") {
      const std::size_t save = i_;
      i_ += 2;
      unsigned low = 0;
      if (!hex4(low)) return false;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      } else {
        // The cursor rewinds so that escape is read on its own on the next pass.
        i_ = save;  // a lone high surrogate followed by another escape
      }
    }
    // When only validating, lone surrogates pass; when decoding, they have no UTF-8 form and fail.
    if (!out) return true;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    // UTF-8 by code point range: 0xE9 gives C3 A9, 0x1F600 gives F0 9F 98 80.
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

bool is_key_text(std::string_view key) {
  if (key.size() != 32) return false;
  for (const char c : key) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

ParsedMessage parse_bridge_message(std::string_view raw) {
  // Past the limit only the beginning is read: enough for a key and an id, never
  // enough for a complete call.
  const bool oversized = raw.size() > kMaxMessageBytes;
  // Even a huge input is read only up to the limit; being oversized always ends in a fault, but a
  // key and id inside the prefix still make it Refusable.
  const std::string_view text = raw.substr(0, kMaxMessageBytes);
  Parser p(text);
  ParsedMessage parsed;
  BridgeMessage& msg = parsed.message;
  bool have_key = false, have_id = false, have_args = false;
  // Only whether both key and id were read before this fault decides the status; whatever members
  // were filled stay as they are.
  const auto fault = [&] {
    parsed.status = have_key && have_id ? MessageStatus::Refusable : MessageStatus::Unreadable;
    return parsed;
  };
  if (!p.eat('{')) return fault();
  // Exactly four members are read; a fifth, even a valid one, finds ',' where '}' is required and
  // faults after the loop.
  for (int member = 0; member < 4; ++member) {
    if (member > 0 && !p.eat(',')) return fault();
    std::string name;
    if (!p.string(&name) || !p.eat(':')) return fault();
    if (name == "key" && !have_key) {
      if (!p.string(&msg.key) || !is_key_text(msg.key)) return fault();
      have_key = true;
    } else if (name == "id" && !have_id) {
      if (!p.integer(msg.id)) return fault();
      have_id = true;
    } else if (name == "cmd" && !parsed.cmd_read) {
      if (!p.string(&msg.cmd) || msg.cmd.size() > kMaxCommandBytes || !is_valid_utf8(msg.cmd)) {
        // Cleared so that a Refusable result never carries a partly decoded or overlong name;
        // cmd_read stays false.
        msg.cmd.clear();
        return fault();
      }
      parsed.cmd_read = true;
    } else if (name == "args" && !have_args) {
      have_args = true;
      // Whitespace is skipped first so args holds the value text alone; it points into raw, which
      // must outlive the message.
      p.skip_ws();
      const std::size_t start = p.pos();
      if (!p.value()) return fault();
      msg.args = p.slice(start, p.pos());
    } else {
      return fault();  // unknown or repeated member
    }
  }
  // Only whitespace may follow the '}'. The UTF-8 check comes last, so bad bytes inside args still
  // leave a Refusable result.
  if (!p.eat('}') || !p.at_end() || oversized || !is_valid_utf8(text)) return fault();
  parsed.status = MessageStatus::Complete;
  return parsed;
}

}  // namespace quorvex
