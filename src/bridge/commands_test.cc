/*
 * Tests the command table and its handlers against fake OS and application objects. A fixture
 * dispatches by name as if from the window labelled "main", and each test checks the reply
 * together with the side effects the fakes record: threads started, UI tasks queued, windows
 * destroyed or minimized. A last test compares the table with the generated access list.
 */
#include "bridge/commands.h"

#include <gtest/gtest.h>

#include <set>

#include "bridge/acl_tables.h"
#include "core/testing/fake_os.h"

namespace quorvex {
namespace {

using testing::FakeApp;
using testing::FakeOs;

// Records minimise requests, which the shared fake ignores.
class RecordingApp : public FakeApp {
 public:
  using FakeApp::FakeApp;
  std::vector<std::string> minimized;
  void minimize_window(std::string_view label) override { minimized.emplace_back(label); }
};

// Each test gets a fresh FakeOs, a Setup over the path "work" and a RecordingApp built from both;
// app_ is declared last because its constructor takes os_ and setup_.
class CommandsTest : public ::testing::Test {
 protected:
  FakeOs os_;
  quorvex::Setup setup_{NativeString(QV_NATIVE("work"))};
  RecordingApp app_{os_, setup_};

  // Pass an empty window to act as a page hosted by no window.
  std::optional<CommandReply> call(std::string_view name, std::string_view window = "main") {
    return dispatch_command(name, CommandCall{AppHandle(app_), window});
  }
};

// Covers every pairing of four phases and five percents, from one to three digits.
TEST(SnapshotJsonTest, WritesCompactJsonForEveryPhaseAndPercent) {
  const std::pair<Phase, std::string_view> phases[] = {{Phase::Unpacking, "unpacking"},
                                                       {Phase::Installing, "installing"},
                                                       {Phase::Launching, "launching"},
                                                       {Phase::Failed, "failed"}};
  const std::pair<std::uint8_t, std::string_view> percents[] = {
      {0, "0"}, {8, "8"}, {42, "42"}, {91, "91"}, {100, "100"}};
  for (const auto& [phase, name] : phases) {
    for (const auto& [percent, digits] : percents) {
      EXPECT_EQ(snapshot_json({phase, percent}), R"({"phase":")" + std::string(name) +
                                                     R"(","percent":)" + std::string(digits) + "}");
    }
  }
}

TEST_F(CommandsTest, SetupStateAnswersTheCurrentSnapshot) {
  // A fresh Setup reads as unpacking at 0 percent before any progress is set.
  EXPECT_EQ(call("setup_state")->text, R"({"phase":"unpacking","percent":0})");
  setup_.set_progress(Phase::Installing, 42);
  const auto reply = call("setup_state");
  EXPECT_TRUE(reply->ok);
  EXPECT_EQ(reply->text, R"({"phase":"installing","percent":42})");
}

TEST_F(CommandsTest, SetupRetryStartsANewRunAndAnswersNull) {
  setup_.set_progress(Phase::Failed, 0);
  const auto reply = call("setup_retry");
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->ok);
  EXPECT_EQ(reply->text, "null");
  // When the handler returns, one thread has been recorded and the state has already moved from
  // Failed to unpacking at 8 percent.
  EXPECT_EQ(os_.threads.size(), 1u);  // started, not waited for
  EXPECT_EQ(setup_.read_snapshot(), (SetupSnapshot{Phase::Unpacking, 8}));
}

TEST_F(CommandsTest, SetupCloseDestroysTheWindowAfterReplying) {
  const auto reply = call("setup_close");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->text, "null");
  EXPECT_TRUE(app_.destroyed.empty());  // posted, not done inside the handler
  // Only running the queued UI task destroys the caller's window "main".
  app_.run_ui();
  EXPECT_EQ(app_.destroyed, std::vector<std::string>{"main"});
}

TEST_F(CommandsTest, WindowMinimizeMinimizesTheCallersWindow) {
  const auto reply = call("window_minimize");
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->ok);
  EXPECT_EQ(reply->text, "null");
  EXPECT_EQ(app_.minimized, std::vector<std::string>{"main"});

  // An empty label is refused with ok=false and never reaches minimize_window.
  const auto windowless = call("window_minimize", "");
  ASSERT_TRUE(windowless);
  EXPECT_FALSE(windowless->ok);
  EXPECT_EQ(app_.minimized.size(), 1u);
}

TEST_F(CommandsTest, OtherNamesAreNotHandled) {
  // Near misses: empty, wrong case, trailing space, hyphen for underscore, and names outside the
  // table.
  for (const std::string_view name :
       {"", "Setup_state", "setup_state ", "setup-state", "plugin:window|minimize", "exit"}) {
    EXPECT_FALSE(call(name)) << name;
  }
  // An unhandled name must also leave no thread started and no UI task queued.
  EXPECT_TRUE(os_.threads.empty());
  EXPECT_TRUE(app_.ui_tasks.empty());
}

// The dispatcher's table and the generated access list name the same commands: a
// command without a grant would be refused at run time, a grant without a command
// would open a name that nothing answers.
TEST(CommandTableTest, EveryCommandHasAGrantAndEveryGrantACommand) {
  const AclTables& acl = acl_tables();
  std::set<std::string_view> table, granted,
      declared(acl.own_commands.begin(), acl.own_commands.end());
  for (const Command& command : commands()) {
    // insert(...).second is false for a name already present, which flags a duplicate table entry.
    EXPECT_TRUE(table.insert(command.name).second) << "listed twice: " << command.name;
  }
  for (const AclRow& row : acl.allowed) granted.insert(row.command);
  // Compared as sets, so only membership matters, not order.
  EXPECT_EQ(table, granted);
  EXPECT_EQ(table, declared);
}

}  // namespace
}  // namespace quorvex
