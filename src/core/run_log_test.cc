// The run log (os/run_log.h) against the core's scripted OS: it lives in the os layer,
// but its fake lives here, above it.
#include "os/run_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/fake_os.h"

namespace quorvex {
namespace {

using testing::FakeFatal;
using testing::FakeOs;

const NativeString kDir = QV_NATIVE("state");
const std::string kCannot = "Quorvex setup: cannot write the run log";

NativeString log_path(const FakeOs& os) {
  return join_path(kDir, RunLog::file_name(os.civil_time, os.pid));
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "the file ends with a whole line";
  return lines;
}

// What the run log said on standard error.
std::vector<std::string> log_errors(const FakeOs& os) {
  std::vector<std::string> out;
  for (const std::string& e : os.errors) {
    if (e.starts_with(kCannot)) out.push_back(e);
  }
  return out;
}

// A log attached to its OS and open in kDir.
class OpenRunLogTest : public ::testing::Test {
 protected:
  OpenRunLogTest() {
    os.attach_run_log(&log);
    log.open(&kDir);
  }

  FakeOs os;
  RunLog log{os};
};

TEST(RunLogTest, NamesSortByTimeAndOnlyOursAreOurs) {
  EXPECT_EQ(RunLog::file_name({2026, 12, 17, 21, 30, 5}, 4242),
            QV_NATIVE("Quorvex-setup-20261217-213005-4242.log"));
  EXPECT_EQ(RunLog::file_name({2027, 1, 2, 3, 4, 5}, 7),
            QV_NATIVE("Quorvex-setup-20270102-030405-7.log"));
  for (NativeStringView name : {QV_NATIVE("Quorvex-setup-20261217-213005-4242.log"),
                                QV_NATIVE("Quorvex-setup-00000000-000000-0.log")}) {
    EXPECT_TRUE(RunLog::is_file_name(name));
  }
  for (NativeStringView name :
       {QV_NATIVE("Quorvex-setup-20261217-213005-.log"),
        QV_NATIVE("quorvex-setup-20261217-213005-1.log"),
        QV_NATIVE("Quorvex-setup-2026121-2130055-1.log"),
        QV_NATIVE("Quorvex-setup-20261217-213005-1.log.txt"),
        QV_NATIVE("Quorvex-setup-20261217-213005-1x.log"),
        QV_NATIVE("Quorvex-setup-20261217_213005-1.log"), QV_NATIVE("Quorvex-setup-.log")}) {
    EXPECT_FALSE(RunLog::is_file_name(name)) << name.size();
  }
}

TEST(RunLogTest, LinesBeforeTheFileOpensAreWrittenWhenItDoes) {
  FakeOs os;
  os.now_ms = 1000;
  RunLog log(os);
  os.attach_run_log(&log);
  os.log("first");
  os.now_ms += 7;
  os.print_error("said on stderr\r\nand a forged line");
  EXPECT_TRUE(os.private_files.empty());
  os.now_ms += 12345678;
  log.open(&kDir);
  os.log("after");
  EXPECT_EQ(log.path(), log_path(os));
  EXPECT_EQ(os.private_files[log_path(os)],
            "      0 ms  first\n"
            "      7 ms  said on stderr  and a forged line\n"
            "12345685 ms  after\n");
  EXPECT_EQ(os.errors, std::vector<std::string>{"said on stderr\r\nand a forged line"});

  // What waits is bounded: later lines are dropped.
  FakeOs busy;
  RunLog waiting(busy);
  const std::string line(1000, 'x');
  for (int i = 0; i < 40; ++i) waiting.write({line});
  waiting.open(&kDir);
  const std::vector<std::string> lines = lines_of(busy.private_files[log_path(busy)]);
  EXPECT_EQ(lines.size(), RunLog::kWaitingBytes / (line.size() + 12));
}

// The newest ten files stay, this run's among them; nothing else in the folder is
// touched, even what looks like ours but is no regular file or has another name.
TEST(RunLogTest, KeepsTheNewestTenOfOurFiles) {
  FakeOs os;
  const std::vector<NativeString> others = {
      join_path(kDir, QV_NATIVE("quorvex-setup-20200101-000000-1.log")),
      join_path(kDir, QV_NATIVE("Quorvex-setup-20200101-000000-1.log.old")),
      join_path(kDir, QV_NATIVE("notes.txt"))};
  const NativeString folder_of_our_name =
      join_path(kDir, QV_NATIVE("Quorvex-setup-20200101-000000-2.log"));
  for (const NativeString& other : others) os.files[other] = {};
  os.dirs = {kDir, folder_of_our_name};
  std::vector<NativeString> made;
  for (std::uint8_t run = 1; run <= 12; ++run) {
    os.civil_time.hour = run;
    os.pid = 100u - run;  // later runs, lower ids: the time decides
    RunLog log(os);
    log.open(&kDir);
    made.push_back(log.path());
    std::set<NativeString> ours;
    for (const auto& [path, text] : os.private_files) ours.insert(path);
    const std::size_t kept = std::min<std::size_t>(made.size(), RunLog::kKeptFiles);
    EXPECT_EQ(ours,
              std::set<NativeString>(made.end() - static_cast<std::ptrdiff_t>(kept), made.end()))
        << "run " << int{run};
  }
  for (const NativeString& other : others) EXPECT_TRUE(os.files.contains(other));
  EXPECT_TRUE(os.dirs.contains(folder_of_our_name));
  EXPECT_TRUE(os.errors.empty());
}

// Regular lines stop before the cap, saying so once; the last words still get in, and
// the file never passes the cap.
TEST_F(OpenRunLogTest, CapLeavesRoomForTheLastLines) {
  const std::string line(999, 'x');
  for (int i = 0; i < 1100; ++i) os.log(line);
  os.print_error("still said on stderr");
  log.write_final({"exit code 3"});
  EXPECT_THROW(os.fatal("failed to spawn thread"), FakeFatal);
  const std::string& text = os.private_files[log_path(os)];
  EXPECT_LE(text.size(), RunLog::kMaxFileBytes - RunLog::kFinalReserve + 200);
  std::vector<std::string> lines = lines_of(text);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "      0 ms  lines are missing: the log is full");
  EXPECT_EQ(lines[lines.size() - 2], "      0 ms  exit code 3");
  EXPECT_EQ(lines.back(), "      0 ms  failed to spawn thread");
  EXPECT_EQ(os.errors, std::vector<std::string>{"still said on stderr"});

