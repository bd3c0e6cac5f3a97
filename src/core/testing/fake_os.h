// Scripted stand-ins for the OS layer and the application shell, for unit tests of
// the core. Nothing here sleeps or touches the real system: the fake has its own
// clock that sleeps and process waits advance, an in-memory file tree, and child
// processes that "run" for a scripted number of fake milliseconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/native.h"
#include "base/result.h"
#include "core/application.h"
#include "core/setup_state.h"
#include "os/os.h"

namespace quorvex::testing {

// Thrown by FakeOs::fatal so that a test can observe a fatal error in-process.
struct FakeFatal {
  std::string message;
};

// How the next spawned child behaves.
struct ChildScript {
  std::uint64_t runs_ms = 0;  // fake time until it exits (0: exited at once)
  std::uint32_t exit_code = 0;
  bool never_exits = false;  // runs for ever (waits time out)
  int fail_wait_at = -1;     // the n-th wait (0-based) reports Failed
  bool exit_code_unreadable = false;
};

struct SpawnRecord {
  NativeString program;
  std::vector<NativeString> args;
  std::uint64_t at_ms = 0;
};

// One look at a child: when, with which timeout, and what the page would have read
// just before it (every progress write is followed by such a look).
struct WaitRecord {
  std::uint64_t at_ms = 0;
  std::uint32_t timeout_ms = 0;
  SetupSnapshot seen;
};

class FakeOs : public Os {
 public:
  // ---- Script -------------------------------------------------------------------
  std::uint32_t pid = 4242;
  std::vector<std::byte> payload_bytes = std::vector<std::byte>(1000, std::byte{0x5a});
  Result<NativeString> temp = NativeString(QV_NATIVE("tmp"));
  std::optional<NativeString> app_data;
  std::optional<NativeString> location_record;

  bool fail_create_dir = false;
  bool fail_create_file = false;
  std::size_t max_write = 0;            // 0: writes take everything asked
  int fail_write_at = -1;               // the n-th write call (0-based) reports an error
  int zero_write_at = -1;               // the n-th write call accepts nothing
  int remove_tree_failures = 0;         // so many remove_tree calls fail first
  std::set<NativeString> foreign_dirs;  // folders owned by someone else
  std::set<NativeString> live_dirs;     // folders another running setup holds live
  std::deque<OsError> claim_failures;   // try_claim_work_dir's next results, then success
  bool fail_list_dir = false;

  std::optional<NativeString> fallback_temp;  // fallback_temp_dir's answer
  // try_claim_single_setup's next failures, then a claim (which sets single_held).
  std::deque<OsError> single_claim_failures;
  // show_running_setup's next results; then it brings the window to the front.
  std::deque<Result<ShownSetup>> show_results;

  // The run log's folder (run_log_dir's answer), the clock's date, and failures of
  // create_private_file and of its files' writes (the n-th, 0-based, across them all).
  std::optional<NativeString> log_dir = NativeString(QV_NATIVE("state"));
  CivilTime civil_time{2026, 12, 17, 21, 30, 0};
  std::optional<OsError> private_file_failure;
  int fail_private_write_at = -1;

  std::deque<ChildScript> children;  // consumed by spawn; empty: spawn fails
  bool fail_start_thread = false;
  std::vector<std::size_t> run_on_thread_stacks;  // stack sizes asked of run_on_thread
  // The Setup whose snapshot wait records capture (optional).
  const Setup* observed = nullptr;

  // ---- File tree ----------------------------------------------------------------
  std::set<NativeString> dirs;
  std::map<NativeString, std::vector<std::byte>> files;
  // Files made by create_private_file (the run log's), apart from the others.
  std::map<NativeString, std::string> private_files;

  // ---- What happened ------------------------------------------------------------
  std::uint64_t now_ms = 0;
  std::vector<std::uint32_t> sleeps;
  // Runs after each sleep has advanced the clock: what the rest of the world does
  // meanwhile, for code that polls between sleeps.
  std::function<void(std::uint32_t)> on_sleep;
  std::vector<SpawnRecord> spawns;
  std::vector<WaitRecord> waits;
  std::vector<NativeString> deleted_files;
  std::vector<NativeString> removed_trees;  // every remove_tree call, failed or not
  std::vector<NativeString> listed;         // every list_dir call, failed or not
  std::vector<std::size_t> write_sizes;     // bytes asked per write call
  std::set<NativeString> held;              // folders this process holds live now
  std::vector<std::string> errors;          // what went to standard error
  bool single_held = false;                 // a single-setup claim is alive
  std::vector<std::uint32_t> show_waits;    // show_running_setup's time limits
  // SingleSetupClaim::windowless's arguments, call by call.
  std::vector<std::uint32_t> windowless_calls;
  // Children whose handles were closed, in order: index into `spawns`, and when.
  std::vector<std::pair<std::size_t, std::uint64_t>> closed_children;
  std::deque<std::function<void()>> threads;  // started, not yet run

