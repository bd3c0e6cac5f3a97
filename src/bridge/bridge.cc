#include "bridge/bridge.h"

#include <array>
#include <cstddef>

#include "base/decimal.h"
#include "bridge/acl.h"
#include "bridge/assets.h"
#include "bridge/commands.h"
#include "bridge/message.h"
#include "bridge/text.h"
#include "os/os.h"

namespace quorvex {
namespace {

// Every script starts with the own-origin guard: in any other document it defines
// nothing. At document start page script has not run yet, so `location` is the
// document's own.
constexpr std::string_view kScriptHead = R"JS((function () {
  'use strict';
  if (location.protocol + '//' + location.host !== )JS";
constexpr std::string_view kGuardTail = R"JS() return;
)JS";

// The page side of invoke. `post(call)` and the routing of reply texts to `settle` are
// defined per transport after it. JSON, the Map and everything else it calls later
// are taken now, so that page script replacing globals afterwards cannot read or
// forge the bridge's traffic.
constexpr std::string_view kPageCommon = R"JS(  var parse = JSON.parse, stringify = JSON.stringify;
  var pending = new Map();
  var has = pending.has.bind(pending), get = pending.get.bind(pending);
  var set = pending.set.bind(pending), remove = pending.delete.bind(pending);
  var nextId = 1;
  function settle(text) {
    var reply;
    try { reply = parse(text); } catch (e) { return; }
    if (reply === null || typeof reply !== 'object' || !has(reply.id)) return;
    var call = get(reply.id);
    remove(reply.id);
    if (reply.ok === true) call.resolve(reply.result);
    else call.reject(new Error(String(reply.error)));
  }
)JS";

// WebView2: replies arrive as message events whose data is the reply text.
constexpr std::string_view kWebView2Transport = R"JS(  var webview = window.chrome.webview;
  var send = webview.postMessage.bind(webview);
  webview.addEventListener('message', function (event) {
    if (typeof event.data === 'string') settle(event.data);
  });
  function post(call) { send('{"key":"' + key + '",' + call.slice(1)); }
)JS";

// WebKitGTK, page world: calls go to the bridge's world as DOM events, and replies
// come back the same way; nothing on this channel carries the key.
constexpr std::string_view kWebKitPageTransport =
    R"JS(  var dispatch = window.dispatchEvent.bind(window), Message = CustomEvent;
  window.addEventListener('quorvex-bridge-reply', function (event) {
    if (typeof event.detail === 'string') settle(event.detail);
  }, true);
  function post(call) { dispatch(new Message('quorvex-bridge-call', {detail: call})); }
)JS";

constexpr std::string_view kPageTail = R"JS(  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      // JSON has no form for undefined, a function or a symbol: such arguments go as
      // null. Arguments it cannot write at all (a cycle, a BigInt) throw here, which
      // rejects the call before anything is sent.
      var written = stringify(args);
      var id = nextId++;
      var call = '{"id":' + id + ',"cmd":' + stringify(String(command)) + ',"args":' +
                 (written === undefined ? 'null' : written) + '}';
      set(id, {resolve: resolve, reject: reject});
      post(call);
    });
  }
  Object.defineProperty(window, '__QUORVEX_IPC__', {
    value: Object.freeze({invoke: invoke}),
    writable: false, configurable: false, enumerable: false
  });
})();
)JS";

// WebKitGTK, the bridge's own world: page script cannot reach this world's objects,
// so nothing here needs guarding against replaced globals. The key goes in front of
// the page's call; the host's parser rejects anything else the page might have put
// there.
constexpr std::string_view kWebKitKeyedTransport =
    R"JS(  var handler = window.webkit.messageHandlers.)JS";
