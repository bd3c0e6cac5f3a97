// Linux: one window-mode setup per user and display (Os::try_claim_single_setup and
// Os::show_running_setup of os_posix.cc).
//
// The place is in a folder no other user can enter: $XDG_RUNTIME_DIR when it is a real
// folder owned by this user that nobody else may enter (the XDG rule makes it 0700),
// else <temporary folder>/quorvex-runtime-<uid> ($TMPDIR when absolute, else /tmp),
// made 0700 and accepted on the same terms; one that another user made first counts as
// no place (the setup then runs as if alone and says so). Per display ($WAYLAND_DISPLAY,
// else $DISPLAY, as a file name), in that folder:
//   quorvex-setup.<display>.lock  the claim: an open-file-description lock (F_OFD_SETLK)
//                                 held for the setup's life. The kernel drops it with the
//                                 process, however that ends, so a setup that died never
//                                 blocks the next one, and others can look at it without
//                                 taking it (F_OFD_GETLK). Its first byte is '0' while
//                                 the holder is windowless.
//   quorvex-setup.<display>.sock  the holder's unix socket, bound and listening only
//                                 after the lock is taken; a socket file left by a
//                                 setup that died is removed by the next holder.
// A later start that finds the lock held but no one listening yet (the holder between
// its lock and its listen) waits for it, polling every 20 ms within its bound. Both
// ends check the other's credentials (SO_PEERCRED) before trusting it.
//
// A later start connects, sends its startup notification id and activation token (one
// line, tab between), and waits for one byte: '1' when the holder has shown its window,
// '0' when it is windowless (then also without asking, as the lock file says so).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"
#include "os/os.h"

namespace quorvex::posix {

// Os::try_claim_single_setup. The claim's show_requests() is the listening socket.
Result<std::unique_ptr<SingleSetupClaim>> claim_single_setup();

// Os::show_running_setup, handing on `request` (an id or token is cut at a line end or
// tab). kWindowInFront or kWindowless, never the others.
Result<ShownSetup> show_running_setup(std::uint32_t timeout_ms, const ShowRequest& request);

}  // namespace quorvex::posix
