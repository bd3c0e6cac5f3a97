/*
 * Tests the start-up and exit helpers against a scripted FakeOs. The fake's failure queues
 * (claim_failures, single_claim_failures, show_failures, remove_tree_failures) decide what its Os
 * calls return, and its records (sleeps, errors, held, removed_trees, show_waits) are compared
 * with what the retry loops should have done. Table-driven tests build a fresh FakeOs for each
 * case, so queues and records never carry over. Paths are built with join_path and kPathSeparator,
 * and expected messages written with '/' are turned into the platform's separator before
 * comparing.
 */
#include "core/lifecycle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/product_names.h"
#include "core/setup_state.h"
#include "core/testing/fake_os.h"

namespace quorvex {
namespace {

using testing::FakeApp;
using testing::FakeOs;
using ::testing::UnorderedElementsAre;

TEST(WorkDirPathTest, AppendsTheDecimalProcessId) {
  struct Case {
    NativeString temp;
    std::uint32_t pid;
    NativeString expected;
  };
  const NativeString sep(1, kPathSeparator);
  // A temporary folder that already ends in a separator gets no second one, and the largest 32-bit
  // id, 4294967295, is written out in full.
  const Case cases[] = {
      {QV_NATIVE("tmp"), 0, QV_NATIVE("tmp") + sep + QV_NATIVE("quorvex-setup-0")},
      {QV_NATIVE("tmp") + sep, 907, QV_NATIVE("tmp") + sep + QV_NATIVE("quorvex-setup-907")},
      {QV_NATIVE("t"), 4294967295u, QV_NATIVE("t") + sep + QV_NATIVE("quorvex-setup-4294967295")},
  };
  for (const Case& c : cases) EXPECT_EQ(work_dir_path(c.temp, c.pid), c.expected);
}

TEST(SilentSwitchTest, WholeArgumentIgnoringCase) {
  struct Case {
    std::vector<NativeString> args;
    bool silent;
  };
  // Only a whole two-character argument counts: "/Sx", "-S", "/" and " /S" fail on length or on
  // the first character, and an empty list is false.
  const Case cases[] = {
      {{QV_NATIVE("setup"), QV_NATIVE("/S")}, true},
      {{QV_NATIVE("setup"), QV_NATIVE("/s")}, true},
      {{QV_NATIVE("setup"), QV_NATIVE("/S"), QV_NATIVE("/S")}, true},
      {{QV_NATIVE("/S")}, true},  // the program path itself counts
      {{QV_NATIVE("setup"), QV_NATIVE("/Sx")}, false},
      {{QV_NATIVE("setup"), QV_NATIVE("-S")}, false},
      {{QV_NATIVE("setup"), QV_NATIVE("/")}, false},
      {{QV_NATIVE("setup"), QV_NATIVE(" /S")}, false},
      {{QV_NATIVE("setup")}, false},
      {{}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(has_silent_switch(c.args), c.silent) << c.args.size();
}

TEST(CloseSetupTest, RunsOnTheUiThreadAndPicksDestroyOrExit) {
  FakeOs os;
  quorvex::Setup setup(QV_NATIVE("work"));
  // The same FakeOs and Setup serve both cases; only the FakeApp, and whether it has a main
  // window, is new each time.
  for (bool window : {true, false}) {
    FakeApp app(os, setup);
    app.main_window = window;
    close_setup(AppHandle(app));
    EXPECT_TRUE(app.destroyed.empty() && app.exit_requests.empty());  // only posted
    app.run_ui();
    EXPECT_EQ(app.destroyed,
              window ? std::vector<std::string>{"main"} : std::vector<std::string>{});
    EXPECT_EQ(app.exit_requests, window ? std::vector<int>{} : std::vector<int>{0});
  }
}

// A Setup holding its work folder "work" live, as start-up leaves it.
std::unique_ptr<quorvex::Setup> claimed_setup(FakeOs& os) {
  return std::make_unique<quorvex::Setup>(
      QV_NATIVE("work"), std::move(os.try_claim_work_dir(QV_NATIVE("work")).value()));
}

TEST(ExitCleanupTest, RetriesUpTo25TimesWithPauses) {
  struct Case {
    int failures;
    std::size_t attempts;
    std::size_t pauses;
  };
  // Each case is {removal failures, attempts, pauses}. With 24 failures the 25th attempt succeeds
  // after 24 pauses; with 100 all 25 attempts fail and the pause after the last one is taken too,
  // giving 25.
  for (Case c : {Case{0, 1, 0}, Case{3, 4, 3}, Case{24, 25, 24}, Case{100, 25, 25}}) {
    FakeOs os;
    std::unique_ptr<quorvex::Setup> setup = claimed_setup(os);
    os.remove_tree_failures = c.failures;
    exit_cleanup(os, *setup);
    EXPECT_EQ(os.removed_trees.size(), c.attempts) << c.failures;
    EXPECT_EQ(os.sleeps, std::vector<std::uint32_t>(c.pauses, 200)) << c.failures;
    // The live mark is gone in every case, even when all 25 removals failed.
    EXPECT_TRUE(os.held.empty()) << c.failures;
  }
}

TEST(ExitCleanupTest, MissingFolderNeedsNoRetries) {
  FakeOs os;
  std::unique_ptr<quorvex::Setup> setup = claimed_setup(os);
  os.dirs.clear();  // removed by someone else meanwhile
  exit_cleanup(os, *setup);
  // The removal reports the folder as missing, so one attempt ends the loop with no pause.
  EXPECT_EQ(os.removed_trees.size(), 1u);
  EXPECT_TRUE(os.sleeps.empty());
}

TEST(ExitCleanupTest, AFolderNeverClaimedIsNotOursToRemove) {
  FakeOs os;
  os.dirs.insert(QV_NATIVE("work"));
  // A Setup built from the path alone has no claim, so exit_cleanup leaves the folder in place.
  quorvex::Setup unclaimed(QV_NATIVE("work"));
  exit_cleanup(os, unclaimed);
  EXPECT_TRUE(os.removed_trees.empty());
  EXPECT_TRUE(os.dirs.contains(QV_NATIVE("work")));
}

TEST(ClaimWorkDirTest, RetriesWhileAnotherSetupRemovesOrHoldsIt) {
  const OsError busy{OsError::kBusy}, gone{OsError::kNotFound}, other{13};
  struct Case {
    std::deque<OsError> failures;
    bool claimed;
    std::size_t pauses;  // 20 ms each, only while held
  };
  // Only kBusy pauses; kNotFound retries at once and any other error (13 here) is returned at
  // once. With 249 busy failures the 250th attempt claims after 249 pauses; with 250 the last
  // attempt gives up without pausing, so again 249.
  const Case cases[] = {
      {{}, true, 0},
      {{gone, gone}, true, 0},
      {{busy, gone, busy}, true, 2},
      {{other}, false, 0},
      {std::deque<OsError>(249, busy), true, 249},
      {std::deque<OsError>(250, busy), false, 249},
  };
  for (const Case& c : cases) {
    FakeOs os;
    os.claim_failures = c.failures;
    Result<std::unique_ptr<WorkDirClaim>> claim = claim_work_dir(os, QV_NATIVE("work"));
    EXPECT_EQ(claim.ok(), c.claimed) << c.failures.size();
    EXPECT_EQ(os.sleeps, std::vector<std::uint32_t>(c.pauses, 20)) << c.failures.size();
    // The fake holds the folder exactly when the claim succeeded.
    EXPECT_EQ(os.held.contains(QV_NATIVE("work")), c.claimed) << c.failures.size();
  }
}

TEST(ClaimSingleSetupTest, ClaimsHandsOverOrRunsAlone) {
  const OsError busy{OsError::kBusy}, gone{OsError::kNotFound}, foreign{OsError::kUnsafe};
  const std::string shown = "Quorvex setup is already running: its window was brought to the front";
  const std::string windowless =
      "Quorvex setup is already running, but shows no window: this start ends";
  struct Case {
    const char* what;
    std::deque<OsError> claim_failures;
    std::deque<OsError> show_failures;
    bool claimed;
    bool handed_over;
    std::size_t shows;
    std::vector<std::string> said;
  };
  // A kNotFound from showing the running setup means it ended, so the loop claims again. Five busy
  // claims, each followed by kNotFound, use up the tries after five 10 s show waits.
  const Case cases[] = {
      {"alone", {}, {}, true, false, 0, {}},
      {"another one shows its window", {busy}, {}, false, true, 1, {shown}},
      {"another one shows none in time", {busy}, {busy}, false, true, 1, {windowless}},
      {"it ended meanwhile", {busy}, {gone}, true, false, 1, {}},
      {"it ended, the next one shows its window", {busy, busy}, {gone}, false, true, 2, {shown}},
      {"another user's name: as if alone", {foreign}, {}, false, false, 0, {}},
      {"another user's holder: as if alone", {busy}, {foreign}, false, false, 1, {}},
      {"holders keep ending: as if alone after five tries",
       std::deque<OsError>(5, busy),
       std::deque<OsError>(5, gone),
       false,
       false,
       5,
       {}},
  };
  for (const Case& c : cases) {
    FakeOs os;
    os.single_claim_failures = c.claim_failures;
    os.show_failures = c.show_failures;
    SingleSetup single = claim_single_setup(os);
    EXPECT_EQ(single.claim != nullptr, c.claimed) << c.what;
    EXPECT_EQ(os.single_held, c.claimed) << c.what;
    EXPECT_EQ(single.handed_over, c.handed_over) << c.what;
    EXPECT_EQ(os.show_waits, std::vector<std::uint32_t>(c.shows, 10000)) << c.what;
    EXPECT_EQ(os.errors, c.said) << c.what;
  }
}

TEST(ExitCleanupTest, LetsGoOfTheSingleSetupPlaceFirst) {
  FakeOs os;
  std::unique_ptr<WorkDirClaim> claim = std::move(os.try_claim_work_dir(QV_NATIVE("work")).value());
  quorvex::Setup setup(QV_NATIVE("work"), std::move(claim),
                       std::move(os.try_claim_single_setup().value()));
  ASSERT_TRUE(os.single_held);
  os.remove_tree_failures = 1;
  // on_sleep runs during the pause after the one failed removal, which shows that the single-setup
  // place was let go before the removal loop began.
  os.on_sleep = [&](std::uint32_t) { EXPECT_FALSE(os.single_held) << "before the pauses"; };
  exit_cleanup(os, setup);
  EXPECT_FALSE(os.single_held);
  // Letting go also clears the Setup's pointer to the claim.
  EXPECT_EQ(setup.single_setup_claim(), nullptr);
  EXPECT_EQ(os.sleeps.size(), 1u);
}

TEST(PrepareWorkDirTest, ClaimsAFolderTheInstallerCanBeStartedFrom) {
  const NativeString sep(1, kPathSeparator);
  const NativeString name = QV_NATIVE("quorvex-setup-4242");
  const NativeString installer = sep + NativeString(kInstallerFileName);
  // Temporary folders whose installer path is exactly as long as the system allows,
  // and one character longer.
  const std::size_t room = kMaxProgramPath - name.size() - installer.size() - 1;
  const NativeString fits = QV_NATIVE("t") + NativeString(room - 1, QV_NATIVE('a'));
  const NativeString too_long = fits + QV_NATIVE("a");
  const NativeString fallback = QV_NATIVE("local") + sep + QV_NATIVE("Temp");
  struct Case {
    const char* what;
    NativeString temp;
    std::optional<NativeString> fallback_temp;
    bool foreign;
    NativeString base;  // where the folder is made and stale ones are removed
    bool made;
    std::string said;
  };
  const std::string too_long_said =
      "Quorvex setup: cannot run the installer from " +
      std::string(too_long.begin(), too_long.end()) + "/" + std::string(name.begin(), name.end()) +
      "/" + std::string(kInstallerFileName.begin(), kInstallerFileName.end()) +
      ": the system starts no program from a path longer than " + std::to_string(kMaxProgramPath) +
      " characters; use a temporary folder with a shorter path";
  const std::string not_ours = "Quorvex setup: cannot make the work folder tmp/" +
                               std::string(name.begin(), name.end()) + ": fake error " +
                               std::to_string(OsError::kUnsafe);
  // With the fallback as long as the temporary folder, the path comes out the same and is still
  // too long, so nothing is made. A foreign folder makes the claim fail at once with kUnsafe,
  // whose description ends the message.
  const Case cases[] = {
      {"short enough", fits, fallback, false, fits, true, ""},
      {"too long: the fallback", too_long, fallback, false, fallback, true, ""},
      {"too long, no fallback", too_long, std::nullopt, false, too_long, false, too_long_said},
      {"too long, the fallback as long", too_long, too_long, false, too_long, false, too_long_said},
      {"not ours to make", QV_NATIVE("tmp"), std::nullopt, true, QV_NATIVE("tmp"), false, not_ours},
  };
  for (const Case& c : cases) {
    FakeOs os;
    os.fallback_temp = c.fallback_temp;
    // A stale folder in the base shows that the clean-up ran there, whether the work folder was
    // made or not.
    const NativeString stale = join_path(c.base, QV_NATIVE("quorvex-setup-1"));
    os.dirs = {c.temp, c.base, stale};
    if (c.foreign) os.foreign_dirs.insert(join_path(c.temp, name));
    WorkDir work = prepare_work_dir(os, c.temp);
    std::string said = c.said;
    if (kPathSeparator != '/') std::replace(said.begin(), said.end(), '/', '\\');
    EXPECT_EQ(os.errors, said.empty() ? std::vector<std::string>{} : std::vector<std::string>{said})
        << c.what;
    EXPECT_EQ(work.claim != nullptr, c.made) << c.what;
    // The path is set even when nothing was made, so it names where the folder would have gone.
    EXPECT_EQ(work.path, join_path(c.base, name)) << c.what;
    EXPECT_EQ(os.held, c.made ? std::set<NativeString>{work.path} : std::set<NativeString>{})
        << c.what;
    EXPECT_FALSE(os.dirs.contains(stale)) << c.what << ": the stale clean-up looks there";
  }
}

class StaleTest : public ::testing::Test {
 protected:
  NativeString in_temp(NativeStringView name) { return join_path(temp, name); }

  FakeOs os;
  const NativeString temp = QV_NATIVE("tmp");
  // own stands for this process's work folder, tmp/quorvex-setup-4242.
  const NativeString own = in_temp(QV_NATIVE("quorvex-setup-4242"));
};

TEST_F(StaleTest, RemovesOnlyOtherFoldersWithThePrefix) {
  // The prefix match is case-sensitive and needs the trailing dash: quorvex-setup-1 and the bare
  // quorvex-setup- are removed, while Quorvex-setup-2 and quorvex-setup are not, and the own
  // folder is skipped.
  for (const NativeChar* name :
       {QV_NATIVE("quorvex-setup-1"), QV_NATIVE("quorvex-setup-"), QV_NATIVE("quorvex-setup-4242"),
        QV_NATIVE("Quorvex-setup-2"), QV_NATIVE("quorvex-setup"), QV_NATIVE("other")}) {
    os.dirs.insert(in_temp(name));
  }
  // A plain file with the prefix is left: the prefix alone does not make a file a target.
  os.files[in_temp(QV_NATIVE("quorvex-setup-9"))] = {};
  os.files[join_path(in_temp(QV_NATIVE("quorvex-setup-1")), QV_NATIVE("x"))] = {};
  os.dirs.insert(in_temp(QV_NATIVE("quorvex-setup-7")));
  // A folder marked foreign fails is_own_directory and is left.
  os.foreign_dirs.insert(in_temp(QV_NATIVE("quorvex-setup-7")));
  // Held live by another running setup: not touched at all.
  os.dirs.insert(in_temp(QV_NATIVE("quorvex-setup-8")));
  os.files[join_path(in_temp(QV_NATIVE("quorvex-setup-8")), QV_NATIVE("x"))] = {};
  os.live_dirs.insert(in_temp(QV_NATIVE("quorvex-setup-8")));
  os.dirs.insert(temp);

  remove_stale_work_dirs(os, temp, own);

  EXPECT_THAT(os.removed_trees, UnorderedElementsAre(in_temp(QV_NATIVE("quorvex-setup-1")),
                                                     in_temp(QV_NATIVE("quorvex-setup-"))));
  EXPECT_TRUE(os.held.empty());  // the marks taken for the removals are let go
  EXPECT_TRUE(os.dirs.contains(own));
  EXPECT_TRUE(os.files.contains(in_temp(QV_NATIVE("quorvex-setup-9"))));
  EXPECT_TRUE(os.dirs.contains(in_temp(QV_NATIVE("quorvex-setup-7"))));
  EXPECT_TRUE(os.files.contains(join_path(in_temp(QV_NATIVE("quorvex-setup-8")), QV_NATIVE("x"))));
  // The removed folder's contents go with it.
  EXPECT_FALSE(os.files.contains(join_path(in_temp(QV_NATIVE("quorvex-setup-1")), QV_NATIVE("x"))));
}

TEST_F(StaleTest, FailuresAreSkipped) {
  os.dirs = {temp, in_temp(QV_NATIVE("quorvex-setup-1")), in_temp(QV_NATIVE("quorvex-setup-2"))};
  os.remove_tree_failures = 1;  // the first removal fails; the listing goes on
  remove_stale_work_dirs(os, temp, own);
  // Both folders were tried; the one whose removal failed stays beside tmp.
  EXPECT_EQ(os.removed_trees.size(), 2u);
  EXPECT_EQ(os.dirs.size(), 2u);

  FakeOs unlistable;
  // When the listing fails, nothing is removed.
  unlistable.fail_list_dir = true;
  remove_stale_work_dirs(unlistable, temp, own);
  EXPECT_TRUE(unlistable.removed_trees.empty());
}

TEST_F(StaleTest, OwnFolderIsComparedComponentWise) {
  const NativeString sep(1, kPathSeparator);
  os.dirs = {temp, own};
  // tmp//./quorvex-setup-4242 splits into the same components as own, because empty parts and
  // non-leading "." parts are dropped, so the own folder is not removed.
  remove_stale_work_dirs(os, temp,
                         temp + sep + sep + QV_NATIVE(".") + sep + QV_NATIVE("quorvex-setup-4242"));
  EXPECT_TRUE(os.removed_trees.empty());
}

}  // namespace
}  // namespace quorvex
