// Linux: the web view (WebKitGTK) needs a display; without one the setup falls back to
// the installer's own (terminal) wizard, as the Windows build does without WebView2.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>

#include "base/decimal.h"
#include "os/os.h"
#include "shell/shell.h"
#include "shell/test_seams.h"

namespace quorvex {
namespace {

void append_version(std::string& out, guint major, guint minor, guint micro) {
  append_decimal(out, major);
  out.push_back('.');
  append_decimal(out, minor);
  out.push_back('.');
  append_decimal(out, micro);
}

// The variable GTK reads to find the display, for the log: "NAME=value" or "NAME unset".
void append_variable(std::string& out, const char* name) {
  const char* value = std::getenv(name);
  out.append(name).append(value != nullptr ? "=" : " unset").append(value != nullptr ? value : "");
}

}  // namespace

bool web_runtime_available(Os& os) {
  if (test_hides_web_runtime()) {
    os.log("web view: none (hidden by a test build)");
    return false;
  }
  // gtk_init_check opens the default display (X11 or Wayland) and keeps it for the
  // window shell; its own later gtk_init then returns at once. Without a display it
  // returns false quietly instead of exiting like gtk_init.
  // The variables are read first: GTK may change them as it opens the display.
  std::string none = "web view: none (no display: ";
  append_variable(none, "WAYLAND_DISPLAY");
  none.append(", ");
  append_variable(none, "DISPLAY");
  none.push_back(')');
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    os.log(none);
    return false;
  }
  std::string found = "web view: WebKitGTK ";
  append_version(found, webkit_get_major_version(), webkit_get_minor_version(),
                 webkit_get_micro_version());
  found.append(", GTK ");
  append_version(found, gtk_get_major_version(), gtk_get_minor_version(), gtk_get_micro_version());
  GdkDisplay* display = gdk_display_get_default();
  const char* name = display != nullptr ? gdk_display_get_name(display) : nullptr;
  found.append(", display ").append(name != nullptr ? name : "(unnamed)");
  os.log(found);
  return true;
}

}  // namespace quorvex
