// The application shell on Linux: one GtkWindow holding a WebKitWebView, the own
// origin served through the custom URI scheme "quorvex", and the host bridge over a
// WebKit script message handler with reply in a script world of its own. The window
// shows the own pages only: it takes no drops and refuses navigations elsewhere.
//
// The window comes first, black; the web view is made in it when the page policy
// (window_shell.h) asks, and its load, its web process's failures and its hangs are
// reported to that policy, which decides: make it afresh, end its web process, load
// the page again, or go on without it. Every report carries the generation of the
// action it follows from, and a released view's signals are disconnected with it, so
// nothing of an earlier attempt reaches the policy as the current one's. Making it is
// never waited for in a loop of its own: WebKit answers through the one main loop. A
// web process that cannot be spawned, or dies before it has sent WebKit its process
// id, WebKit does not report: it ends the program through g_error, and on_fatal_log
// finishes the program from there, without the page and without running a task of
// the loop. What WebKit started for a page given up is ended; what does not end is
// killed.
//
// Threads: everything here runs on the main thread (the GTK thread) except
// post_to_ui, which any thread may call. The shell object is created once and never
// destroyed: install-run threads keep AppHandles to it until the process ends.
#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/assets.h"
#include "bridge/bridge.h"
#include "core/lifecycle.h"
#include "core/setup_state.h"
#include "os/os.h"
#include "shell/drag_region_script.h"
#include "shell/gtk_icon.h"
#include "shell/gtk_object.h"
#include "shell/shell.h"
#include "shell/show_requests_gtk.h"
#include "shell/test_seams.h"
#include "shell/window_shell.h"

#ifdef QUORVEX_TEST_HOOKS
#include "shell/gtk_test_hooks.h"
#endif

namespace quorvex {
namespace {

// ---- The native view's status line: a label that says it is a polite live region ----
//
// A screen reader speaks changes of a live region as they come (WebKit marks the
// page's role=status line so). GTK 3's labels cannot say it: a label type of ours
// whose accessible adds the attributes, as the page's status line has them.

AtkAttributeSet* (*g_label_attributes)(AtkObject*) = nullptr;

AtkAttributeSet* live_label_attributes(AtkObject* object) {
  AtkAttributeSet* set = g_label_attributes != nullptr ? g_label_attributes(object) : nullptr;
  for (const char* name : {"live", "container-live"}) {
    auto* attribute = static_cast<AtkAttribute*>(g_malloc(sizeof(AtkAttribute)));
    attribute->name = g_strdup(name);
    attribute->value = g_strdup("polite");
    set = g_slist_prepend(set, attribute);
  }
  return set;
}

GType g_live_label_accessible = 0;

GType live_label_type() {
  static GType type = 0;
  if (type != 0) return type;
  g_live_label_accessible = g_type_register_static_simple(
      GTK_TYPE_LABEL_ACCESSIBLE, "QuorvexLiveLabelAccessible", sizeof(GtkLabelAccessibleClass),
      [](gpointer klass, gpointer) {
        AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
        g_label_attributes = atk->get_attributes;
        atk->get_attributes = live_label_attributes;
      },
      sizeof(GtkLabelAccessible), nullptr, GTypeFlags{});
  type = g_type_register_static_simple(
      GTK_TYPE_LABEL, "QuorvexLiveLabel", sizeof(GtkLabelClass),
      [](gpointer klass, gpointer) {
        gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), g_live_label_accessible);
        gtk_widget_class_set_accessible_role(GTK_WIDGET_CLASS(klass), ATK_ROLE_STATUSBAR);
      },
      sizeof(GtkLabel), nullptr, GTypeFlags{});
  return type;
}

constexpr char kScheme[] = "quorvex";
constexpr std::string_view kOwnOrigin = "quorvex://localhost";
// How long WebKit's helper processes of a released web view are given to end by
// themselves (they normally take some milliseconds) before they are killed.
constexpr gint64 kHelperExitWaitUs = 1000 * 1000;
// WebKit finds a hung web process only while it waits for a load or for a key press
// (mouse clicks and script calls do not count), so the shell asks the page for a
// trivial answer every kPingMs: one that has gone a whole round unanswered is reported
// as a hang, its answer as the end of it. How long a hang may last is the policy's.
constexpr guint kPingMs = 1000;

struct MainLoopUnref {
  void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};

// The helper processes WebKit started for this setup (web, network, GPU processes:
// children whose name starts with "WebKit"). The installer and the application are
// children too, under names of their own.
std::vector<pid_t> webkit_children() {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    std::FILE* file = std::fopen(path, "re");
    if (file == nullptr) continue;
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses, so the
    // fields after it are found from the last ')'.
    char text[512] = {};
    const std::size_t got = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    const char* open = std::strchr(text, '(');
    const char* close = std::strrchr(text, ')');
    if (got == 0 || open == nullptr || close == nullptr || close < open) continue;
    char state = 0;
    long parent = 0;
    if (std::sscanf(close + 1, " %c %ld", &state, &parent) != 2) continue;
    if (parent == self && state != 'Z' && std::strncmp(open + 1, "WebKit", 6) == 0) {
      found.push_back(static_cast<pid_t>(pid));
    }
  }
  ::closedir(proc);
  return found;
}