  // A last line longer than what is left is cut to fit, exactly to the cap.
  log.write_final({std::string(2 * RunLog::kFinalReserve, 'y')});
  EXPECT_EQ(text.size(), RunLog::kMaxFileBytes);
  EXPECT_EQ(text.back(), '\n');
  log.write_final({"nothing is left for this one"});
  EXPECT_EQ(text.size(), RunLog::kMaxFileBytes);
}

TEST_F(OpenRunLogTest, AFatalLineIsInTheFileBeforeTheEnd) {
  try {
    os.fatal("failed to start Quorvex setup: no temporary folder");
    ADD_FAILURE() << "not fatal";
  } catch (const FakeFatal& fatal) {
    // Thrown where the process would end: the line is written by then.
    EXPECT_EQ(os.private_files[log_path(os)],
              "      0 ms  failed to start Quorvex setup: no temporary folder\n");
  }
}

// A log that cannot be made or written costs one line on standard error; the setup
// goes on, and what it says on standard error is as before.
TEST(RunLogTest, ALogThatCannotBeWrittenSaysSoOnce) {
  const std::string path = "state/Quorvex-setup-20261217-213000-4242.log";
  struct Case {
    const char* what;
    void (*script)(FakeOs&);
    std::string said;
  };
  const Case cases[] = {
      {"no folder", [](FakeOs& o) { o.log_dir = std::nullopt; },
       kCannot + " (no folder for it): fake error " + std::to_string(OsError::kNotFound)},
      {"not made", [](FakeOs& o) { o.private_file_failure = OsError{OsError::kUnsafe}; },
       kCannot + " " + path + ": fake error " + std::to_string(OsError::kUnsafe)},
      {"what waited not written", [](FakeOs& o) { o.fail_private_write_at = 0; },
       kCannot + " " + path + ": fake error 5"},
      {"a later line not written", [](FakeOs& o) { o.fail_private_write_at = 2; },
       kCannot + " " + path + ": fake error 5"},
  };
  for (const Case& c : cases) {
    FakeOs os;
    c.script(os);
    RunLog log(os);
    os.attach_run_log(&log);
    os.log("one");
    log.open(os.run_log_dir(nullptr));
    os.log("two");
    os.print_error("three");
    os.log("four");
    log.write_final({"exit code 0"});
    std::string expected = c.said;
    if (kPathSeparator != '/') std::replace(expected.begin(), expected.end(), '/', '\\');
    EXPECT_EQ(log_errors(os), std::vector<std::string>{expected}) << c.what;
    std::erase_if(os.errors, [](const std::string& e) { return e.starts_with(kCannot); });
    EXPECT_EQ(os.errors, std::vector<std::string>{"three"}) << c.what;
  }

  // Where the folder takes no file, the fallback folder is tried (Windows: the Temp
  // folder of Local AppData); it is silent when that works.
  FakeOs os;
  os.files[kDir] = {};  // a file where the folder should be
  os.fallback_temp = NativeString(QV_NATIVE("local"));
  RunLog log(os);
  log.open(&kDir);
  log.write({"here"});
  EXPECT_EQ(log.path(), join_path(QV_NATIVE("local"), RunLog::file_name(os.civil_time, os.pid)));
  EXPECT_EQ(os.private_files[log.path()], "      0 ms  here\n");
  EXPECT_TRUE(os.errors.empty());
}

TEST_F(OpenRunLogTest, LinesOfManyThreadsStayWhole) {
  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      const std::string line(700, static_cast<char>('a' + t));  // more than one piece
      for (int i = 0; i < kLines; ++i) os.log(line);
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::vector<std::string> lines = lines_of(os.private_files[log_path(os)]);
  ASSERT_EQ(lines.size(), std::size_t{kThreads * kLines});
  for (const std::string& line : lines) {
    const std::string body = line.substr(std::string("      0 ms  ").size());
    EXPECT_EQ(body, std::string(700, body[0]));
  }
}

}  // namespace
}  // namespace quorvex
