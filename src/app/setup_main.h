// The program behind both platforms' entry points: start-up, the choice of mode, and
// the window mode's hand-over to the application shell.
#pragma once

namespace quorvex {

class Os;

// Runs the whole program. Returns the process exit code (direct modes: the
// installer's; window mode: the event loop's). Fatal start-up errors do not return:
// they end the process through Os::fatal.
int setup_main(Os& os);

}  // namespace quorvex
