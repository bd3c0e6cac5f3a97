// Decimal text of an unsigned number, in narrow (JSON, bridge replies) or native
// (file names) characters. Written out rather than taken from std::to_chars or
// streams: it is all these callers need, with no locale or table code in the Windows
// executable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvex {

// Appends `value` in decimal digits, without sign or leading zeros.
template <class Char>
void append_decimal(std::basic_string<Char>& out, std::uint64_t value) {
  Char digits[20];  // 2^64 - 1 has 20 digits
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<Char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) out.push_back(digits[--n]);
}

// `value` in decimal digits, held in place: a part of a message that needs no
// allocation. Views of it live as long as the object.
class DecimalText {
 public:
  explicit DecimalText(std::uint64_t value) {
    do {
      digits_[--start_] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
  }
  operator std::string_view() const {  // NOLINT: a part of a message by design
    return {digits_ + start_, sizeof digits_ - start_};
  }

 private:
  char digits_[20];  // 2^64 - 1 has 20 digits
  std::size_t start_ = sizeof digits_;
};

}  // namespace quorvex
