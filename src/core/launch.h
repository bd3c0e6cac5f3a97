// The launch step at the end of a successful install run.
#pragma once

#include "core/application.h"

namespace quorvex {

// Finds the installed desktop application (where the installer recorded it, else
// under the default application-data folder), writes Launching/100, starts it
// without arguments, waits 1.2 s and calls close_setup. Returns false, writing
// nothing, when no regular file is found. A failure to start it changes nothing but
// is said on standard error, naming the path and the reason. Once the setup has
// ended (Setup::end) it starts nothing, writes nothing and returns true.
bool launch_app(AppHandle app);

}  // namespace quorvex
