// Test-build-only seams of the GTK shell (compiled in with QUORVEX_TEST_HOOKS; the
// shipped program has none of this).
//
// - QUORVEX_TEST_SCRIPT=<file>: after every finished load of the top frame, the file's
//   text runs in the page as the body of an async function; its result is written
//   to stderr as one line "quorvex-test: <result as JSON>" (or "quorvex-test-error:
//   <message>"). The body can branch on location.origin to act on each page it sees.
// - QUORVEX_TRACE=1: monotonic timestamps (nanoseconds, CLOCK_MONOTONIC) of the first
//   paint after the first committed load and of the first bridge reply, as lines
//   "quorvex-trace <mark> <ns>".
// - A script message handler "quorvexTest" in every page: each message is written to
//   stderr as "quorvex-test-event: <message as JSON>", so a test script can report
//   many states (a MutationObserver, say) over one load.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "shell/gtk_object.h"

namespace quorvex {

enum class TraceMark { FirstPaint, FirstBridgeReply };

class TestHooks {
 public:
  TestHooks() {
    const char* script_path = g_getenv("QUORVEX_TEST_SCRIPT");
    gchar* text = nullptr;
    if (script_path != nullptr && g_file_get_contents(script_path, &text, nullptr, nullptr)) {
      script_ = text;
      g_free(text);
    }
    const char* trace = g_getenv("QUORVEX_TRACE");
    tracing_ = trace != nullptr && std::string(trace) == "1";
  }

  void trace_once(TraceMark mark) {
    bool& done = mark == TraceMark::FirstPaint ? painted_ : replied_;
    if (!tracing_ || done) return;
    done = true;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(stderr, "quorvex-trace %s %lld\n",
                 mark == TraceMark::FirstPaint ? "first-paint" : "first-reply",
                 static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fflush(stderr);
  }

  void watch_first_paint(GtkWidget* view) {
    g_signal_connect_after(view, "draw", G_CALLBACK(on_draw), this);
  }

  void watch_test_events(WebKitUserContentManager* manager) {
    // The reply variant hands over a JSCValue (the plain one a deprecated wrapper).
    g_signal_connect(manager, "script-message-with-reply-received::quorvexTest",
                     G_CALLBACK(on_event), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "quorvexTest",
                                                                           nullptr);
  }

  void load_event(WebKitWebView* view, WebKitLoadEvent event) {
    if (event == WEBKIT_LOAD_COMMITTED) committed_ = true;
    if (event != WEBKIT_LOAD_FINISHED || script_.empty()) return;
    webkit_web_view_call_async_javascript_function(view, script_.c_str(), -1, nullptr, nullptr,
                                                   nullptr, nullptr, on_script_done, nullptr);
  }

 private:
  static gboolean on_draw(GtkWidget*, cairo_t*, gpointer self_ptr) {
    auto* self = static_cast<TestHooks*>(self_ptr);
    if (self->committed_) self->trace_once(TraceMark::FirstPaint);
    return FALSE;
  }

  static gboolean on_event(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply*,
                           gpointer) {
    GCharPtr json(jsc_value_to_json(value, 0));
    std::fprintf(stderr, "quorvex-test-event: %s\n", json ? json.get() : "undefined");
    std::fflush(stderr);
    return TRUE;
  }

  static void on_script_done(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                            result, &error);
    if (value == nullptr) {
      std::fprintf(stderr, "quorvex-test-error: %s\n", error != nullptr ? error->message : "?");
      if (error != nullptr) g_error_free(error);
    } else {
      GCharPtr json(jsc_value_to_json(value, 0));
      std::fprintf(stderr, "quorvex-test: %s\n", json ? json.get() : "undefined");
      g_object_unref(value);
    }
    std::fflush(stderr);
  }

  std::string script_;
  bool tracing_ = false;
  bool committed_ = false;
  bool painted_ = false;
  bool replied_ = false;
};

}  // namespace quorvex
