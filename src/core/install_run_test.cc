#include "core/install_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/product_names.h"
#include "core/setup_state.h"
#include "core/testing/fake_os.h"

namespace quorvex {
namespace {

using testing::ChildScript;
using ::testing::ElementsAre;
using testing::FakeApp;
using testing::FakeFatal;
using testing::FakeOs;

const NativeString kTemp = QV_NATIVE("tmp");
const NativeString kWorkDir = join_path(kTemp, QV_NATIVE("quorvex-setup-4242"));
const NativeString kInstaller = join_path(kWorkDir, kInstallerFileName);
const NativeString kAppData = QV_NATIVE("home");
const NativeString kApp = join_path(join_path(kAppData, kAppFolderName), kAppFileName);

constexpr SetupSnapshot kFailed{Phase::Failed, 0};
constexpr SetupSnapshot kLaunching{Phase::Launching, 100};

// The work folder made and marked live, as start-up does; null when `os` refuses it.
std::unique_ptr<WorkDirClaim> claimed(FakeOs& os) {
  Result<std::unique_ptr<WorkDirClaim>> claim = os.try_claim_work_dir(kWorkDir);
  return claim ? std::move(claim.value()) : nullptr;
}

class InstallRunTest : public ::testing::Test {
 protected:
  InstallRunTest() {
    os.observed = &setup;
    os.app_data = kAppData;
    os.files[kApp] = {};  // the installed application, present unless a test removes it
  }

  void add_child(ChildScript script) { os.children.push_back(script); }
  SetupSnapshot run() {
    install_run(AppHandle(app));
    return setup.read_snapshot();
  }
  // The percents written while the installer ran (the look after each tick).
  std::vector<int> ticks() const {
    std::vector<int> out;
    for (std::size_t i = 1; i < os.waits.size(); ++i) out.push_back(os.waits[i].seen.percent);
    return out;
  }

