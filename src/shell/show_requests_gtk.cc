// Linux: presenting the setup window when a later start asks (show_requests_gtk.h).
#include "shell/show_requests_gtk.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <optional>
#include <string>

#include "os/os.h"

namespace quorvex {
namespace {

constexpr char kWatchKey[] = "quorvex-show-requests";

struct Watch {
  SingleSetupClaim* claim;
  GtkWindow* window;
  guint source;
};

// The X server's time now, for the window manager's focus rules: the request comes
// from the start the user has just made, so it is as recent as it gets. (The window's
// own last input time could be old, and a manager that prevents focus stealing would
// then only mark the window as wanting attention.) Elsewhere: the current time.
guint32 request_time(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) {
    // The time comes with a property change that the window must hear about.
    gdk_window_set_events(gdk_window, static_cast<GdkEventMask>(gdk_window_get_events(gdk_window) |
                                                                GDK_PROPERTY_CHANGE_MASK));
    return gdk_x11_get_server_time(gdk_window);
  }
#endif
  return GDK_CURRENT_TIME;
}

// Hands the later start's launch on to the window manager, which lets a window take
// the focus only for a launch it knows of.
void hand_on_launch(GtkWindow* window, const ShowRequest& request) {
#ifdef GDK_WINDOWING_WAYLAND
  // Wayland: GTK 3 activates the window with the display's startup notification id as
  // the xdg-activation token when it is next presented (gtk_window_set_startup_id is
  // for X11 alone). Launchers that speak the protocol set XDG_ACTIVATION_TOKEN; older
  // ones only DESKTOP_STARTUP_ID, which GTK itself takes as the token.
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    const std::string& token =
        request.activation_token.empty() ? request.startup_id : request.activation_token;
    if (!token.empty()) gdk_wayland_display_set_startup_notification_id(display, token.c_str());
    return;
  }
#endif
  // X11: the launcher's id ends its startup notification (and carries its time, if any).
  if (!request.startup_id.empty()) {
    gtk_window_set_startup_id(window, request.startup_id.c_str());
  }
}

gboolean on_request(gint, GIOCondition, gpointer data) {
  const Watch* watch = static_cast<Watch*>(data);
  std::optional<ShowRequest> request = watch->claim->take_show_request();
  if (!request) return G_SOURCE_CONTINUE;
  hand_on_launch(watch->window, *request);
  // Restores the window if it is minimised, raises and focuses it.
  gtk_window_present_with_time(watch->window, request_time(watch->window));
  return G_SOURCE_CONTINUE;
}

void on_window_destroyed(GtkWidget*, gpointer data) {
  Watch* watch = static_cast<Watch*>(data);
  g_source_remove(watch->source);
  delete watch;
}

}  // namespace

void show_window_on_request(SingleSetupClaim* claim, GtkWidget* window) {
  if (claim == nullptr || window == nullptr || claim->show_requests() < 0 ||
      g_object_get_data(G_OBJECT(window), kWatchKey) != nullptr) {
    return;
  }
  auto* watch = new Watch{claim, GTK_WINDOW(window), 0};
  watch->source = g_unix_fd_add(claim->show_requests(), G_IO_IN, on_request, watch);
  g_object_set_data(G_OBJECT(window), kWatchKey, watch);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), watch);
}

}  // namespace quorvex
