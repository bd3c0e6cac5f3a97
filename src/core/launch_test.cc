/*
 * Drives launch_app against a FakeOs and a FakeApp. Each test scripts which files, folders,
 * install-location record and child processes the fake system has, calls launch_app, then compares
 * what the fakes recorded (spawns, waits, sleeps, printed errors, posted UI tasks) and the Setup's
 * snapshot with what is expected. The fixture starts its Setup at Installing/91, so a launch that
 * writes nothing shows as the snapshot staying at 91 instead of moving to Launching/100.
 */
#include "core/launch.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/product_names.h"
#include "core/setup_state.h"
#include "core/testing/fake_os.h"

namespace quorvex {
namespace {

using testing::FakeApp;
using testing::FakeOs;

// The default location is appdata/<app folder>/<app file> and the recorded one is chosen/<app
// file>; each test picks which of the two exists by putting it in os.files.
const NativeString kAppData = QV_NATIVE("appdata");
const NativeString kDefaultApp = join_path(join_path(kAppData, kAppFolderName), kAppFileName);
const NativeString kRecorded = QV_NATIVE("chosen");
const NativeString kRecordedApp = join_path(kRecorded, kAppFileName);

class LaunchTest : public ::testing::Test {
 protected:
  LaunchTest() {
    setup.set_progress(Phase::Installing, 91);
    os.app_data = kAppData;
  }
  bool launch() { return launch_app(AppHandle(app)); }

  FakeOs os;
  quorvex::Setup setup{QV_NATIVE("work")};
  FakeApp app{os, setup};
};

TEST_F(LaunchTest, StartsTheAppWithoutArgumentsWaitsAndCloses) {
  os.files[kDefaultApp] = {};
  // A child that never exits: the test can only finish because launch_app does not wait for it,
  // which the empty os.waits confirms.
  os.children.push_back({.never_exits = true});
  EXPECT_TRUE(launch());
  EXPECT_EQ(setup.read_snapshot(), (SetupSnapshot{Phase::Launching, 100}));
  ASSERT_EQ(os.spawns.size(), 1u);
  EXPECT_EQ(os.spawns[0].program, kDefaultApp);
  EXPECT_TRUE(os.spawns[0].args.empty());
  EXPECT_TRUE(os.waits.empty());  // never waited for
  EXPECT_EQ(os.sleeps, std::vector<std::uint32_t>{1200});
  // close_setup only posts its work; running the posted task is what destroys the main window.
  ASSERT_EQ(app.ui_tasks.size(), 1u);
  app.run_ui();
  EXPECT_EQ(app.destroyed, std::vector<std::string>{"main"});
}

TEST_F(LaunchTest, PicksTheRecordedFolderFirstThenTheDefault) {
  struct Case {
    const char* what;
    std::optional<NativeString> record;
    bool recorded_app;
    bool default_app;
    std::optional<NativeString> started;
  };
  // With both copies present the recorded one is started. A record whose folder lacks the file
  // falls back to the default, and with neither file launch_app returns false and spawns nothing.
  const Case cases[] = {
      {"record wins", kRecorded, true, true, kRecordedApp},
      {"record only", kRecorded, true, false, kRecordedApp},
      {"record without app", kRecorded, false, true, kDefaultApp},
      {"no record", std::nullopt, false, true, kDefaultApp},
      {"nothing installed", kRecorded, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    // A fresh fake system and Setup for each case, so that spawns and files never carry over from
    // the case before.
    FakeOs fresh_os;
    fresh_os.app_data = kAppData;
    fresh_os.location_record = c.record;
    if (c.recorded_app) fresh_os.files[kRecordedApp] = {};
    if (c.default_app) fresh_os.files[kDefaultApp] = {};
    quorvex::Setup fresh{QV_NATIVE("work")};
    FakeApp fresh_app{fresh_os, fresh};
    EXPECT_EQ(launch_app(AppHandle(fresh_app)), c.started.has_value()) << c.what;
    if (c.started) {
      ASSERT_EQ(fresh_os.spawns.size(), 1u) << c.what;
      EXPECT_EQ(fresh_os.spawns[0].program, *c.started) << c.what;
    } else {
      EXPECT_TRUE(fresh_os.spawns.empty()) << c.what;
    }
  }
}

TEST_F(LaunchTest, NotFoundWritesNothing) {
  struct Case {
    const char* what;
    void (*script)(FakeOs&);
  };
  // A directory at the app's path is not a regular file, so it counts as not found too.
  const Case cases[] = {
      {"no app data folder", [](FakeOs& o) { o.app_data.reset(); }},
      {"missing file", [](FakeOs&) {}},
      {"folder named like the app", [](FakeOs& o) { o.dirs.insert(kDefaultApp); }},
  };
  for (const Case& c : cases) {
    FakeOs fresh_os;
    fresh_os.app_data = kAppData;
    c.script(fresh_os);
    quorvex::Setup fresh{QV_NATIVE("work")};
    fresh.set_progress(Phase::Installing, 91);
    FakeApp fresh_app{fresh_os, fresh};
    EXPECT_FALSE(launch_app(AppHandle(fresh_app))) << c.what;
    EXPECT_EQ(fresh.read_snapshot(), (SetupSnapshot{Phase::Installing, 91})) << c.what;
    EXPECT_TRUE(fresh_os.sleeps.empty()) << c.what;
    EXPECT_TRUE(fresh_app.ui_tasks.empty()) << c.what;
  }
}

TEST_F(LaunchTest, AnEndedSetupStartsNothing) {
  // The user closed the window while the installer ran; the process is still removing
  // its work folder when the run reaches its launch step.
  os.files[kDefaultApp] = {};
  // A child is scripted, so an empty spawn list shows that nothing was started, not that a start
  // failed.
  os.children.push_back({});
  setup.set_progress(Phase::Installing, 91);
  setup.end();
  EXPECT_TRUE(launch()) << "found, so the run does not fail";
  EXPECT_TRUE(os.spawns.empty());
  EXPECT_EQ(setup.read_snapshot(), (SetupSnapshot{Phase::Installing, 91}));
  EXPECT_TRUE(os.sleeps.empty());
  EXPECT_TRUE(app.ui_tasks.empty()) << "close_setup is not asked for either";
}

TEST_F(LaunchTest, AppThatFailsToStartChangesNothingButSaysWhy) {
  os.files[kDefaultApp] = {};  // no child scripted: spawn fails
  EXPECT_TRUE(launch());
  EXPECT_EQ(setup.read_snapshot(), (SetupSnapshot{Phase::Launching, 100}));
  // The failed start still pauses 1.2 s and posts close_setup, like a successful one.
  EXPECT_EQ(os.sleeps, std::vector<std::uint32_t>{1200});
  EXPECT_EQ(app.ui_tasks.size(), 1u);
  ASSERT_EQ(os.errors.size(), 1u);
  EXPECT_EQ(os.errors[0], "Quorvex setup: the installation succeeded, but the application " +
                              os.path_text(kDefaultApp) +
                              " could not be started: " + os.describe(OsError{5}));
}

}  // namespace
}  // namespace quorvex