// Ends what WebKit started for a web view that has been released: given up to
// `wait_us` to end by itself, what is still there then (stopped, or hung) is killed.
void end_webkit_children(gint64 wait_us) {
  const gint64 deadline = g_get_monotonic_time() + wait_us;
  std::vector<pid_t> left = webkit_children();
  while (!left.empty() && g_get_monotonic_time() < deadline) {
    const timespec pause{0, 20 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
    left = webkit_children();
  }
  for (const pid_t pid : left) ::kill(pid, SIGKILL);
}

class GtkShell final : public WindowShell {
 public:
  GtkShell(Os& os, Setup& setup, AppContext context) : WindowShell(os, setup, std::move(context)) {}

  void post_to_ui(std::function<void()> task) override {
    {
      std::lock_guard<std::mutex> lock(posted_mutex_);
      posted_.push_back(std::move(task));
    }
    // One idle per task, each running the oldest one waiting, so the order holds.
    // g_idle_add is safe from any thread and always queues, also when called on the
    // UI thread itself, so a handler that posts (close_setup) has replied before the
    // task runs. The tasks wait in a queue of our own, from which only GTK's loop
    // takes them.
    g_idle_add(
        [](gpointer self) -> gboolean {
          static_cast<GtkShell*>(self)->run_posted_task();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  bool has_window(std::string_view label) override { return window_ != nullptr && label == label_; }

  void destroy_window(std::string_view label) override {
    if (has_window(label)) gtk_widget_destroy(window_);
  }

  void minimize_window(std::string_view label) override {
    if (has_window(label)) gtk_window_iconify(GTK_WINDOW(window_));
  }

  void request_exit(int code) override {
    exit_code_ = code;
    quit_requested_ = true;
    if (loop_) g_main_loop_quit(loop_.get());
  }

  ShellStatus create_window(const WindowDescription& description) override;
  int run(std::function<ShellStatus()> on_ready) override;

 private:
  void install_run_ended() override {
    WindowShell::install_run_ended();
    // Taken, so that finish_stranded cannot miss it between its look and its wait.
    { std::lock_guard<std::mutex> lock(posted_mutex_); }
    run_ended_signal_.notify_all();
  }

  // What the page policy has the shell do.
  void make_page(PageGen gen) override;
  void end_renderer(PageGen gen) override;
  void reload_page(PageGen gen) override;
  void drop_page() override { release_view(); }  // a stuck web process: see make_page
  void drop_window() override {
    keep_running_ = true;
    release_web_view();
  }
  void show_native_view(const NativeView& view) override;
  void hide_native_view() override;
  void set_page_timer(std::optional<std::uint32_t> ms) override;
  Millis now_ms() override { return static_cast<Millis>(g_get_monotonic_time() / 1000); }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static void on_shell_message(WebKitUserContentManager*, gpointer value, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer);
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar*, GError* error,
                                 gpointer self);
  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_responsive_changed(WebKitWebView* view, GParamSpec*, gpointer self);
  static gboolean on_ping_timer(gpointer self);
  static void on_ping_answered(GObject* view, GAsyncResult* result, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static void on_window_destroyed(GtkWidget*, gpointer self);
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self);
  static void on_fatal_log(const gchar*, GLogLevelFlags, const gchar* message, gpointer self);

  void place_centered(int width, int height);
  // The window's look: its colour and the native view's (the page's own).
  void style_window(const WindowDescription& d);
  // Makes the native view's widgets in the window's stack.
  void build_native_view();
  // What the stack shows when the native view does not: the page, else black.
  void show_page_or_blank();
  // Makes the web view in the standing window and starts loading the page; nothing
  // when that is under way, otherwise why it could not even start.
  std::optional<std::string> start_web_view();
  // The page's own load (a first load or a reload) has started: its end is reported.
  void load_page();
  // Takes the web view out of the window, disconnecting everything it reports to, and
  // drops its context and everything made for it; the window stays.
  void release_view();
  // The page's render process stopped answering, or answers again (the ping, or
  // WebKit's own finding).
  void set_responsive(bool responsive);
  // release_view, and the window goes too.
  void release_web_view();
  void run_posted_task();
  // Ends the program without GTK's loop, which WebKit's fatal error has left unusable:
  // waits for the install run and finishes as the page policy would have without a
  // page. Runs no task of the loop.
  [[noreturn]] void finish_stranded(std::string_view reason);

  std::unique_ptr<GMainLoop, MainLoopUnref> loop_;
  GObjectRef<WebKitWebsiteDataManager> data_manager_;
  GObjectRef<WebKitWebContext> web_context_;
  GObjectRef<WebKitUserContentManager> content_manager_;
  GtkWidget* window_ = nullptr;  // owned by GTK until "destroy"; cleared there
  // The window's one child, and its children: nothing (black), the native view, and
  // the web view while there is one. All owned by window_; cleared with it.
  GtkWidget* stack_ = nullptr;
  GtkWidget* blank_ = nullptr;
  GtkWidget* native_box_ = nullptr;
  GtkWidget* native_title_ = nullptr;
  GtkWidget* native_status_ = nullptr;
  GtkWidget* native_bar_ = nullptr;
  bool native_shown_ = false;
  WebKitWebView* view_ = nullptr;  // owned by window_ while there; cleared with it
  std::optional<WindowDescription> description_;
  std::string label_;
  std::string url_;  // the page the view shows
  PageGen gen_;      // of the page policy's action carried out last
  // The page's own load (a first load or a reload) is under way; its end is reported.
  bool loading_ = false;
  // That load has been asked for and WebKit has not started it yet: what ends meanwhile
  // is a load that it superseded (WebKit ends one with WEBKIT_NETWORK_ERROR_CANCELLED
  // when a new one starts), never ours.
  bool load_asked_ = false;
  bool page_up_ = false;       // the page has loaded once in this view
  guint page_timer_ = 0;       // the page policy's deadline; 0: none armed
  bool ping_pending_ = false;  // a ping has not been answered yet
  bool hung_ = false;          // reported as not answering, and not answering since
  // Set by on_fatal_log: GTK's loop is dead; finish_stranded ends the program.
  bool stranded_ = false;
  // The loop has returned: what WebKit still reports is the end's business.
  bool loop_done_ = false;
  GThread* ui_thread_ = nullptr;
  std::mutex posted_mutex_;
  std::deque<std::function<void()>> posted_;
  // Notified when an install run has ended (finish_stranded waits for it).
  std::condition_variable run_ended_signal_;
  // The URI of the document the top frame has committed to, as WebKit reports it. The
  // bridge judges the sender by it: its handler and the key exist only in the bridge's
  // script world of top-level documents, where neither frames nor page script reach,
  // so a message on it comes from the top frame's document.
  std::string committed_uri_;
  int exit_code_ = 0;
  bool quit_requested_ = false;
  // Set once the window was taken down on purpose (drop_window): its going then does
  // not end the loop.
  bool keep_running_ = false;
#ifdef QUORVEX_TEST_HOOKS
  TestHooks hooks_;
#endif
};

void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  AssetResponse answer =
      serve_asset(self->context().assets, uri != nullptr ? uri : "", self->context().own_origin);

  // The body moves into the GBytes, which frees it when WebKit is done reading.
  auto* body = new std::vector<std::uint8_t>(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(),
      [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, body);
  auto stream = adopt_ref(g_memory_input_stream_new_from_bytes(bytes));
  const auto length = static_cast<gint64>(g_bytes_get_size(bytes));
  g_bytes_unref(bytes);

  auto response = adopt_ref(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const HttpHeader& header : answer.headers) {
    soup_message_headers_append(headers, header.name.c_str(), header.value.c_str());
    if (g_ascii_strcasecmp(header.name.c_str(), "Content-Type") == 0) {
      // WebKit takes the MIME type of a scheme response from here, not the header map.
      std::string mime = header.value.substr(0, header.value.find(';'));
      webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
    }
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean GtkShell::on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                                     WebKitScriptMessageReply* reply, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  // Returning without a reply makes WebKit answer `undefined`: what came without a
  // readable key and id (the bridge's own script always sends both) gets no answer.
  if (self->window_ == nullptr || !jsc_value_is_string(value)) return TRUE;
  // As bytes: a string may hold U+0000, which would end a C string early.
  const GBytesPtr bytes(jsc_value_to_string_as_bytes(value));
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  const std::string_view text(data != nullptr ? data : "", size);
  const BridgeSender sender{self->committed_uri_, self->label_, self->label_};
  std::optional<std::string> answer = self->answer_page(text, sender, self->gen_);
  if (!answer) return TRUE;
#ifdef QUORVEX_TEST_HOOKS
  self->hooks_.trace_once(TraceMark::FirstBridgeReply);
#endif
  auto reply_value = adopt_ref(jsc_value_new_string(jsc_value_get_context(value), answer->c_str()));
  webkit_script_message_reply_return_value(reply, reply_value.get());
  return TRUE;
}

void GtkShell::on_shell_message(WebKitUserContentManager*, gpointer, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  // Only the program's own pages may move the window.
  if (self->window_ == nullptr || !is_own_origin(self->committed_uri_, self->context().own_origin))
    return;
  GdkWindow* gdk_window = gtk_widget_get_window(self->window_);
  if (gdk_window == nullptr) return;
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(self->window_)));
  // The message travels from the web process after the press; a quick click may have
  // been released already, and a move started then would follow the pointer until
  // the next click.
  GdkModifierType buttons{};
  gdk_device_get_state(pointer, gdk_window, nullptr, &buttons);
  if ((buttons & GDK_BUTTON1_MASK) == 0) return;
  gint root_x = 0;
  gint root_y = 0;
  gdk_device_get_position(pointer, nullptr, &root_x, &root_y);
  gtk_window_begin_move_drag(GTK_WINDOW(self->window_), 1, root_x, root_y,
                             gtk_get_current_event_time());
}

void GtkShell::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  if (view == self->view_) {
    if (event == WEBKIT_LOAD_STARTED) {
      // WebKit starts loads in the order they were asked for, each after the end of
      // the one it supersedes: this is the page's own.
      self->load_asked_ = false;
    } else if (event == WEBKIT_LOAD_COMMITTED) {
      const char* uri = webkit_web_view_get_uri(view);
      self->committed_uri_ = uri != nullptr ? uri : "";
    } else if (event == WEBKIT_LOAD_FINISHED && self->loading_ && !self->load_asked_) {
      // A load that failed has reported so already and is no longer awaited.
      self->loading_ = false;
      self->page_up_ = true;
      self->page_loaded(self->gen_);
    }
  }
#ifdef QUORVEX_TEST_HOOKS
  self->hooks_.load_event(view, event);
#endif
}

gboolean GtkShell::on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar*, GError* error,
                                  gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  // Other failures are navigations that the policy refused, handled as WebKit does. A
  // load that the page's next one superseded ends cancelled, before the next starts.
  if (view != self->view_ || !self->loading_ || self->load_asked_ ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
    return FALSE;
  }
  self->loading_ = false;
  std::string why = "the page did not load: ";
  why.append(error != nullptr ? error->message : "no reason given");
  self->page_failed(self->gen_, PageFault::Failed, why);
  return TRUE;  // and no error page of WebKit's in the window
}

