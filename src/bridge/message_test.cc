#include "bridge/message.h"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";

std::string message(std::string_view id, std::string_view cmd, std::string_view args) {
  return R"({"key":")" + std::string(kKey) + R"(","id":)" + std::string(id) + R"(,"cmd":)" +
         std::string(cmd) + R"(,"args":)" + std::string(args) + "}";
}

TEST(ParseBridgeMessageTest, AcceptsWellFormedCalls) {
  auto m = parse_bridge_message(message("7", R"("setup_state")", "null"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->key, kKey);
  EXPECT_EQ(m->id, 7u);
  EXPECT_EQ(m->cmd, "setup_state");
  EXPECT_EQ(m->args, "null");

  const std::string reordered =
      " {\"args\" : {\"a\":[1,-2.5e3,true,false,null,\"\\u00e9\\ud800\"],\"b\":{}} ,\n"
      "\"cmd\":\"plugin:window|minimize\",\"id\":9007199254740991,\"key\":\"" +
      std::string(kKey) + "\"}\t";
  m = parse_bridge_message(reordered);  // args points into `reordered`
  ASSERT_TRUE(m);
  EXPECT_EQ(m->id, 9007199254740991u);
  EXPECT_EQ(m->cmd, "plugin:window|minimize");
  EXPECT_EQ(m->args, R"({"a":[1,-2.5e3,true,false,null,"\u00e9\ud800"],"b":{}})");

  m = parse_bridge_message(message("0", R"("a\u00e9\ud83d\ude00\"\\\/")", "[]"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->cmd, "a\xC3\xA9\xF0\x9F\x98\x80\"\\/");
}

TEST(ParseBridgeMessageTest, DropsEverythingElse) {
  const std::string k = R"("key":")" + std::string(kKey) + "\"";
  const std::string cases[] = {
      "",
      "null",
      "[]",
      "{}",
      message("1", R"("x")", "null") + "x",
      message("1", R"("x")", "null") + "{}",
      // members: missing, duplicated, unknown
      "{" + k + R"(,"id":1,"cmd":"x"})",
      "{" + k + R"(,"id":1,"cmd":"x","args":null,"args":null})",
      "{" + k + R"(,"id":1,"id":1,"cmd":"x","args":null})",
      "{" + k + R"(,"id":1,"cmd":"x","args":null,"extra":1})",
      "{" + k + R"(,"id":1,"cmd":"x","window":"main"})",
      "{" + k + R"(,"id":1,"cmd":"x","args":null,})",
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
      // cmd: not a string, lone surrogate, too long
      message("1", "null", "null"),
      message("1", R"("\ud800")", "null"),
      message("1", R"("\udc00x")", "null"),
      message("1", "\"" + std::string(kMaxCommandBytes + 1, 'a') + "\"", "null"),
      // string and value syntax
      message("1", "\"a\nb\"", "null"),
      message("1", R"("\x")", "null"),
      message("1", R"("\u12")", "null"),
      message("1", R"("x)", "null"),
      message("1", R"("x")", "[1,]"),
      message("1", R"("x")", "[1 2]"),
      message("1", R"("x")", R"({"a"})"),
      message("1", R"("x")", R"({"a":1,})"),
      message("1", R"("x")", "{1:2}"),
      message("1", R"("x")", "tru"),
      message("1", R"("x")", "-"),
      message("1", R"("x")", "1."),
      message("1", R"("x")", ".5"),
      message("1", R"("x")", "+1"),
      message("1", R"("x")", "NaN"),
      message("1", R"("x")",
              "[" + std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth + 1, ']')),
      // not UTF-8
      message("1", "\"\xC3\"", "null"),
      message("1", R"("x")", "\"\xFF\""),
  };
  for (const std::string& raw : cases) EXPECT_FALSE(parse_bridge_message(raw)) << raw;
}

TEST(ParseBridgeMessageTest, BoundsSizeAndDepth) {
  const std::string deepest = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  EXPECT_TRUE(parse_bridge_message(message("1", R"("x")", deepest)));

  const std::string base = message("1", R"("x")", R"("")");
  const std::string fits(kMaxMessageBytes - base.size(), 'a');
  EXPECT_TRUE(parse_bridge_message(message("1", R"("x")", "\"" + fits + "\"")));
  EXPECT_FALSE(parse_bridge_message(message("1", R"("x")", "\"" + fits + "a\"")));
}

}  // namespace
}  // namespace quorvex
