// The benchmark's baseline: the least a WebKitGTK window showing a local page does. A
// window of the given size with one web view loading the file given as argument; prints
// "quorvex-trace first-paint <CLOCK_MONOTONIC ns>" at the first draw after the load
// has committed (the same mark as the setup's trace build) and quits on its own
// after that when the last argument is "--quit-after-paint".
//   quorvex-bare-webview <page.html> <width> <height> [--quit-after-paint]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

bool committed = false;
bool painted = false;
bool quit_after_paint = false;

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) committed = true;
}

gboolean on_draw(GtkWidget*, cairo_t*, gpointer) {
  if (committed && !painted) {
    painted = true;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("quorvex-trace first-paint %lld\n",
                static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fflush(stdout);
    if (quit_after_paint)
      g_timeout_add(
          500,
          [](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
          },
          nullptr);
  }
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <page.html> <width> <height> [--quit-after-paint]\n", argv[0]);
    return 2;
  }
  quit_after_paint = argc > 4 && std::strcmp(argv[4], "--quit-after-paint") == 0;
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
  GtkWidget* view = webkit_web_view_new();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect_after(view, "draw", G_CALLBACK(on_draw), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gchar* uri = g_filename_to_uri(argv[1], nullptr, nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
