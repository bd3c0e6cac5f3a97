#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/setup_state.h"
#include "core/testing/fake_os.h"
#include "shell/window_shell.h"

namespace quorvex {
namespace {

using testing::FakeFatal;
using testing::FakeOs;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(SetupWindowDescription, IsTheFramelessBlackCentredMainWindow) {
  const WindowDescription d = setup_window_description(QV_NATIVE("/tmp/w/webview"));
  EXPECT_EQ(d.label, "main");
  EXPECT_EQ(d.content, "setup.html");
  EXPECT_EQ(d.title, "Установка Quorvex");
  EXPECT_EQ(d.width, 460);
  EXPECT_EQ(d.height, 330);
  EXPECT_FALSE(d.resizable);
  EXPECT_FALSE(d.maximizable);
  EXPECT_FALSE(d.decorations);
  EXPECT_TRUE(d.shadow);
  EXPECT_TRUE(d.centered);
  EXPECT_EQ(d.background.red + d.background.green + d.background.blue, 0);
  EXPECT_EQ(d.background.alpha, 255);
  EXPECT_EQ(d.data_dir, QV_NATIVE("/tmp/w/webview"));
}

TEST(CenteredOrigin, HalvesTheDifferencesTowardZero) {
  struct Case {
    Rect area;
    int width, height;
    Point expected;
  };
  const Case cases[] = {
      {{0, 0, 1280, 800}, 400, 300, {440, 250}},
      {{0, 0, 1920, 1200}, 691, 495, {614, 352}},        // halves of odd differences: down
      {{48, 24, 1232, 776}, 400, 300, {464, 262}},       // panels at the left and top
      {{-1920, 0, 1920, 1080}, 400, 300, {-1160, 390}},  // display left of the origin
      {{0, 0, 300, 200}, 401, 301, {-50, -50}},          // larger than the area: toward zero
      {{0, 0, 401, 301}, 400, 300, {0, 0}},              // odd difference of one
  };
  for (const Case& c : cases) {
    const Point p = centered_origin(c.area, c.width, c.height);
    EXPECT_EQ(p.x, c.expected.x) << c.area.x << "," << c.area.width;
    EXPECT_EQ(p.y, c.expected.y) << c.area.y << "," << c.area.height;
  }
}

// Starts threads for real, so that the context thread runs beside the waiting caller.
class ThreadingOs : public FakeOs {
 public:
  std::vector<std::size_t> stack_sizes;
  Result<void> run_on_thread(std::function<void()> body, std::size_t stack_size) override {
    stack_sizes.push_back(stack_size);
    std::thread(std::move(body)).join();
    return {};
  }
};

TEST(BuildAppContext, BuildsOnAnEightMebibyteThreadAndWaitsForIt) {
  ThreadingOs os;
  const AppContext ctx =
      build_app_context(os, "quorvex://localhost", BridgeTransport::WebKitMessageWithReply);
  ASSERT_EQ(os.stack_sizes.size(), 1u);
  EXPECT_EQ(os.stack_sizes[0], std::size_t{8} * 1024 * 1024);
  EXPECT_EQ(ctx.own_origin, "quorvex://localhost");
  EXPECT_EQ(ctx.key.hex.size(), 32u);
  EXPECT_THAT(ctx.bridge_script, HasSubstr(ctx.key.hex));
  EXPECT_FALSE(ctx.assets.empty());
}

TEST(BuildAppContext, RefusedThreadIsFatal) {
  FakeOs os;
  os.fail_start_thread = true;
  try {
    (void)build_app_context(os, "quorvex://localhost", BridgeTransport::WebKitMessageWithReply);
    FAIL() << "returned";
  } catch (const FakeFatal& fatal) {
    EXPECT_THAT(fatal.message, StartsWith("unable to create thread with 8MiB stack: "));
  }
}

// The key is made on the context thread; its failure must still end start-up there.
class NoRandomOs : public ThreadingOs {
 public:
  Result<void> random_bytes(std::span<std::byte>) override { return OsError{5}; }
};

TEST(BuildAppContext, NoRandomSourceIsFatal) {
  NoRandomOs os;
  try {
    (void)build_app_context(os, "quorvex://localhost", BridgeTransport::WebKitMessageWithReply);
    FAIL() << "returned";
  } catch (const FakeFatal& fatal) {
    EXPECT_THAT(fatal.message, StartsWith("failed to start Quorvex setup: "));
    EXPECT_THAT(fatal.message, HasSubstr(os.describe(OsError{5})));
  }
}

// A shell whose loop is the ready step and then the tasks the test lets run, with a
// clock the test moves. It records what the page policy had it do.
class ScriptedShell : public WindowShell {
 public:
  ScriptedShell(FakeOs& os, Setup& setup) : WindowShell(os, setup, AppContext{}), os_(os) {}
  ShellStatus create_result = ShellStatus::success();
  std::vector<WindowDescription> created;
  std::size_t threads_at_create = 0;
  ShellStatus ready_status;
  int loop_code = 0;
  bool closed_while_created = false;

