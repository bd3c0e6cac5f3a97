// Size probe for the Windows setup, built only by scripts/bench-windows.sh and never
// shipped. The Win32 window and its web view do not exist yet, so the shipped program
// links neither the bridge nor the Brotli decoder. This stand-in shell reaches all of
// the platform-free window mode instead (the context thread, bridge key and script,
// message handling, access list, commands, packed pages and their decoder), so the
// executable's size with all of that in can be measured now. What it adds on top is
// only the Win32 window code itself.
#include <string>

#include "bridge/assets.h"
#include "bridge/bridge.h"
#include "shell/shell.h"
#include "shell/window_shell.h"

namespace quorvex {
namespace {

constexpr std::string_view kOwnOrigin = "https://quorvex.localhost";

class ProbeShell final : public WindowShell {
 public:
  ProbeShell(Os& os, Setup& setup, AppContext context)
      : os_(os), setup_(setup), context_(std::move(context)) {}

  Setup& setup() override { return setup_; }
  Os& os() override { return os_; }
  void post_to_ui(std::function<void()> task) override { task(); }
  bool has_window(std::string_view) override { return false; }
  void destroy_window(std::string_view) override {}
  void minimize_window(std::string_view) override {}
  void request_exit(int code) override { code_ = code; }

  // Serves the page and answers one call, as a real shell does for every request.
  ShellStatus create_window(const WindowDescription& description) override {
    std::string url(context_.own_origin);
    url.append("/").append(description.content);
    AssetResponse page = serve_asset(context_.assets, url, context_.own_origin);
    const BridgeSender sender{url, description.label, description.label};
    std::optional<std::string> reply = handle_bridge_message(
        context_.bridge_script, sender, context_.key, context_.own_origin, AppHandle(*this));
    if (page.status != 200 || !reply) return ShellStatus::failure("probe");
    return ShellStatus::success();
  }

  int run(std::function<ShellStatus()> on_ready) override {
    ShellStatus ready = on_ready();
    return ready.ok() ? code_ : 1;
  }

 private:
  Os& os_;
  Setup& setup_;
  AppContext context_;
  int code_ = 0;
};

}  // namespace

int run_window_mode(Os& os, Setup& setup, const NativeString& webview_dir) {
  ProbeShell shell(os, setup, build_app_context(os, kOwnOrigin, BridgeTransport::WebView2Message));
  return run_setup_window(shell, os, webview_dir);
}

}  // namespace quorvex