void GtkShell::on_web_process_terminated(WebKitWebView* view,
                                         WebKitWebProcessTerminationReason reason,
                                         gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  if (view != self->view_) return;
  const char* why = "the web process crashed";
  if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) {
    why = "the web process went over its memory limit";
  } else if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
    why = "the web process was ended";  // the shell ends it only when the policy asks
  }
  self->loading_ = false;
  self->ping_pending_ = false;
  self->hung_ = false;
  self->page_failed(self->gen_, PageFault::RenderGone, why);
}

void GtkShell::on_responsive_changed(WebKitWebView* view, GParamSpec*, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  // WebKit says so once a load or the user's input has gone some 3 s without an answer,
  // and leaves the process as it is: the page policy decides how long that may last.
  if (view == self->view_)
    self->set_responsive(webkit_web_view_get_is_web_process_responsive(view));
}

void GtkShell::set_responsive(bool responsive) {
  if (responsive == !hung_) return;
  hung_ = !responsive;
  if (hung_) {
    page_unresponsive(gen_);
  } else {
    page_responsive(gen_);
  }
}

gboolean GtkShell::on_ping_timer(gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  if (self->view_ == nullptr || !self->page_up_ || self->loading_) return G_SOURCE_CONTINUE;
  if (!self->ping_pending_) {
    self->ping_pending_ = true;
    webkit_web_view_evaluate_javascript(self->view_, "0", -1, nullptr, nullptr, nullptr,
                                        on_ping_answered, self);
  } else {
    self->set_responsive(false);  // a whole round without an answer
  }
  return G_SOURCE_CONTINUE;
}

