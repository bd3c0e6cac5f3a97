/*
 * Drives handle_bridge_message with a fixed key and origin against a FakeApp over FakeOs. Allowed
 * calls get a result envelope, refused or malformed calls that carry the key get an error envelope
 * under their id, and calls without the right key or an id get no answer. After refusals and drops
 * the tests check that no UI task or thread was started. The other tests check make_bridge_key
 * against a random source that fills or fails, and search the three generated scripts as text.
 */
#include "bridge/bridge.h"

#include <gtest/gtest.h>

#include "bridge/message.h"
#include "core/testing/fake_os.h"

namespace quorvex {
namespace {

using testing::FakeApp;
using testing::FakeOs;

constexpr std::string_view kOrigin = "https://quorvex.localhost";
// 32 hex digits, the length handle_bridge_message requires before it compares keys.
const BridgeKey kKey{"00112233445566778899aabbccddeeff"};

// The key and cmd are pasted between quotes without JSON escaping, so names that need escaping are
// written out by hand.
std::string call(std::string_view key, std::string_view cmd, int id = 1) {
  return R"({"key":")" + std::string(key) + R"(","id":)" + std::to_string(id) + R"(,"cmd":")" +
         std::string(cmd) + R"(","args":{"ignored":[1,2]}})";
}

class BridgeTest : public ::testing::Test {
 protected:
  FakeOs os_;
  quorvex::Setup setup_{NativeString(QV_NATIVE("work"))};
  FakeApp app_{os_, setup_};

  // One label serves as both the window and the web view label.
  std::optional<std::string> handle(std::string_view raw, std::string_view url,
                                    std::string_view window = "main") {
    return handle_bridge_message(raw, BridgeSender{url, window, window}, kKey, kOrigin,
                                 AppHandle(app_));
  }
};

// setup_state reports the progress set just before, so Installing at 42 comes back as phase
// "installing", percent 42; setup_close has a null result.
TEST_F(BridgeTest, AnAllowedCallIsAnsweredWithItsResult) {
  setup_.set_progress(Phase::Installing, 42);
  EXPECT_EQ(handle(call(kKey.hex, "setup_state", 17), "https://quorvex.localhost/setup.html"),
            R"({"id":17,"ok":true,"result":{"phase":"installing","percent":42}})");
  EXPECT_EQ(handle(call(kKey.hex, "setup_close", 18), "https://quorvex.localhost/setup.html"),
            R"({"id":18,"ok":true,"result":null})");
}

// The cases are refused for different reasons: a window other than "main", a look-alike or foreign
// origin, an empty URL, or a command not granted. Each reply carries the caller's id 5.
TEST_F(BridgeTest, RefusedCallsGetTheAccessListText) {
  struct Case {
    std::string_view cmd;
    std::string_view url;
    std::string_view window;
  };
  const Case cases[] = {
      {"setup_state", "https://quorvex.localhost/setup.html", "other"},
      {"setup_state", "https://quorvex.localhost.evil.test/setup.html", "main"},
      {"setup_state", "https://evil.test/", "main"},
      {"setup_state", "", "main"},
      {"plugin:window|minimize", "https://quorvex.localhost/setup.html", "main"},
      {"launch_app", "https://quorvex.localhost/setup.html", "main"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + " " + std::string(c.url) + " " + std::string(c.window));
    EXPECT_EQ(handle(call(kKey.hex, c.cmd, 5), c.url, c.window),
              R"({"id":5,"ok":false,"error":"Command )" + std::string(c.cmd) +
                  R"( not allowed by ACL"})");
  }
  // The name is quoted back exactly as sent, escaped for JSON.
  EXPECT_EQ(handle(R"({"key":")" + kKey.hex + R"(","id":6,"cmd":"a\"b\u0001","args":null})",
                   "https://quorvex.localhost/"),
            R"({"id":6,"ok":false,"error":"Command a\"b\u0001 not allowed by ACL"})");
  // A refusal never reaches dispatch: no UI task is queued and no thread is started.
  EXPECT_TRUE(app_.ui_tasks.empty());
  EXPECT_TRUE(os_.threads.empty());
}

// Each case lacks the right key or an id before its first fault: a key one digit off, a wrong key
// with a bad name, no key, no id, a missing opening brace, or empty text.
TEST_F(BridgeTest, CallsWithoutTheRightKeyAndAnIdAreDropped) {
  const std::string cases[] = {
      call("00112233445566778899aabbccddeefe", "setup_close"),
      call("ffffffffffffffffffffffffffffffff", "setup_close"),
      R"({"key":"ffffffffffffffffffffffffffffffff","id":1,"cmd":"\ud800","args":null})",
      R"({"id":1,"cmd":"setup_close","args":null})",
      R"({"key":")" + kKey.hex + R"(","cmd":"setup_close","args":null})",
      call(kKey.hex, "setup_close").substr(1),
      "",
  };
  for (const std::string& raw : cases) {
    EXPECT_EQ(handle(raw, "https://quorvex.localhost/setup.html"), std::nullopt) << raw;
  }
  EXPECT_TRUE(app_.ui_tasks.empty());
  // A shell that has no key yet accepts nothing.
  EXPECT_EQ(
      handle_bridge_message(call("", "setup_state"), {"https://quorvex.localhost/", "main", "main"},
                            BridgeKey{}, kOrigin, AppHandle(app_)),
      std::nullopt);
}

