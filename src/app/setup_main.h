// The program behind both platforms' entry points: start-up, the choice of mode, and
// the window mode's hand-over to the application shell.
#pragma once

#include <span>

#include "base/native.h"

namespace quorvex {

class Os;

// Runs the whole program with `args`, the command line as the entry point received
// it, the program's own path first. Returns the process exit code (direct modes: the
// installer's; window mode: the event loop's). Fatal start-up errors do not return:
// they end the process through Os::fatal. Makes the process's run log first
// (os/run_log.h) and attaches it to `os` for good; the log's last line is the exit
// code.
int setup_main(Os& os, std::span<const NativeString> args);

}  // namespace quorvex
