// The host bridge between page script and the program.
//
// Page side: window.__QUORVEX_IPC__.invoke(command, args) in documents of the own
// origin, and nothing at all in any other document. Each call carries the per-run
// bridge key, which page script must never be able to read:
// - WebKitGTK puts the key and the message handler into a script world of their own
//   (kBridgeWorldName), which neither page script nor frames can reach; the page's
//   invoke (bridge_page_script) hands its calls over through DOM events, and the
//   bridge's world adds the key (bridge_init_script).
// - WebView2 has no such world: one script defines invoke and holds the key in its
//   closure, out of page script's reach as long as nothing it calls can be replaced.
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
// WebKitGTK: the script world of the keyed script and of the message handler.
inline constexpr std::string_view kBridgeWorldName = "quorvex-bridge";

// A fresh key from Os::random_bytes (16 bytes); the error when the system's random
// source fails (the shell must not open the page without a key).
Result<BridgeKey> make_bridge_key(Os& os);

// The document-start script that carries `key` over `transport`. It acts only in a
// document whose origin is `own_origin` (e.g. "https://quorvex.localhost", no trailing
// slash) and defines nothing anywhere else.
// - WebView2Message: all of the page side, run in the page's world.
// - WebKitMessageWithReply: the keyed half, run in kBridgeWorldName next to the
//   handler: it takes the calls that bridge_page_script() sends in the same document,
//   posts them with the key and sends back the replies.
std::string bridge_init_script(const BridgeKey& key, BridgeTransport transport,
                               std::string_view own_origin);

// WebKitMessageWithReply only: the page world's half, without key, acting only in
// documents of `own_origin`: defines window.__QUORVEX_IPC__.invoke over DOM events to
// the keyed half.
std::string bridge_page_script(std::string_view own_origin);

// What the shell knows about the sender; never taken from the message body.
struct BridgeSender {
  std::string_view url;  // the web view's own report of the page URL
  std::string_view window_label;
  std::string_view webview_label;
};

// Parses, authenticates, checks and dispatches one message (UI thread). Returns the
// reply text to hand back to the page, or nullopt when the message must be dropped
// without an answer: no well-formed key and id before its first fault, or the wrong
// key. Once the right key and an id are read every call is answered; one that is
// malformed after them is refused like a command the access list does not grant, with
// "Command <name> not allowed by ACL", or "Command not allowed by ACL" when its name
// could not be read (not a string, a lone surrogate, longer than kMaxCommandBytes).
std::optional<std::string> handle_bridge_message(std::string_view raw, const BridgeSender& sender,
                                                 const BridgeKey& key, std::string_view own_origin,
                                                 AppHandle app);

}  // namespace quorvex
