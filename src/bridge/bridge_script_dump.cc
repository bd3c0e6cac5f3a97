// Prints the page bridge script for a key and a transport, so that the script test
// runs exactly the text the shells inject.
//   quorvex_bridge_script_dump <32 hex key> webkit|webview2
#include <cstdio>
#include <string>
#include <string_view>

#include "bridge/bridge.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string_view transport = argv[2];
  if (transport != "webkit" && transport != "webview2") return 2;
  const std::string script = quorvex::bridge_init_script(
      quorvex::BridgeKey{argv[1]}, transport == "webkit"
                                       ? quorvex::BridgeTransport::WebKitMessageWithReply
                                       : quorvex::BridgeTransport::WebView2Message);
  return std::fwrite(script.data(), 1, script.size(), stdout) == script.size() ? 0 : 1;
}
