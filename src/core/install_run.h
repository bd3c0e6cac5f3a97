// The install run: writes the embedded installer into the work folder, runs it
// silently while a synthetic progress value creeps towards 92, judges its exit code
// and hands over to the launch step or marks the run as failed.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/native.h"
#include "base/result.h"
#include "core/application.h"
#include "core/setup_state.h"

namespace quorvex {

class Os;
class SingleSetupClaim;
class WorkDirClaim;

// Creates `dir` (and parents) and writes the payload to dir/<installer file name>,
// truncating an existing file. Returns the file's path, or the error; a partly
// written file is deleted (the folder stays), so that a full disk is not left full.
Result<NativeString> write_payload(Os& os, const NativeString& dir);

// Starts an install run on a new detached thread and returns at once. Unpacking/8 is
// written before it returns. While a run is still active it starts nothing (one
// installer path, one progress value). The run's thread calls
// Application::install_run_ended as its last step. If the system refuses the thread
// the process ends with the fatal error "failed to spawn thread".
void start_install_run(AppHandle app);

// The run's thread body; reports only through the Setup: its progress, and why it
// failed (Setup::fail_run). A Setup without a work folder claim fails at once,
// writing nothing.
void install_run(AppHandle app);

// Why a run in the work folder `dir` failed, in words for standard error, naming the
// installer's path where the failure is its file's ("cannot start the installer
// <path>: <the system's text>", "the installer ended with exit code 3", ...).
std::string describe_run_failure(Os& os, RunFailure why, const NativeString& dir);

// The windowless variant used by the direct modes: writes the payload into `dir`,
// runs it (with "/S" when `silent`), waits without a time limit, removes `dir`
// through `claim`, its live mark. `windowless`, when given, is told once the installer
// runs that the setup goes on without a window, the installer's standing for it
// (SingleSetupClaim::windowless with its process id: the wizard). Returns the
// installer's exit code, or 1 when writing, starting or waiting failed (the folder then
// stays), having written the failure to standard error.
std::uint32_t run_installer(Os& os, const NativeString& dir, bool silent, WorkDirClaim& claim,
                            SingleSetupClaim* windowless = nullptr);

}  // namespace quorvex