  bool dropped = false;
  std::deque<std::function<void()>> ui_tasks;
  std::vector<int> exits;
  std::vector<std::string> done;       // "make", "end", "reload", "drop-page", "drop", in order
  std::vector<std::string> views;      // the native view's titles shown, "" when hidden
  PageGen gen;                         // of the last action carried out
  std::optional<std::uint32_t> timer;  // the page timer as last armed
  Millis now = 1000;

  void post_to_ui(std::function<void()> task) override { ui_tasks.push_back(std::move(task)); }
  bool has_window(std::string_view) override {
    return !created.empty() && !closed_while_created && !dropped;
  }
  void destroy_window(std::string_view) override {}
  void minimize_window(std::string_view) override {}
  void request_exit(int code) override { exits.push_back(code); }
  ShellStatus create_window(const WindowDescription& d) override {
    threads_at_create = os_.threads.size();
    created.push_back(d);
    return create_result;
  }
  int run(std::function<ShellStatus()> on_ready) override {
    ready_status = on_ready();
    return loop_code;
  }
  void run_tasks() {
    while (!ui_tasks.empty()) {
      std::function<void()> task = std::move(ui_tasks.front());
      ui_tasks.pop_front();
      task();
    }
  }

  // The platform shell's reports, for the test to make.
  using WindowShell::page_failed;
  using WindowShell::page_loaded;
  using WindowShell::page_reached;
  using WindowShell::page_timer;

 private:
  void make_page(PageGen g) override {
    gen = g;
    done.push_back("make");
  }
  void end_renderer(PageGen g) override {
    gen = g;
    done.push_back("end");
  }
  void reload_page(PageGen g) override {
    gen = g;
    done.push_back("reload");
  }
  void drop_page() override { done.push_back("drop-page"); }
  void drop_window() override {
    done.push_back("drop");
    dropped = true;
  }
  void show_native_view(const NativeView& view) override {
    views.emplace_back(std::string(view.status) + " " + std::to_string(view.percent));
  }
  void hide_native_view() override { views.emplace_back(""); }
  void set_page_timer(std::optional<std::uint32_t> ms) override { timer = ms; }
  Millis now_ms() override { return now; }

