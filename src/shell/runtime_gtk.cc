// Linux: the web view (WebKitGTK) needs a display; without one the setup falls back to
// the installer's own (terminal) wizard, as the Windows build does without WebView2.
#include <gtk/gtk.h>

#include "shell/shell.h"
#include "shell/test_seams.h"

namespace quorvex {

bool web_runtime_available(Os&) {
  // gtk_init_check opens the default display (X11 or Wayland) and keeps it for the
  // window shell; its own later gtk_init then returns at once. Without a display it
  // returns false quietly instead of exiting like gtk_init.
  return !test_hides_web_runtime() && gtk_init_check(nullptr, nullptr) != FALSE;
}

}  // namespace quorvex
