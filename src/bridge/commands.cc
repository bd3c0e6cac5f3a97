#include "bridge/commands.h"

#include "bridge/text.h"
#include "core/decimal.h"
#include "core/install_run.h"
#include "core/lifecycle.h"

namespace quorvex {
namespace {

constexpr std::string_view kNull = "null";

}  // namespace

std::string snapshot_json(SetupSnapshot snapshot) {
  const std::string_view phase = phase_name(snapshot.phase);
  std::string out;
  out.reserve(32);
  out.append(R"({"phase":")");
  out.append(phase);
  out.append(R"(","percent":)");
  append_decimal(out, snapshot.percent);
  out.push_back('}');
  return out;
}

std::optional<CommandReply> dispatch_command(std::string_view name, const CommandCall& call) {
  if (name == "setup_state") {
    // The copy is taken under the lock; formatting happens after it is released.
    const SetupSnapshot snapshot = call.app->setup().read_snapshot();
    return CommandReply{true, snapshot_json(snapshot)};
  }
  if (name == "setup_retry") {
    start_install_run(call.app);
    return CommandReply{true, std::string(kNull)};
  }
  if (name == "setup_close") {
    close_setup(call.app);
    return CommandReply{true, std::string(kNull)};
  }
  if (name == "window_minimize") {
    if (call.window_label.empty()) {
      return CommandReply{false, "window_minimize: the calling page has no window"};
    }
    call.app->minimize_window(call.window_label);
    return CommandReply{true, std::string(kNull)};
  }
  return std::nullopt;
}

}  // namespace quorvex
