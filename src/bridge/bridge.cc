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

// Shared part of the page script. `post(text, id)` is defined per transport before
// it. JSON and the Map live in the closure so that a page replacing the globals
// later cannot read or forge the bridge's traffic.
constexpr std::string_view kScriptHead = R"JS((function () {
  'use strict';
  var key = ')JS";

constexpr std::string_view kScriptCommon = R"JS(';
  var parse = JSON.parse, stringify = JSON.stringify;
  var pending = new Map();
  var nextId = 1;
  function settle(text) {
    var reply;
    try { reply = parse(text); } catch (e) { return; }
    if (reply === null || typeof reply !== 'object' || !pending.has(reply.id)) return;
    var call = pending.get(reply.id);
    pending.delete(reply.id);
    if (reply.ok === true) call.resolve(reply.result);
    else call.reject(new Error(String(reply.error)));
  }
)JS";

// WebKitGTK: the handler's promise resolves with the reply text. A dropped message
// gets no reply; its call simply stays pending.
constexpr std::string_view kWebKitTransport =
    R"JS(  var handler = window.webkit.messageHandlers.)JS";
constexpr std::string_view kWebKitTransportTail = R"JS(;
  function post(text) {
    handler.postMessage(text).then(function (reply) {
      if (typeof reply === 'string') settle(reply);
    }, function () {});
  }
)JS";

// WebView2: replies arrive as message events whose data is the reply text.
constexpr std::string_view kWebView2Transport = R"JS(  var webview = window.chrome.webview;
  webview.addEventListener('message', function (event) {
    if (typeof event.data === 'string') settle(event.data);
  });
  function post(text) { webview.postMessage(text); }
)JS";

constexpr std::string_view kScriptTail = R"JS(  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      var text = stringify({key: key, id: id, cmd: String(command),
                            args: args === undefined ? null : args});
      pending.set(id, {resolve: resolve, reject: reject});
      post(text);
    });
  }
  Object.defineProperty(window, '__QUORVEX_IPC__', {
    value: Object.freeze({invoke: invoke}),
    writable: false, configurable: false, enumerable: false
  });
})();
)JS";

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

std::string bridge_init_script(const BridgeKey& key, BridgeTransport transport) {
  std::string script;
  script.reserve(2048);
  script.append(kScriptHead);
  script.append(key.hex);
  script.append(kScriptCommon);
  switch (transport) {
    case BridgeTransport::WebKitMessageWithReply:
      script.append(kWebKitTransport);
      script.append(kBridgeHandlerName);
      script.append(kWebKitTransportTail);
      break;
    case BridgeTransport::WebView2Message:
      script.append(kWebView2Transport);
      break;
  }
  script.append(kScriptTail);
  return script;
}

std::optional<std::string> handle_bridge_message(std::string_view raw, const BridgeSender& sender,
                                                 const BridgeKey& key, std::string_view own_origin,
                                                 AppHandle app) {
  std::optional<BridgeMessage> message = parse_bridge_message(raw);
  if (!message || key.hex.size() != 32 || !same_key(message->key, key.hex)) return std::nullopt;

  const CallOrigin origin{sender.window_label, sender.webview_label,
                          is_own_origin(sender.url, own_origin)};
  if (!acl_allows(message->cmd, origin)) {
    return error_envelope(message->id, acl_refusal(message->cmd));
  }
  std::optional<CommandReply> reply = dispatch_command(message->cmd, {app, sender.window_label});
  if (!reply) return error_envelope(message->id, "Command " + message->cmd + " not found");
  if (!reply->ok) return error_envelope(message->id, reply->text);
  return ok_envelope(message->id, reply->text);
}

}  // namespace quorvex
