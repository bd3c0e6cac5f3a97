/*
 * Tests setup_main end to end against FakeOs, with the shell seam (web_runtime_available and
 * run_window_mode) defined here as plain functions steered by file-level globals. Each test sets
 * the fake's folders, children and failures, calls setup_main, and then checks what the fake
 * recorded: spawned programs, folders left behind, held claims, error lines and the private log
 * file. The fixture constructor resets the globals, because they outlive each test within the one
 * test process. Cases cover the silent, wizard and window modes, the hand-over to a running setup,
 * unclaimable or unusable work folders, and the exact log and stderr text for each.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/setup_main.h"
#include "core/product_names.h"
#include "core/setup_state.h"
#include "core/testing/fake_os.h"
#include "shell/shell.h"

namespace quorvex {

// The shell seam, scripted per test (this executable links no real shell).
namespace {
// Script and record for the seam: g_runtime is what web_runtime_available answers, g_window_result
// is what run_window_mode returns, and the other values capture what run_window_mode was handed on
// its last call.
bool g_runtime = true;
int g_window_calls = 0;
NativeString g_window_work_dir;
bool g_window_claimed = false;
bool g_window_single = false;
NativeString g_webview_dir;
WindowModeResult g_window_result;
}  // namespace

bool web_runtime_available(Os&) { return g_runtime; }

// Captures the Setup as it is at the moment window mode starts, so tests can check that the work
// folder and both claims were in place before any window existed.
WindowModeResult run_window_mode(Os&, Setup& setup, const NativeString& webview_dir) {
  ++g_window_calls;
  g_window_work_dir = setup.work_dir();
  g_window_claimed = setup.work_dir_claim() != nullptr;
  g_window_single = setup.single_setup_claim() != nullptr;
  g_webview_dir = webview_dir;
  return g_window_result;
}

namespace {

using testing::FakeFatal;
using testing::FakeOs;

// The work folder setup_main is expected to make inside kTemp. kStale is a leftover that the
// silent and window runs remove, and that a handed-over second start leaves untouched.
const NativeString kTemp = QV_NATIVE("tmp");
const NativeString kWorkDir = join_path(kTemp, QV_NATIVE("quorvex-setup-4242"));
const NativeString kStale = join_path(kTemp, QV_NATIVE("quorvex-setup-17"));
// So long that no program could be started from the work folder in it.
const NativeString kLongTemp(kMaxProgramPath, QV_NATIVE('t'));

class SetupMainTest : public ::testing::Test {
 protected:
  // Every test starts with the runtime present and a window that ends with exit code 0 and no
  // wizard reason, with only the temporary folder and one stale folder existing.
  SetupMainTest() {
    g_runtime = true;
    g_window_calls = 0;
    g_window_result = {};
    os.dirs = {kTemp, kStale};
  }
  // Reuses the fixture's one FakeOs, so a second call in the same test sees whatever the first
  // call left behind (relied on at the end of two tests below).
  int run() { return setup_main(os, args); }

  FakeOs os;
  std::vector<NativeString> args = {QV_NATIVE("quorvex-setup")};
};

// A lowercase "/s" still selects silent mode, while the installer is always passed "/S". The
// child's exit code 5 becomes the program's. Afterwards both folders are gone and nothing is still
// held.
TEST_F(SetupMainTest, SilentSwitchRunsTheInstallerSilently) {
  args.push_back(QV_NATIVE("/s"));
  os.children.push_back({.runs_ms = 5, .exit_code = 5});
  EXPECT_EQ(run(), 5);
  ASSERT_EQ(os.spawns.size(), 1u);
  EXPECT_EQ(os.spawns[0].program, join_path(kWorkDir, kInstallerFileName));
  EXPECT_EQ(os.spawns[0].args, std::vector<NativeString>{QV_NATIVE("/S")});
  EXPECT_FALSE(os.dirs.contains(kStale));
  EXPECT_FALSE(os.dirs.contains(kWorkDir));
  EXPECT_TRUE(os.held.empty());
  EXPECT_EQ(g_window_calls, 0);
}

// Without a runtime and without "/S", the installer runs as its own wizard, with no arguments.
TEST_F(SetupMainTest, NoRuntimeRunsTheWizard) {
  g_runtime = false;
  os.children.push_back({.runs_ms = 5, .exit_code = 2});
  EXPECT_EQ(run(), 2);
  ASSERT_EQ(os.spawns.size(), 1u);
  EXPECT_TRUE(os.spawns[0].args.empty());
  EXPECT_EQ(g_window_calls, 0);
}

TEST_F(SetupMainTest, WindowModeGetsTheWorkAndWebViewFolders) {
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(g_window_calls, 1);
  EXPECT_EQ(g_window_work_dir, kWorkDir);
  // Made and marked live before the window (whose web view writes into it) exists.
  EXPECT_TRUE(g_window_claimed);
  EXPECT_TRUE(os.dirs.contains(kWorkDir));
  EXPECT_EQ(g_webview_dir, join_path(kWorkDir, QV_NATIVE("webview")));
  EXPECT_TRUE(os.spawns.empty());
  EXPECT_FALSE(os.dirs.contains(kStale));
}

// A wizard_reason from the window sends the run through run_wizard_instead, so the result is the
// installer's 3 rather than the window's 0, and the reason reaches stderr exactly once.
TEST_F(SetupMainTest, AWindowWithoutItsPageHandsOverToTheWizard) {
  g_window_result = {.wizard_reason = "the web view runtime crashed", .exit_code = 0};
  os.children.push_back({.runs_ms = 5, .exit_code = 3});
  EXPECT_EQ(run(), 3) << "the wizard's exit code";
  EXPECT_EQ(g_window_calls, 1);
  ASSERT_EQ(os.spawns.size(), 1u);
  EXPECT_EQ(os.spawns[0].program, join_path(kWorkDir, kInstallerFileName));
  EXPECT_TRUE(os.spawns[0].args.empty()) << "the wizard: no /S";
  EXPECT_FALSE(os.dirs.contains(kWorkDir)) << "the work folder is cleaned up";
  EXPECT_TRUE(os.held.empty());
  ASSERT_EQ(os.errors.size(), 1u);
  EXPECT_NE(os.errors[0].find("the web view runtime crashed"), std::string::npos);

  // Without a work folder of its own even the wizard cannot run: that stays fatal.
  os.live_dirs.insert(kWorkDir);
  // The second run keeps the first run's fake, with the work folder now marked live elsewhere.
  EXPECT_THROW(run(), FakeFatal);
}

// In silent mode an unclaimable folder means exit code 1 before any file is written. The window,
// by contrast, still opens, but its Setup carries no folder claim.
TEST_F(SetupMainTest, AFolderThatCannotBeClaimedGetsNothingWritten) {
  os.live_dirs.insert(kWorkDir);  // held by a setup of our id that runs elsewhere
  args.push_back(QV_NATIVE("/S"));
  os.children.push_back({});
  EXPECT_EQ(run(), 1);
  EXPECT_TRUE(os.spawns.empty());
  EXPECT_TRUE(os.files.empty());

  args.pop_back();  // the window opens, but without a folder of its own
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(g_window_calls, 1);
  EXPECT_FALSE(g_window_claimed);
}

// A busy single-setup claim hands over: one show request, exit code 0, and no work folder made.
// The stale folder survives, which shows that clean-up only runs after the claim.
TEST_F(SetupMainTest, ASecondWindowStartHandsOverBeforeWritingAnything) {
  os.single_claim_failures = {OsError{OsError::kBusy}};
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(os.show_waits.size(), 1u);
  EXPECT_EQ(g_window_calls, 0);
  EXPECT_TRUE(os.spawns.empty());
  EXPECT_FALSE(os.dirs.contains(kWorkDir));
  EXPECT_TRUE(os.dirs.contains(kStale)) << "not even the stale clean-up ran";
  EXPECT_EQ(os.errors,
            std::vector<std::string>{
                "Quorvex setup is already running: its window was brought to the front"});
}

// In the direct modes the queued claim failure is never used, so its list still holds one entry
// afterwards: those modes never ask for the single-setup place.
TEST_F(SetupMainTest, TheWindowHoldsTheSingleSetupPlaceTheDirectModesNeverAsk) {
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(g_window_single);
  for (bool silent : {true, false}) {
    FakeOs direct;
    direct.dirs = {kTemp};
    direct.single_claim_failures = {OsError{OsError::kBusy}};
    direct.children.push_back({.exit_code = 4});
    g_runtime = false;  // without "/S": the wizard
    std::vector<NativeString> direct_args = {QV_NATIVE("quorvex-setup")};
    if (silent) direct_args.push_back(QV_NATIVE("/S"));
    EXPECT_EQ(setup_main(direct, direct_args), 4) << silent;
    EXPECT_EQ(direct.single_claim_failures.size(), 1u) << silent;
    EXPECT_TRUE(direct.show_waits.empty()) << silent;
  }
}

// Every run leaves its log, in every mode: the version, the command line, the mode,
// the work folder, the installer's run and the exit code; a fatal start ends it with
// its message.
TEST_F(SetupMainTest, EveryRunLeavesItsLog) {
  // Log lines that several cases share. The window mode's "one setup: this one" comes right after
  // its mode line.
  const std::string work = "work folder " + os.path_text(kWorkDir);
  const std::string installer =
      "installer started: " + os.path_text(join_path(kWorkDir, kInstallerFileName));
  const std::string window = "mode: window";
  const std::string alone = "one setup: this one";
  struct Case {
    const char* what;
    bool silent;
    bool runtime;
    void (*script)(FakeOs&);
    std::vector<std::string> said;  // after the version and the command line
  };
  const Case cases[] = {
      {"silent",
       true,
       true,
       [](FakeOs& o) { o.children.push_back({.runs_ms = 5, .exit_code = 5}); },
       {"mode: /S", work, installer + " /S",
        "install run: the installer ended with exit code 5 (5 ms)", "exit code 5"}},
      {"wizard",
       false,
       false,
       [](FakeOs& o) { o.children.push_back({.runs_ms = 9, .exit_code = 2}); },
       {"mode: wizard (no web view)", work, installer + " (wizard)",
        "install run: the installer ended with exit code 2 (9 ms)", "exit code 2"}},
      {"window", false, true, [](FakeOs&) {}, {window, alone, work, "exit code 0"}},
      {"second start",
       false,
       true,
       [](FakeOs& o) { o.single_claim_failures = {OsError{OsError::kBusy}}; },
       {window, "Quorvex setup is already running: its window was brought to the front",
        "exit code 0"}},
      {"fatal start",
       false,
       true,
       [](FakeOs& o) { o.temp = OsError{OsError::kNoExec}; },
       {window, alone,
        "failed to start Quorvex setup: no temporary folder: fake error " +
            std::to_string(OsError::kNoExec)}},
  };
  // A fresh fake for each case. A fatal start throws FakeFatal, which is swallowed here so that
  // its log can still be checked.
  for (const Case& c : cases) {
    FakeOs run_os;
    run_os.dirs = {kTemp};
    c.script(run_os);
    g_runtime = c.runtime;
    std::vector<NativeString> run_args = {QV_NATIVE("quorvex setup")};
    if (c.silent) run_args.push_back(QV_NATIVE("/S"));
    try {
      setup_main(run_os, run_args);
    } catch (const FakeFatal&) {
    }
    // Exactly one private file, the run log, whose name is the same in every mode.
    ASSERT_EQ(run_os.private_files.size(), 1u) << c.what;
    const auto& [path, text] = *run_os.private_files.begin();
    EXPECT_EQ(path,
              join_path(QV_NATIVE("state"), QV_NATIVE("Quorvex-setup-20261217-213000-4242.log")))
        << c.what;
    std::vector<std::string> said;
    // Splits the log at each '\n' and keeps the text after the first " ms  " marker (+5 skips the
    // marker itself). The lines are then compared without their prefixes.
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
      const std::size_t body = text.find(" ms  ", start) + 5;
      said.push_back(text.substr(body, end - body));
    }
    std::vector<std::string> expected = {"Quorvex setup " QUORVEX_VERSION,
                                         "argument: quorvex setup"};
    if (c.silent) expected.push_back("argument: /S");
    expected.insert(expected.end(), c.said.begin(), c.said.end());
    EXPECT_EQ(said, expected) << c.what;
  }
}

// Every way the setup itself cannot go on, in every mode: the exit code, and why on
// standard error, naming the path where there is one.
TEST_F(SetupMainTest, EveryEdgeSaysWhy) {
  enum Mode { kSilent, kWizard, kWindow };
  const std::string work = os.path_text(kWorkDir);
  const std::string installer = os.path_text(join_path(kWorkDir, kInstallerFileName));
  const std::string no_temp = "failed to start Quorvex setup: no temporary folder: fake error " +
                              std::to_string(OsError::kNoExec);
  const std::string unsafe = "fake error " + std::to_string(OsError::kUnsafe);
  // A sentinel code: such a case must throw FakeFatal, and its message is compared instead of
  // stderr.
  constexpr int kFatal = -1;
  struct Case {
    const char* what;
    void (*script)(FakeOs&);
    Mode mode;
    int code;
    std::string said;
  };
  // With no temporary folder, the direct modes return 1, while the window mode ends fatally
  // through fail_start.
  auto no_temp_folder = [](FakeOs& o) { o.temp = OsError{OsError::kNoExec}; };
  auto foreign_folder = [](FakeOs& o) { o.foreign_dirs.insert(kWorkDir); };
  auto unwritable = [](FakeOs& o) { o.fail_create_file = true; };
  // The temporary folder itself is kMaxProgramPath characters long, so the installer path beneath
  // it exceeds the limit. The window still opens and returns 0, and the reason goes to stderr.
  auto too_long = [](FakeOs& o) {
    o.temp = kLongTemp;
    o.dirs = {kLongTemp};
  };
  const std::string long_installer = os.path_text(
      join_path(join_path(kLongTemp, QV_NATIVE("quorvex-setup-4242")), kInstallerFileName));
  const std::string too_long_said =
      "Quorvex setup: cannot run the installer from " + long_installer +
      ": the system starts no program from a path longer than " + std::to_string(kMaxProgramPath) +
      " characters; use a temporary folder with a shorter path";
  const Case cases[] = {
      {"no temporary folder", no_temp_folder, kSilent, 1, no_temp},
      {"no temporary folder", no_temp_folder, kWizard, 1, no_temp},
      {"no temporary folder", no_temp_folder, kWindow, kFatal, no_temp},
      {"work folder not ours", foreign_folder, kSilent, 1,
       "Quorvex setup: cannot make the work folder " + work + ": " + unsafe},
      {"work folder not ours", foreign_folder, kWizard, 1,
       "Quorvex setup: cannot make the work folder " + work + ": " + unsafe},
      // The window still opens, to show the failed install.
      {"work folder not ours", foreign_folder, kWindow, 0,
       "Quorvex setup: cannot make the work folder " + work + ": " + unsafe},
      {"payload not written", unwritable, kSilent, 1,
       "Quorvex setup: cannot write the installer " + installer + ": fake error 5"},
      {"payload not written", unwritable, kWizard, 1,
       "Quorvex setup: cannot write the installer " + installer + ": fake error 5"},
      {"temporary folder too long", too_long, kSilent, 1, too_long_said},
      {"temporary folder too long", too_long, kWizard, 1, too_long_said},
      {"temporary folder too long", too_long, kWindow, 0, too_long_said},
  };
  for (const Case& c : cases) {
    FakeOs edge;
    edge.dirs = {kTemp};
    c.script(edge);
    // Wizard mode is the path with no runtime and no "/S". The runtime is present only for window
    // cases.
    g_runtime = c.mode == kWindow;
    std::vector<NativeString> edge_args = {QV_NATIVE("quorvex-setup")};
    if (c.mode == kSilent) edge_args.push_back(QV_NATIVE("/S"));
    std::vector<std::string> said;
    if (c.code == kFatal) {
      try {
        setup_main(edge, edge_args);
        ADD_FAILURE() << c.what << ": not fatal";
      } catch (const FakeFatal& fatal) {
        said.push_back(fatal.message);
      }
    } else {
      EXPECT_EQ(setup_main(edge, edge_args), c.code) << c.what << " " << c.mode;
      said = edge.errors;
    }
    EXPECT_EQ(said, std::vector<std::string>{c.said}) << c.what << " " << c.mode;
    // None of these edges may start the installer, whatever the mode.
    EXPECT_TRUE(edge.spawns.empty()) << c.what << " " << c.mode;
  }
}

}  // namespace
}  // namespace quorvex