constexpr std::string_view kWebKitKeyedTail = R"JS(;
  window.addEventListener('quorvex-bridge-call', function (event) {
    var call = event.detail;
    if (typeof call !== 'string' || call.charAt(0) !== '{') return;
    handler.postMessage('{"key":"' + key + '",' + call.slice(1)).then(function (reply) {
      if (typeof reply !== 'string') return;
      window.dispatchEvent(new CustomEvent('quorvex-bridge-reply', {detail: reply}));
    }, function () {});
  }, true);
})();
)JS";

void append_guard(std::string& script, std::string_view own_origin) {
  script.append(kScriptHead);
  append_json_string(script, own_origin);  // a JSON string is a JavaScript string
  script.append(kGuardTail);
}

void append_key(std::string& script, const BridgeKey& key) {
  script.append("  var key = '");
  script.append(key.hex);
  script.append("';\n");
}

// Compares in time independent of where the texts differ.
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff = static_cast<unsigned char>(diff | (a[i] ^ b[i]));
  }
  return diff == 0;
}

std::string ok_envelope(std::uint64_t id, std::string_view result) {
  std::string out = R"({"id":)";
  append_decimal(out, id);
  out.append(R"(,"ok":true,"result":)");
  out.append(result);
  out.push_back('}');
  return out;
}

std::string error_envelope(std::uint64_t id, std::string_view error) {
  std::string out = R"({"id":)";
  append_decimal(out, id);
  out.append(R"(,"ok":false,"error":)");
  append_json_string(out, error);
  out.push_back('}');
  return out;
}

}  // namespace

Result<BridgeKey> make_bridge_key(Os& os) {
  std::array<std::byte, 16> bytes{};
  if (Result<void> filled = os.random_bytes(bytes); !filled) return filled.error();
  BridgeKey key;
  key.hex.reserve(32);
  for (const std::byte b : bytes) append_hex_byte(key.hex, std::to_integer<unsigned char>(b));
  return key;
}

std::string bridge_init_script(const BridgeKey& key, BridgeTransport transport,
                               std::string_view own_origin) {
  std::string script;
  script.reserve(2048);
  append_guard(script, own_origin);
  append_key(script, key);
  switch (transport) {
    case BridgeTransport::WebKitMessageWithReply:
      script.append(kWebKitKeyedTransport);
      script.append(kBridgeHandlerName);
      script.append(kWebKitKeyedTail);
      break;
    case BridgeTransport::WebView2Message:
      script.append(kPageCommon);
      script.append(kWebView2Transport);
      script.append(kPageTail);
      break;
  }
  return script;
}

std::string bridge_page_script(std::string_view own_origin) {
  std::string script;
  script.reserve(2048);
  append_guard(script, own_origin);
  script.append(kPageCommon);
  script.append(kWebKitPageTransport);
  script.append(kPageTail);
  return script;
}

std::optional<std::string> handle_bridge_message(std::string_view raw, const BridgeSender& sender,
                                                 const BridgeKey& key, std::string_view own_origin,
                                                 AppHandle app) {
  const ParsedMessage parsed = parse_bridge_message(raw);
  const BridgeMessage& message = parsed.message;
  if (parsed.status == MessageStatus::Unreadable || key.hex.size() != 32 ||
      !same_key(message.key, key.hex)) {
    return std::nullopt;
  }
  if (parsed.status == MessageStatus::Refusable) {
    return error_envelope(
        message.id, parsed.cmd_read ? acl_refusal(message.cmd) : "Command not allowed by ACL");
  }

  const CallOrigin origin{sender.window_label, sender.webview_label,
                          is_own_origin(sender.url, own_origin)};
  if (!acl_allows(message.cmd, origin)) {
    return error_envelope(message.id, acl_refusal(message.cmd));
  }
  std::optional<CommandReply> reply = dispatch_command(message.cmd, {app, sender.window_label});
  if (!reply) return error_envelope(message.id, "Command " + message.cmd + " not found");
  if (!reply->ok) return error_envelope(message.id, reply->text);
  return ok_envelope(message.id, reply->text);
}

}  // namespace quorvex
