// Linux: the running setup's side of "one window-mode setup per user session". A
// later start asks it to show its window (Os::show_running_setup); this brings the
// window to the front when the request arrives, through the GTK loop.
#pragma once

#include <gtk/gtk.h>

namespace quorvex {

class SingleSetupClaim;

// From now until `window` is destroyed, answers every request that arrives at `claim`
// (SingleSetupClaim::show_requests) by presenting `window`, handing the window manager
// the startup id (X11) or activation token (Wayland) that came with it. Requests that came before
// are answered at once: they wait in the socket. Nothing without a claim that takes requests, or
// without a window; nothing more when called again for the same window. UI thread.
void show_window_on_request(SingleSetupClaim* claim, GtkWidget* window);

}  // namespace quorvex
