// Linux: presenting the setup window when a later start asks (show_requests_gtk.h).
#include "shell/show_requests_gtk.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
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

gboolean on_request(gint, GIOCondition, gpointer data) {
  const Watch* watch = static_cast<Watch*>(data);
  std::optional<std::string> startup_id = watch->claim->take_show_request();
  if (!startup_id) return G_SOURCE_CONTINUE;
  // The launcher's id ends its startup notification (and carries its time, if any).
  if (!startup_id->empty()) gtk_window_set_startup_id(watch->window, startup_id->c_str());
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
