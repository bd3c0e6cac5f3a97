/*
 * Maps each command name the page may call to a handler that works on the application handle in
 * CommandCall, and renders setup snapshots as compact JSON. dispatch_command looks the name up in
 * the fixed kCommands table and runs the matching handler. The handlers only read state or start
 * or post work, so each answers at once, either with a snapshot or with the text "null".
 */
#include "bridge/commands.h"

#include "base/decimal.h"
#include "core/install_run.h"
#include "core/lifecycle.h"

namespace quorvex {
namespace {

constexpr std::string_view kNull = "null";

// Commands that produce no value answer ok with the JSON literal null as their result text.
CommandReply null_reply() { return CommandReply{true, std::string(kNull)}; }

CommandReply setup_state(const CommandCall& call) {
  // The copy is taken under the lock; formatting happens after it is released.
  const SetupSnapshot snapshot = call.app->setup().read_snapshot();
  return CommandReply{true, snapshot_json(snapshot)};
}

CommandReply setup_retry(const CommandCall& call) {
  start_install_run(call.app);
  return null_reply();
}

CommandReply setup_close(const CommandCall& call) {
  close_setup(call.app);
  return null_reply();
}

// The label names the window hosting the calling page; a call from a page with no window gets
// ok=false and an error message, and no window is touched.
CommandReply window_minimize(const CommandCall& call) {
  if (call.window_label.empty()) {
    return CommandReply{false, "window_minimize: the calling page has no window"};
  }
  call.app->minimize_window(call.window_label);
  return null_reply();
}

constexpr Command kCommands[] = {
    {"setup_state", setup_state},
    {"setup_retry", setup_retry},
    {"setup_close", setup_close},
    {"window_minimize", window_minimize},
};

}  // namespace

std::span<const Command> commands() { return kCommands; }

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

// Linear scan over the four entries with an exact byte comparison; a name found nowhere returns
// nullopt without running anything.
std::optional<CommandReply> dispatch_command(std::string_view name, const CommandCall& call) {
  for (const Command& command : kCommands) {
    if (command.name == name) return command.run(call);
  }
  return std::nullopt;
}

}  // namespace quorvex
