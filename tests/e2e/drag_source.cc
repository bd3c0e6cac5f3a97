// A real XDND drag for the window tests: another program's window that offers a URI
// as a link or file would (text/uri-list, _NETSCAPE_URL, text/plain), dragged by the
// test through xdotool like a user drags from a browser or a file manager. A second
// window accepts drops, so a test can first prove that its drags do arrive somewhere.
// The windows are titled "quorvex drag source" and "quorvex drop target" and placed
// at the left edge. Reports on stdout, one line each:
//   data-requested            a drop target asked for the data (the drop was taken)
//   received <uri>            the helper's own target window got a drop
//   drag-failed <result>      the drag ended without a taker (GtkDragResult as a number)
//   drag-end
// Usage: quorvex-drag-source <uri>
#include <gtk/gtk.h>

#include <cstdio>

namespace {

const char* g_uri = nullptr;

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint info, guint, gpointer) {
  say("data-requested");
  if (info == 0) {
    const gchar* uris[] = {g_uri, nullptr};
    gtk_selection_data_set_uris(data, const_cast<gchar**>(uris));
  } else {
    gtk_selection_data_set_text(data, g_uri, -1);
  }
}

gboolean on_drag_failed(GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer) {
  std::printf("drag-failed %d\n", static_cast<int>(result));
  std::fflush(stdout);
  return TRUE;  // no "snap back" animation
}

void on_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                 guint time, gpointer) {
  gchar** uris = gtk_selection_data_get_uris(data);
  std::printf("received %s\n", uris != nullptr && uris[0] != nullptr ? uris[0] : "?");
  std::fflush(stdout);
  g_strfreev(uris);
  gtk_drag_finish(context, TRUE, FALSE, time);
}

GtkWidget* square(const char* title, int x, int y) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
  gtk_window_move(GTK_WINDOW(window), x, y);
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), area);
  gtk_widget_show_all(window);
  return area;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: quorvex-drag-source <uri>\n");
    return 2;
  }
  g_uri = argv[1];
  // The same targets a browser offers for a dragged link (a file manager: uri-list).
  static GtkTargetEntry targets[] = {
      {const_cast<gchar*>("text/uri-list"), 0, 0},
      {const_cast<gchar*>("_NETSCAPE_URL"), 0, 1},
      {const_cast<gchar*>("text/plain"), 0, 2},
  };
  GtkWidget* source = square("quorvex drag source", 0, 100);
  gtk_drag_source_set(source, GDK_BUTTON1_MASK, targets, G_N_ELEMENTS(targets),
                      static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK));
  g_signal_connect(source, "drag-data-get", G_CALLBACK(on_data_get), nullptr);
  g_signal_connect(source, "drag-failed", G_CALLBACK(on_drag_failed), nullptr);
  g_signal_connect(source, "drag-end",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*) { say("drag-end"); }), nullptr);

  GtkWidget* target = square("quorvex drop target", 0, 400);
  gtk_drag_dest_set(target, GTK_DEST_DEFAULT_ALL, targets, 1,
                    static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK));
  g_signal_connect(target, "drag-data-received", G_CALLBACK(on_received), nullptr);

  gtk_main();
  return 0;
}
