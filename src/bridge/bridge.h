// The host bridge between page script and the program.
//
// Page side: one script, placed by the shell in every top-level document before page
// scripts run, defines window.__QUORVEX_IPC__.invoke(command, args) and nothing else.
// Each call carries the per-run bridge key, which appears only in that script.
//
// Host side: the shell hands every raw message, together with what the web view
// itself reports about the sender (URL) and the labels it knows, to
// handle_bridge_message(), and carries the reply text back to the page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/application.h"

namespace quorvex {

// 128 bits from the system's random source as 32 lower-case hex digits.
struct BridgeKey {
  std::string hex;
};

// How the page reaches the host; the reply envelope is the same for both.
enum class BridgeTransport {
  // WebKitGTK: window.webkit.messageHandlers.<name>.postMessage(text) returns a
  // promise of the host's reply text.
  WebKitMessageWithReply,
  // WebView2: window.chrome.webview.postMessage(text); replies arrive as message
  // events carrying the reply text.
  WebView2Message,
};

inline constexpr std::string_view kBridgeHandlerName = "quorvex";

// A fresh key from Os::random_bytes (16 bytes); the error when the system's random
// source fails (the shell must not open the page without a key).
Result<BridgeKey> make_bridge_key(Os& os);

// The document-start script for `key` over `transport`.
std::string bridge_init_script(const BridgeKey& key, BridgeTransport transport);

// What the shell knows about the sender; never taken from the message body.
struct BridgeSender {
  std::string_view url;  // the web view's own report of the page URL
  std::string_view window_label;
  std::string_view webview_label;
};

// Parses, authenticates, checks and dispatches one message (UI thread). Returns the
// reply text to hand back to the page, or nullopt when the message must be dropped
// without an answer (malformed, oversized, missing or wrong key).
std::optional<std::string> handle_bridge_message(std::string_view raw, const BridgeSender& sender,
                                                 const BridgeKey& key, std::string_view own_origin,
                                                 AppHandle app);

}  // namespace quorvex
