// Start-up decisions and the end of the program, shared by both platforms' entries.
#pragma once

#include <span>
#include <string_view>

#include "base/native.h"
#include "core/application.h"

namespace quorvex {

class Os;

// temp_dir joined with "quorvex-setup-" and the decimal process id.
NativeString work_dir_path(const NativeString& temp_dir, std::uint32_t pid);

// Removes folders named "quorvex-setup-*" in `temp_dir` other than `work_dir`.
// Every failure is skipped silently. Links are removed, never followed.
void remove_stale_work_dirs(Os& os, const NativeString& temp_dir, const NativeString& work_dir);

// True when any argument (the program path included) equals "/S" ignoring ASCII case.
bool has_silent_switch(std::span<const NativeString> args);

// Destroys the window "main" on the UI thread, or requests exit 0 when there is
// none. Any thread; returns at once.
void close_setup(AppHandle app);

// Removes `work_dir`: up to 25 attempts, with a 200 ms pause after each failed one
// (the last included). A folder that is not there ends it at once: it was never
// created, and retrying would only hold the exit for five seconds. Failures are
// dropped; a folder still in use stays for the next start's stale clean-up.
void exit_cleanup(Os& os, const NativeString& work_dir);

// Ends the process through Os::fatal with "failed to start Quorvex setup: " and
// `cause`: the one way start-up reports that it cannot go on.
[[noreturn]] void fail_start(Os& os, std::string_view cause);

}  // namespace quorvex