  // Runs the started thread bodies in order (including ones they start).
  void run_threads();

  // ---- Os -----------------------------------------------------------------------
  std::uint32_t process_id() override { return pid; }
  std::span<const std::byte> payload() override { return payload_bytes; }
  Result<NativeString> temp_dir() override { return temp; }
  std::optional<NativeString> app_data_dir() override { return app_data; }
  std::optional<NativeString> install_location_record() override { return location_record; }
  Result<void> create_work_dir(const NativeString& path) override;
  Result<std::unique_ptr<WorkDirClaim>> try_claim_work_dir(const NativeString& path) override;
  Result<std::unique_ptr<WorkDirClaim>> try_claim_stale_work_dir(const NativeString& path) override;
  Result<std::unique_ptr<WritableFile>> create_file(const NativeString& path) override;
  Result<void> delete_file(const NativeString& path) override;
  Result<void> remove_tree(const NativeString& path) override;
  Result<std::vector<DirEntry>> list_dir(const NativeString& path) override;
  bool is_regular_file(const NativeString& path) override { return files.contains(path); }
  bool is_own_directory(const NativeString& path) override;
  Result<std::unique_ptr<ChildProcess>> spawn(const NativeString& program,
                                              std::span<const NativeStringView> args) override;
  Result<void> start_thread(std::function<void()> body, std::size_t stack_size) override;
  // Runs `body` at once on the calling thread (records the stack size asked for).
  Result<void> run_on_thread(std::function<void()> body, std::size_t stack_size) override;
  void sleep_ms(std::uint32_t ms) override;
  Result<void> random_bytes(std::span<std::byte> out) override;
  std::string describe(OsError error) override;
  std::string path_text(NativeStringView path) override;
  std::optional<NativeString> fallback_temp_dir() override { return fallback_temp; }
  Result<std::unique_ptr<SingleSetupClaim>> try_claim_single_setup() override;
  Result<ShownSetup> show_running_setup(std::uint32_t timeout_ms) override;
  std::uint64_t monotonic_ms() override { return now_ms; }
  CivilTime local_time() override { return civil_time; }
  const NativeString* run_log_dir(const NativeString*) override {
    return log_dir ? &*log_dir : nullptr;
  }
  // Fails when anything has the name; adds `dir` to the tree.
  Result<std::unique_ptr<WritableFile>> create_private_file(const NativeString& dir,
                                                            NativeStringView name) override;
  void write_error(std::string_view message) override { errors.emplace_back(message); }

  // Used by the fake files and child.
  int next_write_index() { return write_calls_++; }
  int next_private_write_index() { return private_write_calls_++; }

 protected:
  // Throws FakeFatal.
  [[noreturn]] void end_fatally(std::string_view message) override;

 private:
  int write_calls_ = 0;
  int private_write_calls_ = 0;
};

// An application shell with a UI queue that the test drains by hand.
class FakeApp : public Application {
 public:
  FakeApp(FakeOs& os, Setup& setup) : os_(os), setup_(setup) {}

  bool main_window = true;
  std::vector<std::string> destroyed;
  std::vector<int> exit_requests;
  std::deque<std::function<void()>> ui_tasks;

  // Runs the queued UI tasks in order.
  void run_ui();

  Setup& setup() override { return setup_; }
  Os& os() override { return os_; }
  void post_to_ui(std::function<void()> task) override { ui_tasks.push_back(std::move(task)); }
  bool has_window(std::string_view label) override {
    return main_window && label == kMainWindowLabel;
  }
  void destroy_window(std::string_view label) override;
  void minimize_window(std::string_view) override {}
  void request_exit(int code) override { exit_requests.push_back(code); }

 private:
  FakeOs& os_;
  Setup& setup_;
};

}  // namespace quorvex::testing
