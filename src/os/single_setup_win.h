// Windows: one window-mode setup per user session (Os::try_claim_single_setup and
// Os::show_running_setup of os_win.cc).
//
// The place is a mutex named "Local\Quorvex-Setup-" and the user's SID: in the
// session's own namespace, per user. Owning it is the claim, and the system gives up a
// dead process's ownership (WAIT_ABANDONED to the next waiter), so a setup that died
// never blocks the next one. It is made owned by the user and open to the user alone;
// an object of that name that is not the user's (another user may make one first in a
// shared session) is taken for no setup at all, so nobody else can block or pose as
// the user's setup.
//
// A later start brings the running setup's window to the front itself, as the process
// the user just started (which the system lets take the foreground), and allows the
// setup's process to take it too, for the restore that runs on its thread; whether the
// system made it the foreground window (SetForegroundWindow) is what it reports. The
// first setup does nothing for it.
//
// A holder without a window of its own (SingleSetupClaim::windowless: the installer's
// wizard runs instead) publishes the process whose window stands for it in a small
// named file mapping beside the mutex ("...-Window"), made with it, owned by the user
// and open to the user alone like it, and read only when it is the user's: a later
// start brings that process's visible unowned top-level window to the front, waiting
// for it within its bound while the wizard has none yet.
#pragma once

#include <cstdint>
#include <memory>

#include "base/result.h"
#include "os/os.h"

namespace quorvex::win {

// Os::try_claim_single_setup. The claim must be destroyed on the thread that made it.
Result<std::unique_ptr<SingleSetupClaim>> claim_single_setup();

// Os::show_running_setup: looks for the holder's window (or the one standing for it)
// every 50 ms (it may not be made yet) until `timeout_ms` has passed or the holder has
// let go.
Result<ShownSetup> show_running_setup(std::uint32_t timeout_ms);

}  // namespace quorvex::win