// With the key and id 9 read first, later faults are still answered. Deep args, oversize args, a
// duplicate "args" or missing args are refused by name; an unreadable name is refused without one.
TEST_F(BridgeTest, MalformedCallsWithTheKeyAreRefusedByTheirId) {
  const std::string head = R"({"key":")" + kKey.hex + R"(","id":9,"cmd":)";
  // One level past the limit.
  const std::string deep =
      std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']');
  // This string alone already has kMaxMessageBytes, so the whole message exceeds the limit.
  const std::string large(kMaxMessageBytes, 'a');
  struct Case {
    std::string raw;
    std::string_view error;
  };
  const Case cases[] = {
      {head + R"("setup_close","args":)" + deep + "}", "Command setup_close not allowed by ACL"},
      {head + R"("setup_close","args":")" + large + "\"}",
       "Command setup_close not allowed by ACL"},
      {head + R"("setup_close","args":null,"args":null})",
       "Command setup_close not allowed by ACL"},
      {head + R"("setup_close"})", "Command setup_close not allowed by ACL"},
      // Names that cannot be quoted back.
      {head + R"("\ud800","args":null})", "Command not allowed by ACL"},
      {head + "\"" + std::string(kMaxCommandBytes + 1, 's') + R"(","args":null})",
       "Command not allowed by ACL"},
      {head + R"(null,"args":null})", "Command not allowed by ACL"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(handle(c.raw, "https://quorvex.localhost/setup.html"),
              R"({"id":9,"ok":false,"error":")" + std::string(c.error) + R"("})")
        << c.raw.substr(0, 200);
  }
  // Nothing ran: not even setup_close, which the access list grants.
  EXPECT_TRUE(app_.ui_tasks.empty());
  EXPECT_TRUE(os_.threads.empty());
}

// Always fails with OsError{5}, which make_bridge_key must pass on in place of a key.
class FailingRandomOs : public FakeOs {
 public:
  Result<void> random_bytes(std::span<std::byte>) override { return OsError{5}; }
};

TEST(BridgeKeyTest, IsThirtyTwoHexDigitsFromTheRandomSource) {
  FakeOs os;  // fills with 0x42
  const Result<BridgeKey> key = make_bridge_key(os);
  ASSERT_TRUE(key);
  std::string expected;
  // Each 0x42 byte becomes "42", so 16 bytes give 32 digits.
  for (int i = 0; i < 16; ++i) expected += "42";
  EXPECT_EQ(key->hex, expected);
  FailingRandomOs failing;
  const Result<BridgeKey> none = make_bridge_key(failing);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), OsError{5});
}

// All three scripts carry the same guard, with the origin written as a JSON string. The key
// appears quoted only in the two keyed scripts, only the page-side scripts define a locked invoke,
// and each script names only its own transport's objects.
TEST(BridgeInitScriptTest, KeyOnlyInTheKeyedScriptsEachGuardedByTheOrigin) {
  const std::string webkit =
      bridge_init_script(kKey, BridgeTransport::WebKitMessageWithReply, kOrigin);
  const std::string webview2 = bridge_init_script(kKey, BridgeTransport::WebView2Message, kOrigin);
  const std::string page = bridge_page_script(kOrigin);
  const std::string guard =
      R"(if (location.protocol + '//' + location.host !== "https://quorvex.localhost") return;)";
  for (const std::string& s : {webkit, webview2, page}) {
    EXPECT_NE(s.find(guard), std::string::npos) << s;
  }
  EXPECT_NE(webkit.find("'" + kKey.hex + "'"), std::string::npos);
  EXPECT_NE(webview2.find("'" + kKey.hex + "'"), std::string::npos);
  EXPECT_EQ(page.find(kKey.hex), std::string::npos);
  // invoke is the page's; the keyed half in WebKit's bridge world defines nothing.
  for (const std::string& s : {webview2, page}) {
    EXPECT_NE(s.find("Object.defineProperty(window, '__QUORVEX_IPC__'"), std::string::npos);
    EXPECT_NE(s.find("writable: false, configurable: false"), std::string::npos);
  }
  EXPECT_EQ(webkit.find("__QUORVEX_IPC__"), std::string::npos);
  EXPECT_NE(webkit.find("window.webkit.messageHandlers.quorvex;"), std::string::npos);
  EXPECT_EQ(webkit.find("chrome.webview"), std::string::npos);
  EXPECT_NE(webview2.find("window.chrome.webview;"), std::string::npos);
  EXPECT_EQ(webview2.find("webkit"), std::string::npos);
  EXPECT_EQ(page.find("messageHandlers"), std::string::npos);
  EXPECT_EQ(page.find("chrome.webview"), std::string::npos);
}

}  // namespace
}  // namespace quorvex