  FakeOs& os_;
};

TEST(RunSetupWindow, TheWindowThenTheRunThenItsWebViewThenTheCleanUp) {
  FakeOs os;
  quorvex::Setup setup(
      QV_NATIVE("tmp/quorvex-setup-4242"),
      std::move(os.try_claim_work_dir(QV_NATIVE("tmp/quorvex-setup-4242")).value()));
  ScriptedShell shell(os, setup);
  const WindowModeResult ended =
      run_setup_window(shell, os, QV_NATIVE("tmp/quorvex-setup-4242/webview"));
  EXPECT_FALSE(ended.wizard_reason.has_value());
  EXPECT_EQ(ended.exit_code, 0);
  ASSERT_EQ(shell.created.size(), 1u);
  EXPECT_EQ(shell.created[0].data_dir, QV_NATIVE("tmp/quorvex-setup-4242/webview"));
  EXPECT_TRUE(shell.ready_status.ok());
  EXPECT_EQ(shell.threads_at_create, 0u);  // the run starts only after the window
  EXPECT_EQ(os.threads.size(), 1u) << "the run does not wait for the page";
  // The web view is made from a task of the loop, not inside the ready step.
  EXPECT_TRUE(shell.done.empty());
  shell.run_tasks();
  EXPECT_EQ(shell.done, std::vector<std::string>{"make"});
  EXPECT_EQ(shell.timer, PageLimits{}.blank_ms) << "the native view is due before the runtime";
  ASSERT_FALSE(os.removed_trees.empty());
  EXPECT_EQ(os.removed_trees.front(), QV_NATIVE("tmp/quorvex-setup-4242"));
}

TEST(RunSetupWindow, WindowFailureStartsNoRunAndIsReported) {
  FakeOs os;
  quorvex::Setup setup(QV_NATIVE("tmp/quorvex-setup-4242"));
  ScriptedShell shell(os, setup);
  shell.create_result = ShellStatus::failure("no window class");
  (void)run_setup_window(shell, os, QV_NATIVE("tmp/quorvex-setup-4242/webview"));
  EXPECT_EQ(shell.ready_status.kind, ShellStatus::Kind::Fatal);
  EXPECT_EQ(shell.ready_status.error, "no window class");
  EXPECT_TRUE(os.threads.empty());
}

TEST(RunSetupWindow, NoWindowHandsTheWorkFolderToTheWizard) {
  FakeOs os;
  quorvex::Setup setup(
      QV_NATIVE("tmp/quorvex-setup-4242"),
      std::move(os.try_claim_work_dir(QV_NATIVE("tmp/quorvex-setup-4242")).value()));
  ScriptedShell shell(os, setup);
  shell.create_result = ShellStatus::no_window("no window station");
  const WindowModeResult ended =
      run_setup_window(shell, os, QV_NATIVE("tmp/quorvex-setup-4242/webview"));
  EXPECT_TRUE(shell.ready_status.ok()) << "not fatal";
  EXPECT_EQ(ended.wizard_reason, "no window station");
  EXPECT_EQ(shell.exits, std::vector<int>{0}) << "the loop ends";
  EXPECT_TRUE(os.threads.empty()) << "no install run";
  EXPECT_TRUE(os.removed_trees.empty()) << "the wizard still needs the work folder";
}

// The platform shell reports from inside the runtime's callbacks; the policy's actions
// run only from a task of the loop, and what the abandoned attempt reports meanwhile
// does not count twice.
TEST(WindowShellPage, ActionsRunFromTheLoopAndStaleReportsAreDropped) {
  FakeOs os;
  quorvex::Setup setup(QV_NATIVE("tmp/quorvex-setup-4242"));
  ScriptedShell shell(os, setup);
  shell.start_page(PageLimits{3000, 1500, 1000, 500, 60000});
  shell.run_tasks();
  ASSERT_EQ(shell.done, std::vector<std::string>{"make"});

  const PageGen first = shell.gen;
  shell.page_failed(first, PageFault::Failed, "cannot start the web view runtime: E_FAIL");
  EXPECT_EQ(shell.done.size(), 1u) << "not inside the report";
  shell.page_failed(first, PageFault::Failed, "a late answer of the same attempt");
  shell.page_loaded(first);  // stale as well
  shell.run_tasks();
  EXPECT_EQ(shell.done, (std::vector<std::string>{"make", "make"}));
  EXPECT_EQ(shell.timer, 3000u);

  // The second attempt stalls at its load: the timer's deadline is that step failing,
  // and with both attempts spent the page is given up for the run to go on.
  shell.page_reached(shell.gen, PageStep::Load);
  EXPECT_EQ(shell.timer, 1500u);
  shell.now += 1500;
  shell.page_timer();
  shell.run_tasks();
  EXPECT_EQ(shell.done, (std::vector<std::string>{"make", "make", "drop-page"}));
  ASSERT_EQ(os.errors.size(), 1u);
  EXPECT_EQ(os.errors[0],
            "Quorvex setup page lost (cannot start the web view runtime: E_FAIL; again: no "
            "answer within 2 s while loading the page): the installation goes on without it");
  EXPECT_FALSE(shell.wizard_reason());
  EXPECT_EQ(shell.timer, 120u) << "no deadline: only the native view follows the run";
}

// Deadlines and current reports while an action waits for its task: the one-shot
// timer, cleared by the platform shell before it calls page_timer, is armed again
// whatever the policy answers, and a report of the standing view still counts.
TEST(WindowShellPage, NoDeadlineOrCurrentReportIsLostWhileAnActionIsPending) {
  FakeOs os;
  quorvex::Setup setup(QV_NATIVE("tmp/quorvex-setup-4242"));
  ScriptedShell shell(os, setup);
  shell.start_page(PageLimits{3000, 1500, 1000, 500, 60000});
  shell.run_tasks();
  shell.page_loaded(shell.gen);
  const PageGen shown = shell.gen;
  shell.page_failed(shown, PageFault::RenderGone, "its render process exited");
  ASSERT_EQ(shell.timer, 1500u) << "the reload's load is waited for";

  // The timer fires early while the reload still waits for its task.
  shell.timer.reset();
  shell.now += 1000;
  shell.page_timer();
  EXPECT_EQ(shell.timer, 500u) << "armed again";
  // Its deadline comes before the reload ran: the render process is ended instead.
  shell.timer.reset();
  shell.now += 500;
  shell.page_timer();
  EXPECT_EQ(shell.timer, 1500u);
  // The browser exits meanwhile: reported under the standing view, it is current.
  shell.page_failed(shown, PageFault::BrowserGone, "its browser process exited");
  EXPECT_EQ(shell.timer, 3000u) << "the runtime's deadline of a new attempt";
  shell.run_tasks();
  EXPECT_EQ(shell.done, (std::vector<std::string>{"make", "make"})) << "one task, the latest";
  EXPECT_EQ(shell.gen.view, shown.view + 1);
  EXPECT_TRUE(os.errors.empty()) << "not given up";
}

// The native view follows the policy and the run: shown once the window has had no
// page for blank_ms, updated only when what it shows changes (looking every 120 ms),
// and taken away when the page loads.
TEST(WindowShellPage, TheNativeViewFollowsTheRunUntilThePageReplacesIt) {
  FakeOs os;
  quorvex::Setup setup(QV_NATIVE("tmp/quorvex-setup-4242"));
  ScriptedShell shell(os, setup);
  PageLimits limits;
  limits.blank_ms = 1500;
  shell.start_page(limits);
  shell.run_tasks();
  EXPECT_EQ(shell.timer, 1500u) << "black until then";
  EXPECT_TRUE(shell.views.empty());
  setup.set_progress(Phase::Installing, 21);
  shell.now += 1500;
  shell.page_timer();
  EXPECT_EQ(shell.views,
            std::vector<std::string>{"Ставим приложение. Это займёт несколько секунд. 21"});
  EXPECT_EQ(shell.timer, 120u);
  shell.now += 120;
  shell.page_timer();
  EXPECT_EQ(shell.views.size(), 1u) << "nothing changed, nothing drawn";
  setup.set_progress(Phase::Installing, 24);
  shell.now += 120;
  shell.page_timer();
  EXPECT_EQ(shell.views.back(), "Ставим приложение. Это займёт несколько секунд. 24");
  shell.page_loaded(shell.gen);
  EXPECT_EQ(shell.views.back(), "") << "the page replaces it";
  EXPECT_EQ(shell.timer, PageLimits{}.poll_ms) << "the page's own deadline again";
}

TEST(WindowShellPage, WithoutItsPageTheRunEndsTheSetupOrRunsTheWizard) {
  struct Case {
    const char* what;
    bool succeeded;
    std::optional<std::string> wizard;
  };
  const Case cases[] = {
      {"success: the launch step ends the setup", true, std::nullopt},
      {"failure: the wizard, saying why the run failed", false,
       "its render process exited, after 3 reloads; the installation did not succeed: the "
       "installer ended with exit code 3"},
  };
  for (const Case& c : cases) {
    FakeOs os;
    quorvex::Setup setup(QV_NATIVE("tmp/quorvex-setup-4242"));
    ScriptedShell shell(os, setup);
    shell.start_page(PageLimits{});
    shell.run_tasks();
    shell.page_loaded(shell.gen);
    for (int i = 0; i < 4; ++i) {
      shell.page_loaded(shell.gen);
      shell.page_failed(shell.gen, PageFault::RenderGone, "its render process exited");
      shell.run_tasks();
    }
    EXPECT_EQ(shell.done.back(), "drop-page") << c.what;
    if (c.succeeded) {
      setup.set_progress(Phase::Launching, 100);
    } else {
      setup.fail_run({RunFailure::Cause::ExitCode, 3});
    }
    shell.install_run_ended();  // from the run's thread: handed to the loop
    EXPECT_FALSE(shell.wizard_reason()) << c.what;
    shell.run_tasks();
    EXPECT_EQ(shell.wizard_reason(), c.wizard) << c.what;
    EXPECT_EQ(shell.exits, c.wizard ? std::vector<int>{0} : std::vector<int>{}) << c.what;
  }
}

}  // namespace
}  // namespace quorvex
