// Linux: one window-mode setup per user and display (Os::try_claim_single_setup and
// Os::show_running_setup of os_posix.cc).
//
// The place is an abstract unix socket named by the user id and the display: binding
// the name is the claim, and the kernel frees it with the process, however that ends,
// so a setup that died never blocks the next one. The name is in the network
// namespace, not the file system, so any user can bind any name first: both sides
// check the credentials the kernel reports for the other end (SO_PEERCRED). A listener
// of another user is a squatter, and the start goes on as if alone; a caller of
// another user is refused.
//
// A later start connects, sends its startup notification id and a line end, and waits
// for one byte of acknowledgement; the holder answers once it has shown its window.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"
#include "os/os.h"

namespace quorvex::posix {

// Os::try_claim_single_setup. The claim's show_requests() is the listening socket.
Result<std::unique_ptr<SingleSetupClaim>> claim_single_setup();

// Os::show_running_setup, handing on `startup_id` (empty: none; a line end in it
// ends it).
Result<void> show_running_setup(std::uint32_t timeout_ms, const std::string& startup_id);

}  // namespace quorvex::posix