void GtkShell::on_ping_answered(GObject* view, GAsyncResult* result, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  GError* error = nullptr;
  // An error as well: the view or its process went, and with it the question (the
  // termination is reported on its own).
  if (JSCValue* value =
          webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
    g_object_unref(value);
  }
  const bool answered = error == nullptr;
  if (error != nullptr) g_error_free(error);
  // The task holds the view until here, so a new view cannot have its address.
  if (WEBKIT_WEB_VIEW(view) != self->view_) return;
  self->ping_pending_ = false;
  if (answered) self->set_responsive(true);
}

gboolean GtkShell::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) != 0) {
    // A minimised page's timers may be slowed: its silence does not count then.
    self->page_visible((event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) == 0);
  }
  return FALSE;
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      break;
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // The window shows the own pages only: any other target is ignored, neither
      // loaded nor handed to another program. WebKitGTK does not say which frame
      // navigates, so this holds for frames too (the own pages have none); a srcdoc
      // frame shows what an own page wrote into it.
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      const std::string_view target = uri != nullptr ? uri : "";
      if (is_own_origin(target, self->context().own_origin) || target == "about:srcdoc")
        return FALSE;
      break;
    }
    default:
      return FALSE;  // WebKit's default
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void GtkShell::on_window_destroyed(GtkWidget*, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  self->window_ = nullptr;
  self->stack_ = self->blank_ = self->native_box_ = nullptr;
  self->native_title_ = self->native_status_ = self->native_bar_ = nullptr;
  self->native_shown_ = false;
  self->view_ = nullptr;  // goes with it
  self->committed_uri_.clear();
  // The one window was the last one: the loop ends with the code set so far (0),
  // unless the shell took it down to go on without it.
  if (!self->keep_running_) {
    self->page_closed();
    if (self->loop_) g_main_loop_quit(self->loop_.get());
  }
}