  FakeOs os;
  quorvex::Setup setup{kWorkDir, claimed(os)};
  FakeApp app{os, setup};
};

TEST_F(InstallRunTest, TicksFollowTheSinglePrecisionSequenceEvery120Ms) {
  add_child({.runs_ms = 120 * 100 + 50});
  EXPECT_EQ(run(), kLaunching);

  // The first look comes at once, with nothing to wait for, right after Installing/18.
  ASSERT_GE(os.waits.size(), 2u);
  EXPECT_EQ(os.waits[0].at_ms, 0u);
  EXPECT_EQ(os.waits[0].timeout_ms, 0u);
  EXPECT_EQ(os.waits[0].seen, (SetupSnapshot{Phase::Installing, 18}));

  const std::vector<int> first_forty = {21, 24, 27, 30, 33, 35, 38, 40, 43, 45, 47, 49, 51, 53,
                                        54, 56, 58, 59, 61, 62, 63, 65, 66, 67, 68, 69, 70, 71,
                                        72, 73, 74, 75, 75, 76, 77, 77, 78, 79, 79, 80};
  const std::vector<int> got = ticks();
  ASSERT_EQ(got.size(), 101u);
  EXPECT_EQ(std::vector<int>(got.begin(), got.begin() + 40), first_forty);
  auto first_write_of = [&](int percent) {
    return std::find(got.begin(), got.end(), percent) - got.begin() + 1;
  };
  EXPECT_EQ(first_write_of(85), 52);
  EXPECT_EQ(first_write_of(90), 79);
  EXPECT_EQ(first_write_of(91), 94);
  EXPECT_EQ(*std::max_element(got.begin(), got.end()), 91);
  for (std::size_t n = 1; n < os.waits.size(); ++n) {
    EXPECT_EQ(os.waits[n].at_ms, (n - 1) * 120) << n;
    EXPECT_EQ(os.waits[n].timeout_ms, 120u) << n;
    EXPECT_EQ(os.waits[n].seen.phase, Phase::Installing) << n;
  }
  // The exit is noticed the moment it happens, not at the next tick: the launch
  // step's 1.2 s pause starts at 12050.
  EXPECT_EQ(os.spawns.at(1).at_ms, 12050u);
}

TEST_F(InstallRunTest, InstallerGoneAtFirstLookWritesNoTick) {
  struct Case {
    std::uint32_t exit_code;
    SetupSnapshot end;
  };
  for (Case c : {Case{0, kLaunching}, Case{2, kFailed}}) {
    FakeOs fresh_os;
    fresh_os.app_data = kAppData;
    fresh_os.files[kApp] = {};
    quorvex::Setup fresh{kWorkDir, claimed(fresh_os)};
    fresh_os.observed = &fresh;
    FakeApp fresh_app{fresh_os, fresh};
    fresh_os.children.push_back({.runs_ms = 0, .exit_code = c.exit_code});
    install_run(AppHandle(fresh_app));
    EXPECT_EQ(fresh.read_snapshot(), c.end) << c.exit_code;
    ASSERT_EQ(fresh_os.waits.size(), 1u);
    EXPECT_EQ(fresh_os.waits[0].seen, (SetupSnapshot{Phase::Installing, 18}));
  }
}

TEST_F(InstallRunTest, LongRunnerHoldsTheBarAt91) {
  add_child({.never_exits = true, .fail_wait_at = 400});
  EXPECT_EQ(run(), kFailed);  // the failed wait ends it
  const std::vector<int> got = ticks();
  ASSERT_EQ(got.size(), 400u);
  EXPECT_TRUE(std::all_of(got.begin() + 93, got.end(), [](int p) { return p == 91; }));
  EXPECT_FALSE(os.files.contains(kInstaller));
}

TEST_F(InstallRunTest, ExitCodeDecidesAndTheFileGoesEitherWay) {
  struct Case {
    std::uint32_t code;
    SetupSnapshot end;
  };
  for (Case c : {Case{0, kLaunching}, Case{2, kFailed}, Case{5, kFailed}}) {
    os.children.push_back({.runs_ms = 300, .exit_code = c.code});
    setup.set_progress(Phase::Unpacking, 0);
    EXPECT_EQ(run(), c.end) << c.code;
    EXPECT_FALSE(os.files.contains(kInstaller)) << c.code;
    EXPECT_EQ(os.deleted_files.back(), kInstaller);
  }
}

TEST_F(InstallRunTest, InstallerIsWrittenWholeAndStartedSilently) {
  os.files[kInstaller] = std::vector<std::byte>(5000, std::byte{1});  // a broken earlier write
  os.max_write = 300;  // short writes are continued with the rest
  add_child({.runs_ms = 10, .exit_code = 7});
  os.payload_bytes.resize(1000);
  for (std::size_t i = 0; i < os.payload_bytes.size(); ++i) {
    os.payload_bytes[i] = static_cast<std::byte>(i * 7);
  }
  Result<NativeString> path = write_payload(os, kWorkDir);
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(path.value(), kInstaller);
  EXPECT_EQ(os.files[kInstaller], os.payload_bytes);
  EXPECT_THAT(os.write_sizes, ElementsAre(1000u, 700u, 400u, 100u));

  run();
  ASSERT_EQ(os.spawns.size(), 1u);
  EXPECT_EQ(os.spawns[0].program, kInstaller);
  EXPECT_THAT(os.spawns[0].args, ElementsAre(NativeString(QV_NATIVE("/S"))));
}

TEST_F(InstallRunTest, WriteFailuresEndFailedWithoutStartingAnything) {
  struct Case {
    const char* what;
    void (*script)(FakeOs&);
    std::uint32_t error;
  };
  const Case cases[] = {
      {"create dir", [](FakeOs& o) { o.fail_create_dir = true; }, 5},
      {"open", [](FakeOs& o) { o.fail_create_file = true; }, 5},
      {"write", [](FakeOs& o) { o.fail_write_at = 1; }, 5},
      {"zero write", [](FakeOs& o) { o.zero_write_at = 2; }, OsError::kWriteZero},
  };
  for (const Case& c : cases) {
    FakeOs write_os;
    write_os.max_write = 100;
    c.script(write_os);
    Result<NativeString> path = write_payload(write_os, kWorkDir);
    ASSERT_FALSE(path.ok()) << c.what;
    EXPECT_EQ(path.error().code, c.error) << c.what;
    // A truncated installer goes at once; the folder stays.
    EXPECT_FALSE(write_os.files.contains(kInstaller)) << c.what;

    FakeOs fresh_os;
    fresh_os.max_write = 100;
    c.script(fresh_os);
    quorvex::Setup fresh{kWorkDir, claimed(fresh_os)};
    FakeApp fresh_app{fresh_os, fresh};
    fresh_os.children.push_back({});
    install_run(AppHandle(fresh_app));
    EXPECT_EQ(fresh.read_snapshot(), kFailed) << c.what;
    EXPECT_TRUE(fresh_os.spawns.empty()) << c.what;
  }
}

TEST_F(InstallRunTest, WithoutAClaimOnTheFolderNothingIsWritten) {
  FakeOs fresh_os;
  quorvex::Setup unclaimed{kWorkDir};
  FakeApp fresh_app{fresh_os, unclaimed};
  fresh_os.children.push_back({});
  install_run(AppHandle(fresh_app));
  EXPECT_EQ(unclaimed.read_snapshot(), kFailed);
  EXPECT_TRUE(fresh_os.dirs.empty());
  EXPECT_TRUE(fresh_os.files.empty());
  EXPECT_TRUE(fresh_os.spawns.empty());
}

TEST_F(InstallRunTest, StartWaitAndExitCodeFailuresEndFailed) {
  struct Case {
    const char* what;
    bool spawn_fails;
    ChildScript child;
    bool file_deleted;
  };
  const Case cases[] = {
      {"spawn", true, {}, false},
      {"first look", false, {.runs_ms = 500, .fail_wait_at = 0}, true},
      {"later wait", false, {.runs_ms = 500, .fail_wait_at = 3}, true},
      {"exit code", false, {.runs_ms = 500, .exit_code_unreadable = true}, true},
  };
  for (const Case& c : cases) {
    FakeOs fresh_os;
    fresh_os.app_data = kAppData;
    fresh_os.files[kApp] = {};
    if (!c.spawn_fails) fresh_os.children.push_back(c.child);
    quorvex::Setup fresh{kWorkDir, claimed(fresh_os)};
    FakeApp fresh_app{fresh_os, fresh};
    install_run(AppHandle(fresh_app));
    EXPECT_EQ(fresh.read_snapshot(), kFailed) << c.what;
    EXPECT_EQ(!fresh_os.files.contains(kInstaller), c.file_deleted) << c.what;
    EXPECT_EQ(fresh_os.spawns.size(), 1u) << c.what;  // the app was never started
  }
}

// A failed run keeps why it failed as values, and says it in words only on request
// (the setup prints it when it gives up its page for the installer's wizard).
TEST(InstallRunFailureTest, EveryFailureKeepsItsCause) {
  struct Case {
    const char* what;
    std::function<void(FakeOs&)> arrange;
    bool claimed;
    const char* why;
  };
  const Case cases[] = {
      {"no claim", [](FakeOs&) {}, false, "the work folder @dir is not this setup's own"},
      {"write", [](FakeOs& o) { o.fail_create_file = true; }, true,
       "cannot write the installer @installer: fake error 5"},
      {"start", [](FakeOs&) {}, true, "cannot start the installer @installer: fake error 5"},
      {"wait", [](FakeOs& o) { o.children.push_back({.runs_ms = 500, .fail_wait_at = 2}); }, true,
       "cannot wait for the installer @installer"},
      {"exit code unreadable",
       [](FakeOs& o) { o.children.push_back({.runs_ms = 500, .exit_code_unreadable = true}); },
       true, "cannot read the exit code of the installer @installer: fake error 5"},
      {"exit code", [](FakeOs& o) { o.children.push_back({.runs_ms = 500, .exit_code = 3}); }, true,
       "the installer ended with exit code 3"},
      {"no application", [](FakeOs& o) { o.children.push_back({.runs_ms = 500}); }, true,
       "the installed application was not found"},
  };
  for (const Case& c : cases) {
    FakeOs os;
    c.arrange(os);
    quorvex::Setup setup{kWorkDir, c.claimed ? claimed(os) : nullptr};
    FakeApp app{os, setup};
    EXPECT_EQ(setup.last_failure().cause, RunFailure::Cause::None);
    install_run(AppHandle(app));
    EXPECT_EQ(setup.read_snapshot(), kFailed) << c.what;
    // The paths as the system's text names them ("@dir", "@installer" in the table).
    std::string why = c.why;
    for (const auto& [mark, path] : {std::pair{std::string("@installer"), kInstaller},
                                     std::pair{std::string("@dir"), kWorkDir}}) {
      if (const std::size_t at = why.find(mark); at != std::string::npos) {
        why.replace(at, mark.size(), os.path_text(path));
      }
    }
    EXPECT_EQ(describe_run_failure(os, setup.last_failure(), kWorkDir), why) << c.what;
  }
}

TEST_F(InstallRunTest, ChildHandlesCloseAsSoonAsTheyAreNotNeeded) {
  add_child({.runs_ms = 250});  // the installer
  add_child({});                // the application
  EXPECT_EQ(run(), kLaunching);
  ASSERT_EQ(os.spawns.size(), 2u);
  // The installer's before the application starts, the application's at its start:
  // neither is held through the 1.2 s pause before the window closes.
  using Close = std::pair<std::size_t, std::uint64_t>;
  EXPECT_THAT(os.closed_children, ElementsAre(Close{0, 250}, Close{1, 250}));
  EXPECT_EQ(os.now_ms, 250u + 1200u);
}

TEST_F(InstallRunTest, MissingAppAfterSuccessNeverStaysInstalling) {
  os.files.erase(kApp);
  add_child({.runs_ms = 250});
  EXPECT_EQ(run(), kFailed);
}

TEST_F(InstallRunTest, StartWritesUnpackingBeforeReturningAndRunsOneAtATime) {
  setup.set_progress(Phase::Failed, 0);  // as after a failed run, before a retry
  add_child({.runs_ms = 100, .exit_code = 2});
  start_install_run(AppHandle(app));
  EXPECT_EQ(setup.read_snapshot(), (SetupSnapshot{Phase::Unpacking, 8}));
  EXPECT_EQ(os.threads.size(), 1u);

  start_install_run(AppHandle(app));  // still active: ignored
  EXPECT_EQ(os.threads.size(), 1u);
  EXPECT_EQ(setup.read_snapshot(), (SetupSnapshot{Phase::Unpacking, 8}));

  os.run_threads();
  EXPECT_EQ(setup.read_snapshot(), kFailed);
  EXPECT_EQ(os.spawns.size(), 1u);

  add_child({.runs_ms = 100});
  start_install_run(AppHandle(app));  // the run has ended: a retry starts a new one
  EXPECT_EQ(os.threads.size(), 1u);
  os.run_threads();
  EXPECT_EQ(setup.read_snapshot(), kLaunching);
}

TEST_F(InstallRunTest, RefusedThreadIsFatal) {
  os.fail_start_thread = true;
  try {
    start_install_run(AppHandle(app));
    ADD_FAILURE() << "no fatal error";
  } catch (const FakeFatal& fatal) {
    EXPECT_EQ(fatal.message, "failed to spawn thread");
  }
}

TEST(RunInstallerTest, PassesTheExitCodeOnAndRemovesTheFolder) {
  struct Case {
    bool silent;
    std::uint32_t code;
  };
  for (Case c : {Case{true, 0}, Case{true, 5}, Case{false, 2}, Case{false, 0}}) {
    FakeOs os;
    os.children.push_back({.runs_ms = 99999, .exit_code = c.code});
    EXPECT_EQ(run_installer(os, kWorkDir, c.silent, *claimed(os)), c.code);
    ASSERT_EQ(os.spawns.size(), 1u);
    EXPECT_EQ(os.spawns[0].program, kInstaller);
    EXPECT_EQ(os.spawns[0].args.size(), c.silent ? 1u : 0u);
    if (c.silent) {
      EXPECT_EQ(os.spawns[0].args[0], QV_NATIVE("/S"));
    }
    EXPECT_FALSE(os.dirs.contains(kWorkDir));
    EXPECT_TRUE(os.held.empty());  // removed through its claim, which let go
    EXPECT_TRUE(os.sleeps.empty());
    EXPECT_TRUE(os.errors.empty());
  }
}

TEST(RunInstallerTest, FailuresBecomeOneAndSayWhyNamingTheInstaller) {
  struct Case {
    const char* what;
    void (*script)(FakeOs&);
    bool spawned;
    bool folder_removed;
    const char* said;  // what goes to standard error: this, the installer's path, then
    const char* then;
  };
  const Case cases[] = {
      {"write", [](FakeOs& o) { o.fail_create_file = true; }, false, false,
       "Quorvex setup: cannot write the installer ", ": fake error 5"},
      {"spawn", [](FakeOs&) {}, true, true, "Quorvex setup: cannot start the installer ",
       ": fake error 5"},
      {"wait", [](FakeOs& o) { o.children.push_back({.fail_wait_at = 0}); }, true, true,
       "Quorvex setup: cannot wait for the installer ", ""},
      {"code", [](FakeOs& o) { o.children.push_back({.exit_code_unreadable = true}); }, true, true,
       "Quorvex setup: cannot read the exit code of the installer ", ": fake error 5"},
  };
  for (const Case& c : cases) {
    FakeOs os;
    c.script(os);
    std::unique_ptr<WorkDirClaim> claim = claimed(os);
    EXPECT_EQ(run_installer(os, kWorkDir, true, *claim), 1u) << c.what;
    EXPECT_EQ(os.spawns.size(), c.spawned ? 1u : 0u) << c.what;
    EXPECT_EQ(!os.dirs.contains(kWorkDir), c.folder_removed) << c.what;
    EXPECT_EQ(os.errors, std::vector<std::string>{c.said + os.path_text(kInstaller) + c.then})
        << c.what;
  }
}

}  // namespace
}  // namespace quorvex
