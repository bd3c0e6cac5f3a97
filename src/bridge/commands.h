// The program's command dispatcher: one table of the commands the page may call
// (commands()), each name next to its handler. Runs on the UI thread; every handler
// returns at once. The access list (capabilities/) grants the same names; a unit
// test keeps the two in step.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/application.h"
#include "core/setup_state.h"

namespace quorvex {

struct CommandReply {
  bool ok = true;
  std::string text;  // ok: the JSON result text; !ok: the error message
};

struct CommandCall {
  AppHandle app;
  std::string_view window_label;  // window hosting the calling page ("" when none)
};

struct Command {
  std::string_view name;
  CommandReply (*run)(const CommandCall& call);
};

// Every command of the program, in no particular order.
std::span<const Command> commands();

// Runs the handler named `name` (byte-for-byte, case-sensitive). nullopt: not one of
// ours (the bridge then rejects the call). Arguments of the call are never read.
std::optional<CommandReply> dispatch_command(std::string_view name, const CommandCall& call);

// Compact JSON of a snapshot: {"phase":"installing","percent":42}.
std::string snapshot_json(SetupSnapshot snapshot);

}  // namespace quorvex