void GtkShell::place_centered(int width, int height) {
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  // GDK reports the work area in logical pixels; the centring rule is stated in
  // physical ones, so scale up, centre, and hand GDK the logical position back.
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const Point origin =
      centered_origin(Rect{area.x * scale, area.y * scale, area.width * scale, area.height * scale},
                      width * scale, height * scale);
  gtk_window_move(GTK_WINDOW(window_), origin.x / scale, origin.y / scale);
}

ShellStatus GtkShell::create_window(const WindowDescription& d) {
  if (window_ != nullptr) return ShellStatus::failure("a window is already open");

  description_ = d;
  label_ = std::string(d.label);
  url_ = context().own_origin + "/" + std::string(d.content);
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_widget_set_name(window_, label_.c_str());
  const std::string title(d.title);
  gtk_window_set_title(window, title.c_str());
  gtk_window_set_decorated(window, d.decorations ? TRUE : FALSE);
  gtk_window_set_resizable(window, d.resizable ? TRUE : FALSE);
  gtk_window_set_default_size(window, d.width, d.height);

  style_window(d);
  stack_ = gtk_stack_new();
  blank_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_stack_add_named(GTK_STACK(stack_), blank_, "blank");
  gtk_container_add(GTK_CONTAINER(window_), stack_);

  g_signal_connect(window_, "destroy", G_CALLBACK(on_window_destroyed), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_press), this);
  if (d.centered) place_centered(d.width, d.height);
  gtk_widget_realize(window_);
  if (!d.maximizable) {
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    if (gdk_window != nullptr) {
      gdk_window_set_functions(gdk_window, static_cast<GdkWMFunction>(
                                               GDK_FUNC_MOVE | GDK_FUNC_MINIMIZE | GDK_FUNC_CLOSE));
    }
  }
  gtk_widget_show_all(window_);
  // From here on a later start of the setup brings this window to the front.
  show_window_on_request(setup().single_setup_claim(), window_);
  return ShellStatus::success();
}

void GtkShell::style_window(const WindowDescription& d) {
  // The window itself in the background colour, so that nothing light shows between
  // mapping and the web view's first frame; the native view in the page's look (its
  // style sheet's colours, fonts and sizes).
  char css[1024];
  std::snprintf(
      css, sizeof css,
      "window { background-color: rgba(%u,%u,%u,%.3f); }"
      "#native-title, #native-status { font-family: \"Segoe UI\", system-ui, sans-serif; }"
      "#native-title { color: #%06x; font-size: %dpx; font-weight: 600; }"
      "#native-status { color: #%06x; font-size: %dpx; }"
      "#native-bar trough { min-width: %dpx; min-height: %dpx; border: none; border-radius: 2px;"
      " background-color: #%06x; }"
      "#native-bar progress { min-height: %dpx; border: none; border-radius: 2px;"
      " background-color: #%06x; }",
      unsigned{d.background.red}, unsigned{d.background.green}, unsigned{d.background.blue},
      d.background.alpha / 255.0, kViewTitleColour, kViewTitlePx, kViewStatusColour, kViewStatusPx,
      kViewBarWidth, kViewBarHeight, kViewTrackColour, kViewBarHeight, kViewBarColour);
  auto provider = adopt_ref(gtk_css_provider_new());
  GError* css_error = nullptr;
  if (!gtk_css_provider_load_from_data(provider.get(), css, -1, &css_error)) {
    // Only a look: the page paints itself black as soon as it shows.
    os().print_error(std::string("Quorvex setup: the window's look: ") +
                     (css_error != nullptr ? css_error->message : "refused"));
  }
  if (css_error != nullptr) g_error_free(css_error);
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window_),
                                            GTK_STYLE_PROVIDER(provider.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void GtkShell::build_native_view() {
  native_box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_valign(native_box_, GTK_ALIGN_CENTER);
  gtk_widget_set_halign(native_box_, GTK_ALIGN_CENTER);
  // Takes the keyboard focus, so that Escape reaches the window.
  gtk_widget_set_can_focus(native_box_, TRUE);
  native_title_ = gtk_label_new(nullptr);
  gtk_widget_set_name(native_title_, "native-title");
  atk_object_set_role(gtk_widget_get_accessible(native_title_), ATK_ROLE_HEADING);
  native_status_ = GTK_WIDGET(g_object_new(live_label_type(), nullptr));
  gtk_widget_set_name(native_status_, "native-status");
  gtk_label_set_line_wrap(GTK_LABEL(native_status_), TRUE);
  gtk_label_set_justify(GTK_LABEL(native_status_), GTK_JUSTIFY_CENTER);
  gtk_label_set_max_width_chars(GTK_LABEL(native_status_), 48);
  native_bar_ = gtk_progress_bar_new();
  gtk_widget_set_name(native_bar_, "native-bar");
  gtk_widget_set_margin_top(native_bar_, 8);
  gtk_widget_set_halign(native_bar_, GTK_ALIGN_CENTER);
  atk_object_set_name(gtk_widget_get_accessible(native_bar_), "Ход установки");
  for (GtkWidget* part : {native_title_, native_status_, native_bar_}) {
    gtk_box_pack_start(GTK_BOX(native_box_), part, FALSE, FALSE, 0);
  }
  gtk_stack_add_named(GTK_STACK(stack_), native_box_, "native");
  gtk_widget_show_all(native_box_);
}

void GtkShell::show_native_view(const NativeView& view) {
  if (stack_ == nullptr) return;
  if (native_box_ == nullptr) build_native_view();
  gtk_label_set_text(GTK_LABEL(native_title_), std::string(view.title).c_str());
  gtk_label_set_text(GTK_LABEL(native_status_), std::string(view.status).c_str());
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(native_bar_), view.percent / 100.0);
  gtk_widget_set_visible(native_bar_, view.bar);
  if (native_shown_) return;
  native_shown_ = true;
  gtk_stack_set_visible_child(GTK_STACK(stack_), native_box_);
  gtk_widget_grab_focus(native_box_);
}

