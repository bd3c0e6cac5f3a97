// Prints a page bridge script, so that the script test runs exactly the text the
// shells inject.
//   quorvex_bridge_script_dump <32 hex key> <own origin> webkit|webkit-page|webview2
// "webkit": the keyed half for WebKit's bridge world; "webkit-page": the page world's.
#include <cstdio>
#include <string>
#include <string_view>

#include "bridge/bridge.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const quorvex::BridgeKey key{argv[1]};
  const std::string_view origin = argv[2];
  const std::string_view which = argv[3];
  std::string script;
  if (which == "webkit") {
    script = bridge_init_script(key, quorvex::BridgeTransport::WebKitMessageWithReply, origin);
  } else if (which == "webkit-page") {
    script = quorvex::bridge_page_script(origin);
  } else if (which == "webview2") {
    script = bridge_init_script(key, quorvex::BridgeTransport::WebView2Message, origin);
  } else {
    return 2;
  }
  return std::fwrite(script.data(), 1, script.size(), stdout) == script.size() ? 0 : 1;
}
