// The program's command dispatcher: setup_state, setup_retry, setup_close and
// window_minimize. Runs on the UI thread; every handler returns at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/setup_state.h"
#include "shell/application.h"

namespace quorvex {

struct CommandReply {
  bool ok = true;
  std::string text;  // ok: the JSON result text; !ok: the error message
};

struct CommandCall {
  AppHandle app;
  std::string_view window_label;  // window hosting the calling page ("" when none)
};

// Runs the handler named `name` (byte-for-byte, case-sensitive). nullopt: not one of
// ours (the bridge then rejects the call). Arguments of the call are never read.
std::optional<CommandReply> dispatch_command(std::string_view name, const CommandCall& call);

// Compact JSON of a snapshot: {"phase":"installing","percent":42}.
std::string snapshot_json(SetupSnapshot snapshot);

}  // namespace quorvex
