#include "core/testing/fake_os.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/decimal.h"

namespace quorvex::testing {
namespace {

constexpr OsError kFakeError{5};

bool is_below(const NativeString& path, const NativeString& dir) {
  return path.size() > dir.size() && path.starts_with(dir) && is_path_separator(path[dir.size()]);
}

class FakeFile : public WritableFile {
 public:
  FakeFile(FakeOs& os, NativeString path) : os_(os), path_(std::move(path)) {}

  Result<std::size_t> write_some(std::span<const std::byte> bytes) override {
    const int index = os_.next_write_index();
    os_.write_sizes.push_back(bytes.size());
    if (index == os_.fail_write_at) return kFakeError;
    if (index == os_.zero_write_at) return std::size_t{0};
    std::size_t n = bytes.size();
    if (os_.max_write != 0) n = std::min(n, os_.max_write);
    std::vector<std::byte>& data = os_.files[path_];
    data.insert(data.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }

 private:
  FakeOs& os_;
  NativeString path_;
};

class FakePrivateFile : public WritableFile {
 public:
  FakePrivateFile(FakeOs& os, NativeString path) : os_(os), path_(std::move(path)) {}

  Result<std::size_t> write_some(std::span<const std::byte> bytes) override {
    if (os_.next_private_write_index() == os_.fail_private_write_at) return kFakeError;
    os_.private_files[path_].append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return bytes.size();
  }

 private:
  FakeOs& os_;
  NativeString path_;
};

class FakeClaim : public WorkDirClaim {
 public:
  FakeClaim(FakeOs& os, NativeString path) : os_(os), path_(std::move(path)) {
    os_.held.insert(path_);
  }
  ~FakeClaim() override { os_.held.erase(path_); }

  Result<void> remove() override {
    Result<void> removed = os_.remove_tree(path_);
    os_.held.erase(path_);
    return removed;
  }

 private:
  FakeOs& os_;
  NativeString path_;
};

class FakeChild : public ChildProcess {
 public:
  FakeChild(FakeOs& os, ChildScript script)
      : os_(os),
        script_(script),
        ends_at_(os.now_ms + script.runs_ms),
        index_(os.spawns.size() - 1) {}
  ~FakeChild() override { os_.closed_children.emplace_back(index_, os_.now_ms); }

  WaitResult wait(std::uint32_t timeout_ms) override {
    WaitRecord record{os_.now_ms, timeout_ms, {}};
    if (os_.observed) record.seen = os_.observed->read_snapshot();
    os_.waits.push_back(record);
    if (waits_++ == script_.fail_wait_at) return WaitResult::Failed;
    if (!script_.never_exits && os_.now_ms >= ends_at_) return WaitResult::Exited;
    if (!script_.never_exits && ends_at_ - os_.now_ms <= timeout_ms) {
      os_.now_ms = ends_at_;  // the wait returns the moment the child ends
      return WaitResult::Exited;
    }
    os_.now_ms += timeout_ms;
    return WaitResult::TimedOut;
  }

  WaitResult wait_forever() override {
    if (script_.never_exits || waits_++ == script_.fail_wait_at) return WaitResult::Failed;
    os_.now_ms = std::max(os_.now_ms, ends_at_);
    return WaitResult::Exited;
  }

  Result<std::uint32_t> exit_code() override {
    if (script_.exit_code_unreadable) return kFakeError;
    return script_.exit_code;
  }

  // Fake process ids count up from 100 in the order of the spawns.
  std::uint32_t id() const override { return static_cast<std::uint32_t>(100 + index_); }

 private:
  FakeOs& os_;
  ChildScript script_;
  std::uint64_t ends_at_;
  std::size_t index_;
  int waits_ = 0;
};

class FakeSingleSetupClaim : public SingleSetupClaim {
 public:
  explicit FakeSingleSetupClaim(FakeOs& os) : os_(os) { os_.single_held = true; }
  ~FakeSingleSetupClaim() override { os_.single_held = false; }
  int show_requests() const override { return -1; }
  std::optional<ShowRequest> take_show_request() override { return std::nullopt; }
  void windowless(std::uint32_t window_process) override {
    os_.windowless_calls.push_back(window_process);
  }

