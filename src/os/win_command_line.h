// The command line of this Windows process (Windows builds only). The Linux entry
// takes its arguments from main; wWinMain gets none, so they come from here.
#pragma once

#include <vector>

#include "base/native.h"

namespace quorvex::win {

// The command line split into arguments, the program's own path first; empty when the
// system cannot split it.
std::vector<NativeString> command_line_arguments();

}  // namespace quorvex::win
