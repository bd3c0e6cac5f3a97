// Single owners for GLib references used by the GTK shell.
//
// GObjectRef<T> holds one strong reference of a GObject (released with
// g_object_unref); GCharPtr owns a g_malloc'ed string (released with g_free);
// GBytesPtr one reference of a GBytes (g_bytes_unref). All are move-only. Widgets are not held
// here: a toplevel GtkWindow is owned by GTK and ends through gtk_widget_destroy.
#pragma once

#include <glib-object.h>

#include <memory>

namespace quorvex {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};

template <class T>
using GObjectRef = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already owns (a "transfer full" return value).
template <class T>
GObjectRef<T> adopt_ref(T* object) {
  return GObjectRef<T>(object);
}

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GBytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

}  // namespace quorvex