 private:
  FakeOs& os_;
};

}  // namespace

std::string FakeOs::path_text(NativeStringView path) {
  std::string text;
  for (NativeChar c : path) text.push_back(static_cast<char>(c));  // the tests' paths are ASCII
  return text;
}

Result<std::unique_ptr<SingleSetupClaim>> FakeOs::try_claim_single_setup() {
  if (!single_claim_failures.empty()) {
    OsError failure = single_claim_failures.front();
    single_claim_failures.pop_front();
    return failure;
  }
  return std::unique_ptr<SingleSetupClaim>(std::make_unique<FakeSingleSetupClaim>(*this));
}

Result<ShownSetup> FakeOs::show_running_setup(std::uint32_t timeout_ms) {
  show_waits.push_back(timeout_ms);
  if (show_results.empty()) return ShownSetup::kWindowInFront;
  Result<ShownSetup> result = show_results.front();
  show_results.pop_front();
  return result;
}

void FakeOs::run_threads() {
  while (!threads.empty()) {
    std::function<void()> body = std::move(threads.front());
    threads.pop_front();
    body();
  }
}

Result<void> FakeOs::create_work_dir(const NativeString& path) {
  if (fail_create_dir || files.contains(path)) return kFakeError;
  if (foreign_dirs.contains(path)) return OsError{OsError::kUnsafe};
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (is_path_separator(path[i])) dirs.insert(path.substr(0, i));
  }
  dirs.insert(path);
  return {};
}

Result<std::unique_ptr<WorkDirClaim>> FakeOs::try_claim_work_dir(const NativeString& path) {
  if (!claim_failures.empty()) {
    OsError failure = claim_failures.front();
    claim_failures.pop_front();
    return failure;
  }
  if (live_dirs.contains(path)) return OsError{OsError::kBusy};
  if (Result<void> made = create_work_dir(path); !made) return made.error();
  return std::unique_ptr<WorkDirClaim>(std::make_unique<FakeClaim>(*this, path));
}

Result<std::unique_ptr<WorkDirClaim>> FakeOs::try_claim_stale_work_dir(const NativeString& path) {
  if (live_dirs.contains(path)) return OsError{OsError::kBusy};
  if (!dirs.contains(path)) return OsError{OsError::kNotFound};
  return std::unique_ptr<WorkDirClaim>(std::make_unique<FakeClaim>(*this, path));
}

Result<std::unique_ptr<WritableFile>> FakeOs::create_file(const NativeString& path) {
  if (fail_create_file || dirs.contains(path)) return kFakeError;
  files[path].clear();
  return std::unique_ptr<WritableFile>(std::make_unique<FakeFile>(*this, path));
}

Result<std::unique_ptr<WritableFile>> FakeOs::create_private_file(const NativeString& dir,
                                                                  NativeStringView name) {
  if (private_file_failure) return *private_file_failure;
  if (files.contains(dir)) return kFakeError;
  const NativeString path = join_path(dir, name);
  if (files.contains(path) || private_files.contains(path) || dirs.contains(path)) {
    return OsError{OsError::kUnsafe};
  }
  dirs.insert(dir);
  private_files[path];
  return std::unique_ptr<WritableFile>(std::make_unique<FakePrivateFile>(*this, path));
}

Result<void> FakeOs::delete_file(const NativeString& path) {
  deleted_files.push_back(path);
  if (files.erase(path) == 0 && private_files.erase(path) == 0) return OsError{OsError::kNotFound};
  return {};
}

Result<void> FakeOs::remove_tree(const NativeString& path) {
  removed_trees.push_back(path);
  if (remove_tree_failures > 0) {
    --remove_tree_failures;
    return kFakeError;
  }
  if (!dirs.contains(path) && !files.contains(path)) return OsError{OsError::kNotFound};
  std::erase_if(dirs, [&](const NativeString& d) { return d == path || is_below(d, path); });
  std::erase_if(files, [&](const auto& f) { return f.first == path || is_below(f.first, path); });
  return {};
}

Result<std::vector<DirEntry>> FakeOs::list_dir(const NativeString& path) {
  listed.push_back(path);
  if (fail_list_dir || !dirs.contains(path)) return kFakeError;
  std::vector<DirEntry> out;
  auto add_child = [&](const NativeString& p) {
    if (is_below(p, path) && p.find_first_of(QV_NATIVE("/\\"), path.size() + 1) == p.npos) {
      out.push_back({p.substr(path.size() + 1)});
    }
  };
  for (const NativeString& d : dirs) add_child(d);
  const std::size_t folders = out.size();
  for (const auto& f : files) add_child(f.first);
  for (const auto& f : private_files) add_child(f.first);
  for (std::size_t i = folders; i < out.size(); ++i) out[i].plain_file = true;
  return out;
}

bool FakeOs::is_own_directory(const NativeString& path) {
  return dirs.contains(path) && !foreign_dirs.contains(path);
}

Result<std::unique_ptr<ChildProcess>> FakeOs::spawn(const NativeString& program,
                                                    std::span<const NativeStringView> child_args) {
  SpawnRecord record{program, {}, now_ms};
  for (NativeStringView a : child_args) record.args.emplace_back(a);
  spawns.push_back(std::move(record));
  if (children.empty()) return kFakeError;
  ChildScript script = children.front();
  children.pop_front();
  return std::unique_ptr<ChildProcess>(std::make_unique<FakeChild>(*this, script));
}

Result<void> FakeOs::run_on_thread(std::function<void()> body, std::size_t stack_size) {
  if (fail_start_thread) return kFakeError;
  run_on_thread_stacks.push_back(stack_size);
  body();
  return {};
}

Result<void> FakeOs::start_thread(std::function<void()> body, std::size_t) {
  if (fail_start_thread) return kFakeError;
  threads.push_back(std::move(body));
  return {};
}

void FakeOs::sleep_ms(std::uint32_t ms) {
  sleeps.push_back(ms);
  now_ms += ms;
  if (on_sleep) on_sleep(ms);
}

Result<void> FakeOs::random_bytes(std::span<std::byte> out) {
  std::fill(out.begin(), out.end(), std::byte{0x42});
  return {};
}

std::string FakeOs::describe(OsError error) {
  std::string text = "fake error ";
  append_decimal(text, error.code);
  return text;
}

void FakeOs::end_fatally(std::string_view message) { throw FakeFatal{std::string(message)}; }

void FakeApp::run_ui() {
  while (!ui_tasks.empty()) {
    std::function<void()> task = std::move(ui_tasks.front());
    ui_tasks.pop_front();
    task();
  }
}

void FakeApp::destroy_window(std::string_view label) {
  destroyed.emplace_back(label);
  main_window = false;
}

}  // namespace quorvex::testing