void GtkShell::hide_native_view() {
  native_shown_ = false;
  show_page_or_blank();
  // The keyboard reaches the page's buttons again.
  if (view_ != nullptr) gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void GtkShell::show_page_or_blank() {
  if (stack_ == nullptr) return;
  gtk_stack_set_visible_child(GTK_STACK(stack_), view_ != nullptr ? GTK_WIDGET(view_) : blank_);
}

gboolean GtkShell::on_key_press(GtkWidget*, GdkEventKey* event, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  // The page has its own keys; the native view has one: Escape closes, as the page's
  // close would.
  if (!self->native_shown_ || event->keyval != GDK_KEY_Escape) return FALSE;
  self->native_view_closed();
  return TRUE;
}

void GtkShell::make_page(PageGen gen) {
  gen_ = gen;
  if (window_ == nullptr || !description_) {
    return page_failed(gen_, PageFault::Failed, "no window to show the page in");
  }
  // Whatever an earlier attempt left goes first. A web process of it that is stuck
  // (stopped, say) is left until the end: killed while WebKit still waits for its
  // process id, it would end the program through g_error (see on_fatal_log); it holds
  // nothing on disk, and run() ends it before the program ends.
  release_view();
  if (std::optional<std::string> failed = start_web_view()) {
    page_failed(gen_, PageFault::Failed, *failed);
  }
}

std::optional<std::string> GtkShell::start_web_view() {
  const WindowDescription& d = *description_;
  // The profile lives in memory, so WebKit writes nothing to disk. Its helper processes
  // end only some milliseconds after the last reference goes (release_web_view); with
  // a profile in the work folder they wrote into it again after the exit clean-up had
  // removed it. A fresh profile per run is all the page needs, so the description's
  // data folder stays unused here.
  data_manager_ = adopt_ref(webkit_website_data_manager_new_ephemeral());
  web_context_ = adopt_ref(webkit_web_context_new_with_website_data_manager(data_manager_.get()));
  if (!data_manager_ || !web_context_) return "cannot create the web context";
  // One small page: keep WebKit's memory caches minimal.
  webkit_web_context_set_cache_model(web_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(web_context_.get(), kScheme, on_scheme_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  content_manager_ = adopt_ref(webkit_user_content_manager_new());
  // The key, the bridge's handler and the shell's own handler live in a script world
  // of their own, which neither page script nor any frame can reach. The page world
  // gets only invoke, without key. All of it goes into top-level documents alone, and
  // the bridge's scripts act only on the own origin.
  const std::string world(kBridgeWorldName);
  const std::string page_script = bridge_page_script(context().own_origin);
  const std::string drag_script = drag_region_script(DragTransport::WebKit);
  const struct {
    const std::string& source;
    const char* world;
  } scripts[] = {{context().bridge_script, world.c_str()},
                 {drag_script, world.c_str()},
                 {page_script, nullptr}};
  for (const auto& script : scripts) {
    const auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
    const auto start = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
    WebKitUserScript* user_script =
        script.world != nullptr
            ? webkit_user_script_new_for_world(script.source.c_str(), frames, start, script.world,
                                               nullptr, nullptr)
            : webkit_user_script_new(script.source.c_str(), frames, start, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_manager_.get(), user_script);
    webkit_user_script_unref(user_script);
  }
  const std::string bridge_signal =
      "script-message-with-reply-received::" + std::string(kBridgeHandlerName);
  const std::string shell_signal = "script-message-received::" + std::string(kShellHandlerName);
  const std::string bridge_name(kBridgeHandlerName);
  const std::string shell_name(kShellHandlerName);
  if (g_signal_connect(content_manager_.get(), bridge_signal.c_str(), G_CALLBACK(on_bridge_message),
                       this) == 0 ||
      g_signal_connect(content_manager_.get(), shell_signal.c_str(), G_CALLBACK(on_shell_message),
                       this) == 0 ||
      !webkit_user_content_manager_register_script_message_handler_with_reply(
          content_manager_.get(), bridge_name.c_str(), world.c_str()) ||
      !webkit_user_content_manager_register_script_message_handler_in_world(
          content_manager_.get(), shell_name.c_str(), world.c_str())) {
    return "cannot register the bridge message handlers";
  }

  auto settings = adopt_ref(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                            "user-content-manager", content_manager_.get(),
                                            "settings", settings.get(), nullptr));
  gtk_widget_set_name(view, label_.c_str());
  gtk_widget_set_size_request(view, d.width, d.height);
  const GdkRGBA background{d.background.red / 255.0, d.background.green / 255.0,
                           d.background.blue / 255.0, d.background.alpha / 255.0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);
  // Links and files dropped from other programs would load into the window; it takes
  // no drops at all (the pages need none).
  gtk_drag_dest_unset(view);
  gtk_stack_add_named(GTK_STACK(stack_), view, "page");
  view_ = WEBKIT_WEB_VIEW(view);
  // Every guard and report is in place before the first load, or there is no page: a
  // signal name WebKit does not know is refused (handler id 0).
  const struct {
    const char* signal;
    GCallback handler;
    gpointer data;
  } guards[] = {
      {"context-menu", G_CALLBACK(+[]() -> gboolean { return TRUE; }), nullptr},
      {"create", G_CALLBACK(+[]() -> GtkWidget* { return nullptr; }), nullptr},
      {"decide-policy", G_CALLBACK(on_decide_policy), this},
      {"load-changed", G_CALLBACK(on_load_changed), this},
      {"load-failed", G_CALLBACK(on_load_failed), this},
      {"web-process-terminated", G_CALLBACK(on_web_process_terminated), this},
      {"notify::is-web-process-responsive", G_CALLBACK(on_responsive_changed), this},
  };
  for (const auto& guard : guards) {
    if (g_signal_connect(view, guard.signal, guard.handler, guard.data) == 0) {
      return std::string("cannot install the page's guards: ") + guard.signal;
    }
  }
#ifdef QUORVEX_TEST_HOOKS
  hooks_.watch_first_paint(view);
  hooks_.watch_test_events(content_manager_.get());
#endif
  page_up_ = false;
  gtk_widget_show(view);
  if (!native_shown_) gtk_stack_set_visible_child(GTK_STACK(stack_), view);
  load_page();
  page_reached(gen_, PageStep::Load);
  return std::nullopt;
}

void GtkShell::load_page() {
  loading_ = true;
  load_asked_ = true;
  ping_pending_ = false;
  hung_ = false;
  // WebKit starts a web process for it (a new one after a crash). The page reads the
  // run's state by polling, so nothing else needs restoring.
  webkit_web_view_load_uri(view_, url_.c_str());
}

void GtkShell::end_renderer(PageGen gen) {
  gen_ = gen;
  if (view_ == nullptr) {
    return page_failed(gen_, PageFault::RenderGone, "no web view whose process could be ended");
  }
  // Reported back as terminated by the API (on_web_process_terminated), under gen_.
  webkit_web_view_terminate_web_process(view_);
}

void GtkShell::reload_page(PageGen gen) {
  gen_ = gen;
  if (view_ == nullptr) {
    return page_failed(gen_, PageFault::Failed, "no web view to load the page into");
  }
  load_page();
}

void GtkShell::set_page_timer(std::optional<std::uint32_t> ms) {
  if (page_timer_ != 0) g_source_remove(page_timer_);
  page_timer_ = 0;
  if (!ms) return;
  page_timer_ = g_timeout_add(
      *ms,
      [](gpointer self_ptr) -> gboolean {
        auto* self = static_cast<GtkShell*>(self_ptr);
        self->page_timer_ = 0;
        self->page_timer();
        return G_SOURCE_REMOVE;
      },
      this);
}

int GtkShell::run(std::function<ShellStatus()> on_ready) {
  loop_.reset(g_main_loop_new(nullptr, FALSE));
  post_to_ui([this, ready = std::move(on_ready)] {
    ShellStatus status = ready();
    if (!status.ok()) fail_start(os(), status.error);
  });
  ui_thread_ = g_thread_self();
  g_timeout_add(kPingMs, on_ping_timer, this);  // for as long as the process lives
  const guint fatal_handler =
      g_log_set_handler(nullptr, static_cast<GLogLevelFlags>(G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL),
                        on_fatal_log, this);
  if (!quit_requested_) g_main_loop_run(loop_.get());
  loop_done_ = true;
  page_closed();
  release_web_view();
  // Nothing WebKit started for the page outlives the setup. GTK's loop does not run
  // again, so WebKit cannot take the end of a process it waits for as its own failure.
  end_webkit_children(kHelperExitWaitUs);
  // Only now: a fatal error of WebKit's while the view was let go of still ends the
  // program through on_fatal_log, with the wizard where that was asked for.
  g_log_remove_handler(nullptr, fatal_handler);
  return exit_code_;
}

void GtkShell::release_view() {
  loading_ = false;
  load_asked_ = false;
  page_up_ = false;
  ping_pending_ = false;
  hung_ = false;
  // Nothing the released view or its scripts still send reaches the shell: the
  // policy would take it for the next attempt's.
  if (content_manager_) g_signal_handlers_disconnect_by_data(content_manager_.get(), this);
  if (view_ != nullptr) {
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(GTK_WIDGET(view_));
  }
  view_ = nullptr;
  if (!native_shown_) show_page_or_blank();
  committed_uri_.clear();
  // Dropping the last references ends WebKit's helper processes (they hold nothing on
  // disk: see start_web_view).
  content_manager_.reset();
  web_context_.reset();
  data_manager_.reset();
}

void GtkShell::release_web_view() {
  // The view goes with the window; its context and the rest after it.
  if (window_ != nullptr) gtk_widget_destroy(window_);
  release_view();
}

void GtkShell::run_posted_task() {
  std::function<void()> task;
  {
    std::lock_guard<std::mutex> lock(posted_mutex_);
    if (posted_.empty()) return;
    task = std::move(posted_.front());
    posted_.pop_front();
  }
  task();
}

void GtkShell::on_fatal_log(const gchar*, GLogLevelFlags, const gchar* message, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  const std::string_view text = message != nullptr ? message : "a fatal error in the web view";
  // WebKit logs without a domain, and ends the program this way when it cannot go on:
  // above all when a web process dies before it has sent its id ("readPIDFromPeer:
  // Unexpected short read from PID socket") or cannot be spawned at all, which it
  // reports through no signal. GLib aborts once this handler returns, so the program
  // finishes from here, on the UI thread. Elsewhere, or a second time, GLib's abort
  // goes ahead as it would have, with the message (this handler replaces GLib's own
  // printing).
  if (g_thread_self() != self->ui_thread_ || self->stranded_) {
    self->os().print_error(text);
    return;
  }
  self->finish_stranded(text);
}

void GtkShell::finish_stranded(std::string_view reason) {
  stranded_ = true;
  // Said here whatever follows: GLib's own printing of it is replaced, and a page given
  // up before, or a loop already ending, says nothing more of it.
  os().log(std::string("web view: fatal error: ").append(reason));
  // Nothing presents a window from here on: later starts are told so at once.
  if (SingleSetupClaim* single = setup().single_setup_claim()) single->windowless(0);
  // WebKit is inside the call that reported the error and cannot go on, and with it
  // GTK's loop: neither is used again, and no task of the loop runs here. The window
  // is only hidden; the install run goes on on its own thread, and the program ends
  // from here as the page policy would have it end without a page.
  if (window_ != nullptr) {
    if (GdkWindow* gdk_window = gtk_widget_get_window(window_)) gdk_window_hide(gdk_window);
    gdk_display_flush(gtk_widget_get_display(window_));
  }
  const bool loop_ending = loop_done_ || quit_requested_ || (window_ == nullptr && !keep_running_);
  std::optional<std::string> wizard = wizard_reason();
  if (!loop_ending) {
    abandon_without_loop(reason);
    std::unique_lock<std::mutex> lock(posted_mutex_);
    run_ended_signal_.wait(lock, [this] { return !setup().run_at_work(); });
    lock.unlock();
    wizard = wizard_after_run();
  }
  end_webkit_children(0);
  setup().end();
  const int code = wizard ? run_wizard_instead(os(), setup(), *wizard)
                          : (exit_cleanup(os(), setup()), exit_code_);
  // The process ends here, not through setup_main: its last line is written here.
  os().log_format("exit code {}", static_cast<std::uint32_t>(code));
  ::_exit(code);
}

void set_default_icon(Os& os) {
  // A missing or unreadable icon leaves the window without one; nothing else changes,
  // but a broken build is named.
  std::span<const std::uint8_t> image = find_ico_image(embedded_icon_file(), 32);
  if (image.empty()) return os.print_error("Quorvex setup: the window icon: no 32x32 image");
  auto loader = adopt_ref(gdk_pixbuf_loader_new());
  GError* error = nullptr;
  const bool written = gdk_pixbuf_loader_write(loader.get(), image.data(), image.size(), &error);
  // Closed in any case (a loader left open warns when it goes); its error only counts
  // when the image was written.
  GError* close_error = nullptr;
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &close_error : nullptr);
  if (GError* failed = written ? close_error : error) {
    os.print_error(std::string("Quorvex setup: the window icon: ") + failed->message);
    g_error_free(failed);
    return;
  }
  if (!closed) return;
  if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get())) {
    gtk_window_set_default_icon(pixbuf);
  }
}

}  // namespace

WindowModeResult run_window_mode(Os& os, Setup& setup, const NativeString& webview_dir) {
  // web_runtime_available opened it a moment ago; it may have gone since.
  if (!gtk_init_check(nullptr, nullptr)) return WindowModeResult{"cannot open the display", 0};
  AppContext context = build_app_context(os, kOwnOrigin, BridgeTransport::WebKitMessageWithReply);
  set_default_icon(os);
  // Lives until the process ends (see the file comment).
  auto* shell = new GtkShell(os, setup, std::move(context));
  return run_setup_window(*shell, os, webview_dir, test_page_limits(PageLimits{}));
}

}  // namespace quorvex
