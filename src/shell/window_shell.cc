// Platform-free steps of the window mode, shared by the GTK and the Win32 shell.
#include "shell/window_shell.h"

#include <optional>
#include <string>
#include <utility>

#include "base/decimal.h"
#include "core/install_run.h"
#include "core/lifecycle.h"
#include "core/setup_state.h"
#include "os/os.h"

namespace quorvex {
namespace {

constexpr std::size_t kContextThreadStack = std::size_t{8} << 20;
// How often the native view looks at the run: as often as the page asks.
constexpr Millis kNativeViewRefreshMs = 120;

std::string_view fault_name(PageFault fault) {
  switch (fault) {
    case PageFault::Failed:
      return "failed";
    case PageFault::RenderGone:
      return "render process gone";
    case PageFault::BrowserGone:
      return "browser gone";
  }
  return "failed";
}

}  // namespace

WindowDescription setup_window_description(const NativeString& webview_dir) {
  WindowDescription d;
  d.label = kMainWindowLabel;
  d.content = "setup.html";
  d.title = "Установка Quorvex";
  d.width = 460;
  d.height = 330;
  d.resizable = false;
  d.maximizable = false;
  d.decorations = false;
  d.shadow = true;
  d.centered = true;
  d.background = Rgba{0, 0, 0, 255};
  d.data_dir = webview_dir;
  return d;
}

Point centered_origin(const Rect& work_area, int width, int height) {
  // Integer division truncates toward zero, also for a window wider than the area.
  return Point{work_area.x + (work_area.width - width) / 2,
               work_area.y + (work_area.height - height) / 2};
}

AppContext build_app_context(Os& os, std::string_view own_origin, BridgeTransport transport) {
  // Written on the context thread, read here once it has finished.
  std::optional<AppContext> built;
  OsError key_error{};
  auto body = [&] {
    Result<BridgeKey> key = make_bridge_key(os);
    if (!key) {
      key_error = key.error();
      return;
    }
    AppContext ctx;
    ctx.own_origin = std::string(own_origin);
    ctx.assets = asset_table();
    ctx.key = std::move(key.value());
    ctx.bridge_script = bridge_init_script(ctx.key, transport, own_origin);
    built = std::move(ctx);
  };
  if (Result<void> ran = os.run_on_thread(body, kContextThreadStack); !ran) {
    os.fatal("unable to create thread with 8MiB stack: " + os.describe(ran.error()));
  }
  if (!built) fail_start(os, "no random source for the bridge key: " + os.describe(key_error));
  return std::move(*built);
}

WindowModeResult run_setup_window(WindowShell& shell, Os& os, const NativeString& webview_dir,
                                  const PageLimits& limits) {
  // The hook runs inside shell.run(), while `webview_dir` is still alive.
  auto hook = [&shell, &webview_dir, &limits] {
    ShellStatus created = shell.create_window(setup_window_description(webview_dir));
    shell.os().log(created.ok() ? "window: shown" : "window: cannot be made: " + created.error);
    if (created.kind == ShellStatus::Kind::NoWindow) {
      // Nothing was started yet: the installer's own wizard does the whole job.
      shell.request_wizard(std::move(created.error));
      return ShellStatus::success();
    }
    if (!created.ok()) return created;
    // The run does not wait for the page: the page picks up whatever phase the run
    // has reached once it shows, and a page that never shows costs the user nothing.
    start_install_run(AppHandle(shell));
    shell.start_page(limits);
    return ShellStatus::success();
  };
  const int code = shell.run(std::move(hook));
  // The wizard still needs the work folder: the caller cleans up after it.
  if (shell.wizard_reason()) return WindowModeResult{shell.wizard_reason(), 0};
  exit_cleanup(os, shell.setup());
  return WindowModeResult{std::nullopt, code};
}

void WindowShell::start_page(const PageLimits& limits) {
  policy_ = PagePolicy(limits);
  act(policy_.start(now_ms()));
}

void WindowShell::install_run_ended() {
  post_to_ui([this] {
    // Another run may have started meanwhile (a retry): only Failed is a failure.
    act(policy_.run_ended(setup_.read_snapshot().phase != Phase::Failed));
  });
}

void WindowShell::log_page(PageGen gen, std::string_view what, std::string_view detail,
                           bool of_view) {
  auto append_gen = [](std::string& line, PageGen of) {
    append_decimal(line, of.view);
    line.push_back('.');
    append_decimal(line, of.load);
  };
  std::string line = "page ";
  append_gen(line, gen);
  line.append(": ").append(what);
  if (!detail.empty()) line.append(": ").append(detail);
  // What the policy did with it is the reader's question: a report of a replaced
  // attempt changes nothing.
  if (policy_.is_stale(gen, of_view)) {
    line.append(" (stale: the current attempt is ");
    append_gen(line, policy_.current());
    line.push_back(')');
  }
  os_.log(line);
}

void WindowShell::page_reached(PageGen gen, PageStep step) {
  log_page(gen, page_step_name(step));
  policy_.reached(gen, step, now_ms());
  act(PageAction::None);
}

void WindowShell::page_loaded(PageGen gen) {
  log_page(gen, "loaded");
  asked_ = false;
  hung_ = false;
  policy_.loaded(gen, now_ms());
  act(PageAction::None);
}

void WindowShell::page_unresponsive(PageGen gen) {
  // Said again every second or few for as long as it lasts: once per hang in the log.
  if (!std::exchange(hung_, true)) log_page(gen, "its render process does not answer");
  policy_.unresponsive(gen, now_ms());
  act(PageAction::None);
}

void WindowShell::page_responsive(PageGen gen) {
  if (std::exchange(hung_, false)) log_page(gen, "its render process answers again");
  policy_.responsive(gen, now_ms());
  act(PageAction::None);
}

void WindowShell::page_visible(bool shown) {
  os_.log(shown ? "window: shown again" : "window: minimised");
  policy_.visible(shown, now_ms());
  act(PageAction::None);
}

void WindowShell::page_failed(PageGen gen, PageFault fault, std::string_view why) {
  log_page(gen, fault_name(fault), why, fault == PageFault::BrowserGone);
  act(policy_.fault(gen, fault, why, now_ms()));
}

void WindowShell::page_timer() { act(policy_.tick(now_ms())); }

void WindowShell::page_closed() {
  // The program is ending: an install run still going starts no application now,
  // although the process may wait some seconds more for the web view to let go.
  if (policy_.stage() != PageStage::Ended) os_.log("window: closed");
  setup_.end();
  policy_.closed();
  pending_ = PageAction::None;
  native_view_.reset();
  set_page_timer(std::nullopt);
}

void WindowShell::native_view_closed() { close_setup(AppHandle(*this)); }

void WindowShell::say_page_lost() {
  os_.print_error("Quorvex setup page lost (" + policy_.reason() +
                  "): the installation goes on without it");
}

std::string WindowShell::wizard_reason_for_failed_run() {
  std::string why = policy_.reason();
  why.append("; the installation did not succeed: ");
  why.append(describe_run_failure(os_, setup_.last_failure(), setup_.work_dir()));
  return why;
}

void WindowShell::abandon_without_loop(std::string_view why) {
  pending_ = PageAction::None;
  native_view_.reset();
  set_page_timer(std::nullopt);
  if (policy_.abandon(why) == PageAction::DropPage) say_page_lost();
}

std::optional<std::string> WindowShell::wizard_after_run() {
  if (wizard_reason_) return wizard_reason_;
  // The page was given up, or this asks for it: a failed run runs the wizard.
  if (setup_.read_snapshot().phase == Phase::Failed) return wizard_reason_for_failed_run();
  return std::nullopt;
}

std::optional<std::string> WindowShell::answer_page(std::string_view message,
                                                    const BridgeSender& sender, PageGen gen) {
  const Phase before = setup_.read_snapshot().phase;
  std::optional<std::string> reply =
      handle_bridge_message(message, sender, context_.key, context_.own_origin, AppHandle(*this));
  // Only a call that the bridge answered is the page's: what it drops could come
  // from anywhere.
  if (reply) {
    // The page asks every 120 ms: only its first call after a load is worth a line.
    if (!std::exchange(asked_, true)) log_page(gen, "asked for the state");
    // A page that calls is not hung: a later hang is a new one, and logged. (WebView2
    // never reports a render process that answers again; the page's call says it.)
    hung_ = false;
    policy_.page_called(gen, before, setup_.read_snapshot().phase, now_ms());
    act(PageAction::None);
  }
  return reply;
}

void WindowShell::act(PageAction action) {
  if (action != PageAction::None) {
    pending_ = action;
    if (!task_posted_) {
      task_posted_ = true;
      post_to_ui([this] {
        task_posted_ = false;
        carry_out();
      });
    }
  }
  arm_page_timer();
}

void WindowShell::arm_page_timer() {
  const Millis now = now_ms();
  std::optional<Millis> deadline = policy_.next_deadline();
  if (policy_.wants_native_view()) {
    const NativeView view = native_view_of(setup_.read_snapshot());
    if (!native_view_) os_.log("window: the native view shows (no page to see)");
    if (view != native_view_) show_native_view(view);
    native_view_ = view;
    if (!deadline || *deadline > now + kNativeViewRefreshMs) deadline = now + kNativeViewRefreshMs;
  } else if (std::exchange(native_view_, std::nullopt)) {
    os_.log("window: the page replaces the native view");
    hide_native_view();
  }
  if (!deadline) return set_page_timer(std::nullopt);
  set_page_timer(static_cast<std::uint32_t>(*deadline > now ? *deadline - now : 0));
}

void WindowShell::carry_out() {
  const PageGen gen = policy_.current();
  const PageAction action = std::exchange(pending_, PageAction::None);
  if (action != PageAction::None) {
    log_page(gen, page_action_name(action),
             action == PageAction::Make && gen.view == 1 ? "" : policy_.last_fault());
  }
  switch (action) {
    case PageAction::None:
      break;
    case PageAction::Make:
      make_page(gen);
      break;
    case PageAction::EndRenderer:
      end_renderer(gen);
      break;
    case PageAction::Reload:
      reload_page(gen);
      break;
    case PageAction::DropPage:
      say_page_lost();
      drop_page();
      break;
    case PageAction::RunWizard:
      drop_window();
      request_wizard(wizard_reason_for_failed_run());
      break;
  }
  // What was carried out may have moved a deadline (a report it made at once).
  arm_page_timer();
}

}  // namespace quorvex
