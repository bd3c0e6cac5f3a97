/*
 * Tests parse_bridge_message on three groups of input: some that must parse Complete, some that
 * fault before both key and id are read and so are Unreadable, and some that fault later and must
 * still yield the key, the id and, where it was reached, the command. A last test checks the size
 * and depth limits at and just past their edges.
 */
#include "bridge/message.h"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";

// Members go in the order key, id, cmd, args; id, cmd and args are pasted verbatim, so cmd is
// passed with its quotes and any piece may be malformed.
std::string message(std::string_view id, std::string_view cmd, std::string_view args) {
  return R"({"key":")" + std::string(kKey) + R"(","id":)" + std::string(id) + R"(,"cmd":)" +
         std::string(cmd) + R"(,"args":)" + std::string(args) + "}";
}

// The message of a complete parse, or nullopt.
std::optional<BridgeMessage> complete(std::string_view raw) {
  // Also checks that a Complete result always reports cmd_read.
  ParsedMessage parsed = parse_bridge_message(raw);
  if (parsed.status != MessageStatus::Complete) return std::nullopt;
  EXPECT_TRUE(parsed.cmd_read);
  return parsed.message;
}

TEST(ParseBridgeMessageTest, AcceptsWellFormedCalls) {
  auto m = complete(message("7", R"("setup_state")", "null"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->key, kKey);
  EXPECT_EQ(m->id, 7u);
  EXPECT_EQ(m->cmd, "setup_state");
  EXPECT_EQ(m->args, "null");

  // Members in reverse order, whitespace around tokens and after the object, and args holding
  // nested containers, an exponent and a lone surrogate, which passes because args is only
  // validated, not decoded.
  const std::string reordered =
      " {\"args\" : {\"a\":[1,-2.5e3,true,false,null,\"\\u00e9\\ud800\"],\"b\":{}} ,\n"
      "\"cmd\":\"plugin:window|minimize\",\"id\":9007199254740991,\"key\":\"" +
      std::string(kKey) + "\"}\t";
  m = complete(reordered);  // args points into `reordered`
  ASSERT_TRUE(m);
  // 9007199254740991 equals kMaxMessageId, the largest id accepted.
  EXPECT_EQ(m->id, 9007199254740991u);
  EXPECT_EQ(m->cmd, "plugin:window|minimize");
  EXPECT_EQ(m->args, R"({"a":[1,-2.5e3,true,false,null,"\u00e9\ud800"],"b":{}})");

  m = complete(message("0", R"("a\u00e9\ud83d\ude00\"\\\/")", "[]"));
  ASSERT_TRUE(m);
  // The escapes decode to é as C3 A9, the pair to F0 9F 98 80, then quote, backslash and slash.
  EXPECT_EQ(m->cmd, "a\xC3\xA9\xF0\x9F\x98\x80\"\\/");
}

TEST(ParseBridgeMessageTest, WithoutKeyAndIdFirstNothingIsReadable) {
  const std::string k = R"("key":")" + std::string(kKey) + "\"";
  // Each case faults while key or id is still missing: the 33-deep args and the lone-surrogate
  // command come before the id, the duplicate key faults with the id unread, and the last case
  // pads with spaces so truncation cuts the text before "id".
  const std::string cases[] = {
      "",
      "null",
      "[]",
      "{}",
      // a fault before the id, or before the key
      "{" + k + R"(,"cmd":"x","args":null})",
      "{" + k + R"(,"cmd":"\ud800","id":1,"args":null})",
      R"({"id":1,"cmd":"x","args":null})",
      R"({"cmd":"x","args":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]],"id":1,)" +
          k + "}",
      R"({"cmd":"\ud800","id":1,)" + k + R"(,"args":null})",
      "{" + k + "," + k + R"(,"id":1,"cmd":"x","args":null})",
      // key: wrong length, upper case, not hex, not a string
      R"({"key":"0123","id":1,"cmd":"x","args":null})",
      R"({"key":"0123456789ABCDEF0123456789abcdef","id":1,"cmd":"x","args":null})",
      R"({"key":"0123456789abcdeg0123456789abcdef","id":1,"cmd":"x","args":null})",
      R"({"key":1,"id":1,"cmd":"x","args":null})",
      // id: not a non-negative safe integer
      message("-1", R"("x")", "null"),
      message("1.0", R"("x")", "null"),
      message("1e2", R"("x")", "null"),
      message("01", R"("x")", "null"),
      message("9007199254740992", R"("x")", "null"),
      message("99999999999999999999999", R"("x")", "null"),
      message(R"("1")", R"("x")", "null"),
      // more than the limit before the id
      "{" + k + "," + std::string(kMaxMessageBytes, ' ') + R"("id":1,"cmd":"x","args":null})",
  };
  for (const std::string& raw : cases) {
    EXPECT_EQ(parse_bridge_message(raw).status, MessageStatus::Unreadable) << raw;
  }
}

TEST(ParseBridgeMessageTest, AFaultAfterKeyAndIdLeavesThemToAnswer) {
  struct Case {
    std::string raw;
    // nullopt where no well-formed name was read.
    std::optional<std::string_view> cmd;  // the name read before the fault
  };
  const std::string key_and_id = R"({"key":")" + std::string(kKey) + R"(","id":1)";
  // Every case writes a valid key and id first. The depth case opens kMaxJsonDepth + 1 arrays, one
  // more than allowed.
  const Case cases[] = {
      {message("1", R"("x")", "null") + "x", "x"},
      {message("1", R"("x")", "null") + "{}", "x"},
      // members: missing, duplicated, unknown
      {key_and_id + R"(,"cmd":"x"})", "x"},
      {key_and_id + "}", std::nullopt},
      {message("1", R"("x")", "null,\"args\":null"), "x"},
      {message("1", R"("x")", "null,\"extra\":1"), "x"},
      {message("1", R"("x")", "null,"), "x"},
      {message("1", R"("x","cmd":"y")", "null"), "x"},
      // cmd: not a string, lone surrogate, too long, not UTF-8
      {message("1", "null", "null"), std::nullopt},
      {message("1", R"("\ud800")", "null"), std::nullopt},
      {message("1", R"("\udc00x")", "null"), std::nullopt},
      {message("1", "\"" + std::string(kMaxCommandBytes + 1, 'a') + "\"", "null"), std::nullopt},
      {message("1", "\"\xC3\"", "null"), std::nullopt},
      // string and value syntax
      {message("1", "\"a\nb\"", "null"), std::nullopt},
      {message("1", R"("\x")", "null"), std::nullopt},
      {message("1", R"("\u12")", "null"), std::nullopt},
      {message("1", R"("x)", "null"), "x,"},  // the name ends at the next quote
      {message("1", R"("x")", "[1,]"), "x"},
      {message("1", R"("x")", "[1 2]"), "x"},
      {message("1", R"("x")", R"({"a"})"), "x"},
      {message("1", R"("x")", R"({"a":1,})"), "x"},
      {message("1", R"("x")", "{1:2}"), "x"},
      {message("1", R"("x")", "tru"), "x"},
      {message("1", R"("x")", "-"), "x"},
      {message("1", R"("x")", "1."), "x"},
      {message("1", R"("x")", ".5"), "x"},
      {message("1", R"("x")", "+1"), "x"},
      {message("1", R"("x")", "NaN"), "x"},
      {message("1", R"("x")",
               "[" + std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth + 1, ']')),
       "x"},
      // not UTF-8 in the arguments
      {message("1", R"("x")", "\"\xFF\""), "x"},
  };
  for (const Case& c : cases) {
    const ParsedMessage parsed = parse_bridge_message(c.raw);
    EXPECT_EQ(parsed.status, MessageStatus::Refusable) << c.raw;
    EXPECT_EQ(parsed.message.key, kKey) << c.raw;
    EXPECT_EQ(parsed.message.id, 1u) << c.raw;
    // cmd_read must match whether a name is expected, so a rejected name never appears in the
    // result.
    EXPECT_EQ(parsed.cmd_read, c.cmd.has_value()) << c.raw;
    if (c.cmd) {
      EXPECT_EQ(parsed.message.cmd, *c.cmd) << c.raw;
    }
  }
}

TEST(ParseBridgeMessageTest, BoundsSizeAndDepth) {
  // Exactly kMaxJsonDepth nested arrays is the deepest accepted.
  const std::string deepest = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  EXPECT_TRUE(complete(message("1", R"("x")", deepest)));

  const std::string base = message("1", R"("x")", R"("")");
  // base's args is "", and fits goes between those quotes, so the message is exactly
  // kMaxMessageBytes long and still Complete.
  const std::string fits(kMaxMessageBytes - base.size(), 'a');
  EXPECT_TRUE(complete(message("1", R"("x")", "\"" + fits + "\"")));
  // One byte over, or a megabyte over: refused by id, read no further than the limit.
  for (std::size_t over : {std::size_t{1}, std::size_t{1} << 20}) {
    // Truncation ends inside the args string, so the fault comes after key, id and cmd were read.
    const ParsedMessage parsed =
        parse_bridge_message(message("1", R"("x")", "\"" + fits + std::string(over, 'a') + "\""));
    EXPECT_EQ(parsed.status, MessageStatus::Refusable);
    EXPECT_EQ(parsed.message.id, 1u);
    EXPECT_EQ(parsed.message.cmd, "x");
  }
}

}  // namespace
}  // namespace quorvex
