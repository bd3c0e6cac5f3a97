// The Linux OS layer against the real system: environment rules, files, trees with
// planted links, child processes. Every test works in its own temporary folder.
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "os/kernel_copy_posix.h"
#include "os/os.h"
#include "os/unique_fd.h"

namespace quorvex {
namespace {

class PosixOsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qv-os-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
  }
  void TearDown() override {
    (void)os.remove_tree(root);
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
      ::unsetenv(name);
    }
    if (saved_home) ::setenv("HOME", saved_home->c_str(), 1);
  }

  std::string path(const std::string& name) const { return root + "/" + name; }
  void write(const std::string& name, const std::string& text) const {
    std::FILE* f = std::fopen(path(name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
  // `home` nullopt: HOME unset.
  void set_home(const std::optional<std::string>& home) {
    if (const char* h = ::getenv("HOME"); h != nullptr && !saved_home) saved_home = h;
    if (home) {
      ::setenv("HOME", home->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  bool exists(const std::string& p) const {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
  }

  Os& os = native_os();
  std::string root;
  std::optional<std::string> saved_home;
};

// The text of `path` (empty when it cannot be read).
std::string read_file(const std::string& path) {
  std::string text;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  std::fclose(f);
  return text;
}

std::string text_of(std::span<const std::byte> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST_F(PosixOsTest, PayloadIsTheEmbeddedFile) {
  // This test executable embeds os.h as its payload.
  const std::string expected = read_file(QUORVEX_TEST_PAYLOAD_PATH);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(text_of(os.payload()), expected);
}

TEST_F(PosixOsTest, ThePayloadIsWrittenByteForByteFromTheProgramFile) {
  const std::span<const std::byte> payload = os.payload();
  std::optional<ProgramFileRange> range = open_program_file_range(payload);
  ASSERT_TRUE(range.has_value());
  std::string in_file(payload.size(), '\0');
  ASSERT_EQ(::pread(range->file.get(), in_file.data(), in_file.size(), range->offset),
            static_cast<ssize_t>(payload.size()));
  EXPECT_EQ(in_file, text_of(payload));

  // Whole, and from the middle on (a write continued after a short one).
  for (const std::size_t from : {std::size_t{0}, payload.size() / 3}) {
    Result<std::unique_ptr<WritableFile>> file = os.create_file(path("installer"));
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(write_all(*file.value(), payload.subspan(from)).ok());
    file.value().reset();
    EXPECT_EQ(read_file(path("installer")), text_of(payload.subspan(from)));
  }

  // Bytes that are no part of the program's file are written as they are.
  const std::string heap = "not in the program";
  EXPECT_FALSE(open_program_file_range(std::as_bytes(std::span(heap))).has_value());
  EXPECT_FALSE(open_program_file_range({}).has_value());
}

TEST_F(PosixOsTest, AKernelCopyFallsBackWayByWay) {
  const std::span<const std::byte> payload = os.payload();
  std::optional<ProgramFileRange> program = open_program_file_range(payload);
  ASSERT_TRUE(program.has_value());
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const UniqueFd pipe_out(pipe_ends[0]);
  const UniqueFd pipe_in(pipe_ends[1]);
  ASSERT_GT(::write(pipe_in.get(), "bytes", 5), 0);
  char shm_pattern[] = "/dev/shm/qv-os-XXXXXX";
  const bool have_shm = ::mkdtemp(shm_pattern) != nullptr;
  struct Case {
    const char* what;
    int source;
    off_t offset;
    std::string target;
    std::string expected;  // what the target holds; empty: nothing copied, kNone
  };
  const std::string whole = text_of(payload);
  std::vector<Case> cases = {
      {"file to file", program->file.get(), program->offset, path("copy"), whole},
      {"from a pipe", pipe_out.get(), 0, path("from-pipe"), ""},
      {"past the end of the file", program->file.get(), 1 << 30, path("past-end"), ""},
  };
  // tmpfs: another kind of file system than the program's, between which
  // copy_file_range refuses and sendfile copies.
  if (have_shm) {
    cases.push_back({"to tmpfs", program->file.get(), program->offset,
                     std::string(shm_pattern) + "/copy", whole});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const UniqueFd target(::open(c.target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(target.valid());
    KernelCopy method = KernelCopy::kCopyFileRange;
    std::size_t done = 0;
    while (done < c.expected.size()) {
      Result<std::size_t> n = kernel_copy_some(c.source, c.offset + static_cast<off_t>(done),
                                               target.get(), c.expected.size() - done, method);
      ASSERT_TRUE(n.ok());
      ASSERT_GT(n.value(), 0u);
      done += n.value();
    }
    if (c.expected.empty()) {
      EXPECT_EQ(kernel_copy_some(c.source, c.offset, target.get(), 5, method).value(), 0u);
      EXPECT_EQ(method, KernelCopy::kNone);
    } else {
      EXPECT_NE(method, KernelCopy::kNone);
    }
    EXPECT_EQ(read_file(c.target), c.expected);
  }
  if (have_shm) {
    EXPECT_TRUE(os.remove_tree(shm_pattern).ok());
  }
}

// In a child process: writes the payload to `target` under a file size limit of
// `limit` bytes, and ends with 0 when the bytes up to the limit are the payload's and
// the write that can go no further fails (EFBIG) instead of reporting a short success.
[[noreturn]] void write_past_size_limit(const std::string& target, std::size_t limit) {
  const std::span<const std::byte> payload = native_os().payload();
  const rlimit size_limit{limit, limit};
  ::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
  if (::setrlimit(RLIMIT_FSIZE, &size_limit) != 0) ::_exit(10);
  Result<std::unique_ptr<WritableFile>> file = native_os().create_file(target);
  if (!file) ::_exit(11);
  Result<std::size_t> first = file.value()->write_some(payload);
  if (!first || first.value() != limit) ::_exit(12);
  Result<std::size_t> second = file.value()->write_some(payload.subspan(limit));
  if (second || second.error().code != EFBIG) ::_exit(13);
  file.value().reset();
  ::_exit(read_file(target) == text_of(payload.first(limit)) ? 0 : 14);
}

TEST(PosixOsDeathTest, ACopyCutShortByTheSizeLimitFails) {
  char pattern[] = "/tmp/qv-os-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string target = std::string(pattern) + "/installer";
  EXPECT_EXIT(write_past_size_limit(target, native_os().payload().size() / 2),
              ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(native_os().remove_tree(pattern).ok());
}

TEST_F(PosixOsTest, TempDirPrefersAPrivateRuntimeDir) {
  ASSERT_EQ(::mkdir(path("run").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(path("run").c_str(), path("run-link").c_str()), 0);
  ::setenv("TMPDIR", path("tmp").c_str(), 1);
  struct Case {
    std::optional<std::string> runtime;
    mode_t mode;
    std::string expected;
  };
  const Case cases[] = {
      {path("run"), 0700, path("run")},      {path("run"), 0755, path("tmp")},
      {path("run-link"), 0700, path("tmp")},  // a link is not the real folder
      {std::string(), 0700, path("tmp")},    {std::nullopt, 0700, path("tmp")},
  };
  for (const Case& c : cases) {
    ::chmod(path("run").c_str(), c.mode);
    if (c.runtime) {
      ::setenv("XDG_RUNTIME_DIR", c.runtime->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    Result<NativeString> temp = os.temp_dir();
    ASSERT_TRUE(temp.ok());
    EXPECT_EQ(temp.value(), c.expected) << c.runtime.value_or("(unset)") << " " << c.mode;
  }
  ::unsetenv("TMPDIR");
  EXPECT_EQ(os.temp_dir().value(), "/tmp");
}

TEST_F(PosixOsTest, AppDataAndLocationRecordFollowXdg) {
  set_home(root);
  EXPECT_EQ(os.app_data_dir(), path(".local/share"));
  ::setenv("XDG_DATA_HOME", "", 1);
  EXPECT_EQ(os.app_data_dir(), path(".local/share"));
  ::setenv("XDG_DATA_HOME", "relative", 1);  // invalid by the XDG rule: ignored
  EXPECT_EQ(os.app_data_dir(), path(".local/share"));
  ::setenv("XDG_DATA_HOME", "/data", 1);
  EXPECT_EQ(os.app_data_dir(), "/data");

  // Without a usable HOME the installer takes the password database's home: so do we.
  const passwd* user = ::getpwuid(::getuid());
  ASSERT_NE(user, nullptr);
  ::unsetenv("XDG_DATA_HOME");
  for (const std::optional<std::string>& home :
       {std::optional<std::string>(), std::optional<std::string>("relative")}) {
    set_home(home);
    EXPECT_EQ(os.app_data_dir(), std::string(user->pw_dir) + "/.local/share");
  }
  set_home(root);

  EXPECT_EQ(os.install_location_record(), std::nullopt);
  ASSERT_EQ(::mkdir(path(".config").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(path(".config/quorvex").c_str(), 0700), 0);
  write(".config/quorvex/install-location", "");
  EXPECT_EQ(os.install_location_record(), std::nullopt);
  write(".config/quorvex/install-location", "relative/folder");
  EXPECT_EQ(os.install_location_record(), std::nullopt);
  write(".config/quorvex/install-location", "/opt/my quorvex\n");
  EXPECT_EQ(os.install_location_record(), "/opt/my quorvex");
  ::setenv("XDG_CONFIG_HOME", "relative", 1);
  EXPECT_EQ(os.install_location_record(), "/opt/my quorvex");
  ::setenv("XDG_CONFIG_HOME", path("elsewhere").c_str(), 1);
  EXPECT_EQ(os.install_location_record(), std::nullopt);
}

TEST_F(PosixOsTest, WorkDirIsPrivateAndOnlyOursIsReused) {
  const std::string work = path("a/b/quorvex-setup-1");
  ASSERT_TRUE(os.create_work_dir(work).ok());
  struct stat st {};
  ASSERT_EQ(::lstat(work.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(os.create_work_dir(work).ok());  // ours: reused

  ASSERT_EQ(::symlink(path("a").c_str(), path("linked").c_str()), 0);
  Result<void> linked = os.create_work_dir(path("linked"));
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error(), OsError{OsError::kUnsafe});
  write("file", "x");
  EXPECT_FALSE(os.create_work_dir(path("file")).ok());
}

TEST_F(PosixOsTest, ALiveWorkFolderIsNeverClaimedForRemoval) {
  const std::string work = path("quorvex-setup-1");
  write("file", "x");
  Result<std::unique_ptr<WorkDirClaim>> live = os.try_claim_work_dir(work);
  ASSERT_TRUE(live.ok());
  write("quorvex-setup-1/installer", "x");

  Result<std::unique_ptr<WorkDirClaim>> stale = os.try_claim_stale_work_dir(work);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error(), OsError{OsError::kBusy});
  Result<std::unique_ptr<WorkDirClaim>> again = os.try_claim_work_dir(work);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), OsError{OsError::kBusy});
  EXPECT_TRUE(exists(path("quorvex-setup-1/installer")));

  live.value().reset();  // the setup ended: its folder is fair game
  stale = os.try_claim_stale_work_dir(work);
  ASSERT_TRUE(stale.ok());
  EXPECT_TRUE(stale.value()->remove().ok());
  EXPECT_FALSE(exists(work));
  EXPECT_EQ(os.try_claim_stale_work_dir(work).error(), OsError{OsError::kNotFound});

  // A link under the name holds nothing; its removal takes the link alone.
  ASSERT_EQ(::symlink(root.c_str(), work.c_str()), 0);
  stale = os.try_claim_stale_work_dir(work);
  ASSERT_TRUE(stale.ok());
  EXPECT_TRUE(stale.value()->remove().ok());
  EXPECT_FALSE(exists(work));
  EXPECT_TRUE(exists(path("file")));
}

TEST_F(PosixOsTest, RemoveTreeUnlinksLinksAndNeverFollowsThem) {
  ASSERT_EQ(::mkdir(path("outside").c_str(), 0700), 0);
  write("outside/keep", "x");
  ASSERT_EQ(::mkdir(path("tree").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(path("tree/sub").c_str(), 0700), 0);
  write("tree/sub/file", "x");
  ASSERT_EQ(::symlink(path("outside").c_str(), path("tree/sub/dir-link").c_str()), 0);
  ASSERT_EQ(::symlink(path("outside/keep").c_str(), path("tree/file-link").c_str()), 0);
  ASSERT_EQ(::symlink("/nowhere", path("tree/dangling").c_str()), 0);
  ASSERT_EQ(::symlink(path("outside").c_str(), path("top-link").c_str()), 0);

  EXPECT_TRUE(os.remove_tree(path("tree")).ok());
  EXPECT_FALSE(exists(path("tree")));
  EXPECT_TRUE(os.remove_tree(path("top-link")).ok());
  EXPECT_FALSE(exists(path("top-link")));
  EXPECT_TRUE(exists(path("outside/keep")));

  Result<void> missing = os.remove_tree(path("tree"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), OsError{OsError::kNotFound});
}

TEST_F(PosixOsTest, FilesAndListing) {
  Result<std::unique_ptr<WritableFile>> file = os.create_file(path("f"));
  ASSERT_TRUE(file.ok());
  const std::byte bytes[3] = {std::byte{'a'}, std::byte{'b'}, std::byte{'c'}};
  EXPECT_EQ(file.value()->write_some(bytes).value(), 3u);
  file.value().reset();
  EXPECT_TRUE(os.is_regular_file(path("f")));
  EXPECT_FALSE(os.is_regular_file(root));
  EXPECT_TRUE(os.is_own_directory(root));
  EXPECT_FALSE(os.is_own_directory(path("f")));
  Result<std::vector<DirEntry>> entries = os.list_dir(root);
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries.value().size(), 1u);
  EXPECT_EQ(entries.value()[0].name, "f");
  EXPECT_TRUE(os.delete_file(path("f")).ok());
  EXPECT_FALSE(os.delete_file(path("f")).ok());
}

TEST_F(PosixOsTest, CreateFileTruncatesAndRefusesAPlantedLink) {
  write("installer", "left from a broken earlier write");
  Result<std::unique_ptr<WritableFile>> file = os.create_file(path("installer"));
  ASSERT_TRUE(file.ok());
  const std::byte bytes[2] = {std::byte{'o'}, std::byte{'k'}};
  EXPECT_EQ(file.value()->write_some(bytes).value(), 2u);
  file.value().reset();
  struct stat st {};
  ASSERT_EQ(::stat(path("installer").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 2);
  EXPECT_EQ(st.st_mode & 0777, 0700u);  // started next: executable, ours only

  // A link under the installer's name would make the setup write (and then start)
  // whatever it points at.
  write("target", "keep");
  ASSERT_EQ(::symlink(path("target").c_str(), path("linked").c_str()), 0);
  EXPECT_FALSE(os.create_file(path("linked")).ok());
  ASSERT_EQ(::stat(path("target").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 4);
}

TEST_F(PosixOsTest, ChildProcesses) {
  struct Case {
    const char* script;
    WaitResult first_look;
    std::optional<std::uint32_t> code;
  };
  const Case cases[] = {
      {"exit 7", WaitResult::Exited, 7},
      {"exit 0", WaitResult::Exited, 0},
      {"kill -9 $$", WaitResult::Exited, std::nullopt},  // no exit code of its own
  };
  for (const Case& c : cases) {
    const NativeStringView args[] = {"-c", c.script};
    Result<std::unique_ptr<ChildProcess>> child = os.spawn("/bin/sh", args);
    ASSERT_TRUE(child.ok());
    EXPECT_EQ(child.value()->wait_forever(), WaitResult::Exited);
    EXPECT_EQ(child.value()->wait(0), WaitResult::Exited);  // already reaped: still Exited
    Result<std::uint32_t> code = child.value()->exit_code();
    EXPECT_EQ(code.ok(), c.code.has_value()) << c.script;
    if (c.code) {
      EXPECT_EQ(code.value(), *c.code) << c.script;
    }
  }

  // A running child: a zero look times out; a wait notices the exit once the gate opens.
  const std::string gate = path("gate");
  const std::string script = "while [ ! -e '" + gate + "' ]; do sleep 0.01; done; exit 3";
  const NativeStringView args[] = {"-c", script};
  Result<std::unique_ptr<ChildProcess>> child = os.spawn("/bin/sh", args);
  ASSERT_TRUE(child.ok());
  EXPECT_EQ(child.value()->wait(0), WaitResult::TimedOut);
  write("gate", "");
  WaitResult state = WaitResult::TimedOut;
  while (state == WaitResult::TimedOut) state = child.value()->wait(120);
  EXPECT_EQ(state, WaitResult::Exited);
  EXPECT_EQ(child.value()->exit_code().value(), 3u);

  EXPECT_FALSE(os.spawn(path("no-such-program"), {}).ok());
}

TEST_F(PosixOsTest, ThreadsAndRandomBytes) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const int write_end = pipe_fds[1];
  ASSERT_TRUE(os.start_thread([write_end] { (void)::write(write_end, "x", 1); }, 8u << 20).ok());
  char got = 0;
  EXPECT_EQ(::read(pipe_fds[0], &got, 1), 1);
  EXPECT_EQ(got, 'x');
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);

  // run_on_thread returns only after the body, which ran on another thread.
  pthread_t body_thread{};
  ASSERT_TRUE(os.run_on_thread([&body_thread] { body_thread = ::pthread_self(); }, 8u << 20).ok());
  EXPECT_FALSE(::pthread_equal(body_thread, pthread_t{}));
  EXPECT_FALSE(::pthread_equal(body_thread, ::pthread_self()));

  std::byte a[32] = {};
  std::byte b[32] = {};
  ASSERT_TRUE(os.random_bytes(a).ok());
  ASSERT_TRUE(os.random_bytes(b).ok());
  EXPECT_NE(std::string(reinterpret_cast<char*>(a), 32),
            std::string(reinterpret_cast<char*>(b), 32));
}

TEST(PosixOsDeathTest, FatalWritesTheMessageAndAborts) {
  EXPECT_DEATH(native_os().fatal("failed to spawn thread"), "^failed to spawn thread\n$");
}

}  // namespace
}  // namespace quorvex
