#include "bridge/text.h"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

constexpr std::string_view kFffd = "\xEF\xBF\xBD";

TEST(Utf8Test, ReplacesEachMaximalIllFormedSubpart) {
  const std::pair<std::string_view, std::string> cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xFF", std::string(kFffd)},
      {"\xC3", std::string(kFffd)},  // truncated at the end
      {"\xE2\x82"
       "A",
       std::string(kFffd) + "A"},                             // one subpart, then ASCII
      {"\xC0\xAF", std::string(kFffd) + std::string(kFffd)},  // overlong
      {"\xED\xA0\x80", std::string(kFffd) + std::string(kFffd) + std::string(kFffd)},  // surrogate
      {"\xF4\x90\x80\x80", std::string(kFffd) + std::string(kFffd) + std::string(kFffd) +
                               std::string(kFffd)},  // above U+10FFFF
      {"\xF0\x9F\x98", std::string(kFffd)},
      // Past ASCII runs that validation skips a word at a time: a sequence right at a
      // word's end, across a word boundary, and a bad byte after whole words.
      {"0123456\xC3", "0123456" + std::string(kFffd)},
      {"012345\xE2\x82\xAC", "012345\xE2\x82\xAC"},
      {"0123456789abcdef\xFF", "0123456789abcdef" + std::string(kFffd)},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(utf8_lossy(in), out);
    EXPECT_EQ(is_valid_utf8(in), in == out);
  }
}

TEST(PercentDecodeTest, DecodesOnlyCompleteHexPairs) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"mark%2Esvg", "mark.svg"},
      {"%2e%2E", ".."},
      {"%", "%"},
      {"%4", "%4"},
      {"%zz", "%zz"},
      {"a%20b", "a b"},
      {"%%41", "%A"},
      {"%C3%A9", "\xC3\xA9"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

TEST(JsonStringTest, EscapesQuotesBackslashesAndControls) {
  std::string out;
  append_json_string(out, std::string_view("a\"b\\c\n\x01\x7F\xC3\xA9", 10));
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\u0001\x7F\xC3\xA9\"");
}

}  // namespace
}  // namespace quorvex
