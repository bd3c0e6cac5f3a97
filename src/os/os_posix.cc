// The Linux OS layer.
//
// Places: the work folder's base is $XDG_RUNTIME_DIR when it is a real directory owned
// by this user with mode 0700 (private by construction), else $TMPDIR, else /tmp. The
// desktop application lives under $XDG_DATA_HOME (default ~/.local/share), and the
// payload records a chosen install folder in $XDG_CONFIG_HOME/quorvex/install-location.
// XDG variables count only when they hold an absolute path, as the XDG rule says.
//
// Every descriptor is opened close-on-exec so that no child inherits one. Trees are
// removed through directory descriptors (openat/unlinkat with O_NOFOLLOW), never by
// path strings, so a link planted anywhere in a tree is removed and never followed.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "base/decimal.h"
#include "os/os.h"
#include "os/unique_fd.h"

extern "C" char** environ;

// The embedded installer, placed in .rodata by the payload's assembly file.
extern "C" const unsigned char quorvex_payload_start[];
extern "C" const unsigned char quorvex_payload_end[];

namespace quorvex {
namespace {

OsError last_error() { return OsError{static_cast<std::uint32_t>(errno)}; }

// Owns a directory stream (and with it the descriptor it was made from).
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

UniqueDir open_dir_stream(UniqueFd fd) {
  DIR* dir = ::fdopendir(fd.get());
  if (dir != nullptr) fd.release();
  return UniqueDir(dir);
}

bool is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

std::optional<std::string> non_empty_env(const char* name) {
  const char* value = ::getenv(name);
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  return std::string(value);
}

// An XDG base directory variable. Relative values are invalid by the XDG rule and
// ignored, as the installer ignores them: otherwise the two would disagree on where
// the application went, and a relative folder would be looked up from wherever the
// setup was started.
std::optional<std::string> xdg_env(const char* name) {
  std::optional<std::string> value = non_empty_env(name);
  if (!value || value->front() != '/') return std::nullopt;
  return value;
}

// An XDG base directory: the variable when valid, else its default below $HOME.
std::optional<std::string> xdg_dir(const char* name, std::string_view home_default) {
  if (std::optional<std::string> value = xdg_env(name)) return value;
  std::optional<std::string> home = non_empty_env("HOME");
  if (!home) return std::nullopt;
  return join_path(*home, home_default);
}

bool is_private_dir(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 0777) == 0700;
}

// Removes the entry `name` of the directory `parent`: a directory with everything
// below it, anything else (links included) by unlinking the entry itself. Goes on
// after failures and returns the first one.
Result<void> remove_entry_at(int parent, const char* name) {
  UniqueFd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    // ENOTDIR: a file; ELOOP: a link (O_NOFOLLOW refuses it). Either way the entry
    // itself goes.
    if (errno != ENOTDIR && errno != ELOOP) return last_error();
    if (::unlinkat(parent, name, 0) != 0) return last_error();
    return {};
  }
  Result<void> first = {};
  {
    const int dir_fd = fd.get();
    UniqueDir dir = open_dir_stream(std::move(fd));
    if (!dir) return last_error();
    while (true) {
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (entry == nullptr) {
        if (errno != 0 && first) first = last_error();
        break;
      }
      if (is_dot_or_dot_dot(entry->d_name)) continue;
      Result<void> removed = remove_entry_at(dir_fd, entry->d_name);
      if (!removed && first) first = removed;
    }
  }
  if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && first) first = last_error();
  return first;
}

class PosixFile : public WritableFile {
 public:
  explicit PosixFile(UniqueFd fd) : fd_(std::move(fd)) {}

  Result<std::size_t> write_some(std::span<const std::byte> bytes) override {
    while (true) {
      const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return last_error();
    }
  }

 private:
  UniqueFd fd_;
};

std::int64_t monotonic_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void sleep_for_ms(std::uint32_t ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

class PosixChild : public ChildProcess {
 public:
  // pidfd: a process descriptor to poll, or invalid where the kernel has none (< 5.3).
  PosixChild(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}

  WaitResult wait(std::uint32_t timeout_ms) override {
    const std::int64_t deadline = monotonic_ms() + timeout_ms;
    while (true) {
      const WaitResult now = reap(WNOHANG);
      if (now != WaitResult::TimedOut) return now;
      const std::int64_t left = deadline - monotonic_ms();
      if (left <= 0) return WaitResult::TimedOut;
      if (pidfd_.valid()) {
        pollfd p{pidfd_.get(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return WaitResult::Failed;
      } else {
        sleep_for_ms(static_cast<std::uint32_t>(left < 5 ? left : 5));
      }
    }
  }

  WaitResult wait_forever() override { return reap(0); }

  Result<std::uint32_t> exit_code() override {
    // A child killed by a signal has no exit code of its own.
    if (!reaped_ || !WIFEXITED(status_)) return OsError{OsError::kNotFound};
    return static_cast<std::uint32_t>(WEXITSTATUS(status_));
  }

 private:
  // One waitpid with `options` (WNOHANG: just looks; 0: blocks until the child ends).
  // A child already reaped stays Exited: its pid may belong to another process now.
  WaitResult reap(int options) {
    if (reaped_) return WaitResult::Exited;
    int status = 0;
    pid_t got;
    do {
      got = ::waitpid(pid_, &status, options);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return WaitResult::Failed;
    if (got == 0) return WaitResult::TimedOut;
    reaped_ = true;
    status_ = status;
    return WaitResult::Exited;
  }

  pid_t pid_;
  UniqueFd pidfd_;
  bool reaped_ = false;
  int status_ = 0;
};

// Destroys a thread attribute object on every path out.
struct AttrGuard {
  pthread_attr_t* attr;
  ~AttrGuard() { ::pthread_attr_destroy(attr); }
};

class PosixOs : public Os {
 public:
  std::uint32_t process_id() override { return static_cast<std::uint32_t>(::getpid()); }

  std::vector<NativeString> arguments() override {
    // /proc/self/cmdline: the arguments as the kernel received them, NUL-separated.
    std::vector<NativeString> args;
    std::string text;
    if (!read_small_file("/proc/self/cmdline", text)) return args;
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\0', start);
      const std::size_t stop = end == std::string::npos ? text.size() : end;
      args.emplace_back(text, start, stop - start);
      start = stop + 1;
    }
    return args;
  }

  std::span<const std::byte> payload() override {
    const auto* begin = reinterpret_cast<const std::byte*>(quorvex_payload_start);
    const auto* end = reinterpret_cast<const std::byte*>(quorvex_payload_end);
    return {begin, static_cast<std::size_t>(end - begin)};
  }

  Result<NativeString> temp_dir() override {
    if (std::optional<std::string> runtime = xdg_env("XDG_RUNTIME_DIR")) {
      if (is_private_dir(*runtime)) return *runtime;
    }
    if (std::optional<std::string> tmp = non_empty_env("TMPDIR")) return *tmp;
    return NativeString("/tmp");
  }

  std::optional<NativeString> app_data_dir() override {
    return xdg_dir("XDG_DATA_HOME", ".local/share");
  }

  std::optional<NativeString> install_location_record() override {
    std::optional<std::string> config = xdg_dir("XDG_CONFIG_HOME", ".config");
    if (!config) return std::nullopt;
    std::string text;
    if (!read_small_file(join_path(*config, "quorvex/install-location"), text)) {
      return std::nullopt;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // The installer writes an absolute folder and ignores anything else it finds.
    if (text.empty() || text.front() != '/') return std::nullopt;
    return text;
  }

  Result<void> create_work_dir(const NativeString& path) override {
    if (path.empty()) return OsError{EINVAL};
    // Missing parents first; only the last component is ours to vet.
    for (std::size_t i = 1; i < path.size(); ++i) {
      if (path[i] != '/' || path[i - 1] == '/') continue;
      const std::string parent = path.substr(0, i);
      if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
    }
    if (::mkdir(path.c_str(), 0700) == 0) return {};
    if (errno != EEXIST) return last_error();
    // An existing folder of our name may be a trap set by another user (a link into
    // their tree, or a folder they can read): use it only when it is a real folder
    // that belongs to us.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return last_error();
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return OsError{OsError::kUnsafe};
    return {};
  }

  Result<std::unique_ptr<WritableFile>> create_file(const NativeString& path) override {
    // 0700: the file is the installer that is started next.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0700));
    if (!fd.valid()) return last_error();
    if (::fchmod(fd.get(), 0700) != 0) return last_error();
    return std::unique_ptr<WritableFile>(std::make_unique<PosixFile>(std::move(fd)));
  }

  Result<void> delete_file(const NativeString& path) override {
    if (::unlink(path.c_str()) != 0) return last_error();
    return {};
  }

  Result<void> remove_tree(const NativeString& path) override {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const std::size_t slash = trimmed.rfind('/');
    const std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    if (name.empty() || is_dot_or_dot_dot(name.c_str())) return OsError{EINVAL};
    UniqueFd parent;
    if (slash != std::string::npos) {
      const std::string dir = slash == 0 ? std::string("/") : trimmed.substr(0, slash);
      parent.reset(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!parent.valid()) return errno == ENOENT ? OsError{OsError::kNotFound} : last_error();
    }
    const int parent_fd = parent.valid() ? parent.get() : AT_FDCWD;
    struct stat st {};
    if (::fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? OsError{OsError::kNotFound} : last_error();
    }
    return remove_entry_at(parent_fd, name.c_str());
  }

  Result<std::vector<DirEntry>> list_dir(const NativeString& path) override {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return last_error();
    UniqueDir dir = open_dir_stream(std::move(fd));
    if (!dir) return last_error();
    std::vector<DirEntry> out;
    while (const dirent* entry = ::readdir(dir.get())) {
      if (!is_dot_or_dot_dot(entry->d_name)) out.push_back({entry->d_name});
    }
    return out;
  }

  bool is_regular_file(const NativeString& path) override {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }

  bool is_own_directory(const NativeString& path) override {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
  }

  Result<std::unique_ptr<ChildProcess>> spawn(const NativeString& program,
                                              std::span<const NativeStringView> args) override {
    std::vector<std::string> owned;
    owned.reserve(args.size() + 1);
    owned.push_back(program);
    for (NativeStringView arg : args) owned.emplace_back(arg);
    std::vector<char*> argv;
    for (std::string& arg : owned) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn, not posix_spawnp: the path is explicit and never searched.
    const int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) return OsError{static_cast<std::uint32_t>(rc)};
    // A process descriptor (always close-on-exec) lets wait() sleep in poll until the
    // child ends; kernels before 5.3 have none and wait() polls waitpid instead.
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    return std::unique_ptr<ChildProcess>(std::make_unique<PosixChild>(pid, std::move(pidfd)));
  }

  Result<void> start_thread(std::function<void()> body, std::size_t stack_size) override {
    pthread_attr_t attr;
    if (const int rc = ::pthread_attr_init(&attr); rc != 0) {
      return OsError{static_cast<std::uint32_t>(rc)};
    }
    AttrGuard guard{&attr};
    int rc = ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (rc == 0 && stack_size != 0) rc = ::pthread_attr_setstacksize(&attr, stack_size);
    if (rc != 0) return OsError{static_cast<std::uint32_t>(rc)};
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    pthread_t thread;
    rc = ::pthread_create(&thread, &attr, &thread_main, owned.get());
    if (rc != 0) return OsError{static_cast<std::uint32_t>(rc)};
    owned.release();  // the thread owns it now
    return {};
  }

  Result<void> run_on_thread(std::function<void()> body, std::size_t stack_size) override {
    pthread_attr_t attr;
    if (const int rc = ::pthread_attr_init(&attr); rc != 0) {
      return OsError{static_cast<std::uint32_t>(rc)};
    }
    AttrGuard guard{&attr};
    int rc = stack_size != 0 ? ::pthread_attr_setstacksize(&attr, stack_size) : 0;
    pthread_t thread;
    if (rc == 0) {
      // The caller waits, so the body can stay on the caller's stack frame.
      rc = ::pthread_create(
          &thread, &attr,
          [](void* arg) -> void* {
            (*static_cast<std::function<void()>*>(arg))();
            return nullptr;
          },
          &body);
    }
    if (rc != 0) return OsError{static_cast<std::uint32_t>(rc)};
    ::pthread_join(thread, nullptr);
    return {};
  }

  void sleep_ms(std::uint32_t ms) override { sleep_for_ms(ms); }

  Result<void> random_bytes(std::span<std::byte> out) override {
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      done += static_cast<std::size_t>(n);
    }
    return {};
  }

  std::string describe(OsError error) override {
    if (std::string_view own = own_error_text(error); !own.empty()) return std::string(own);
    // The GNU strerror_r: thread-safe, returns the text (maybe not in `buffer`).
    char buffer[256];
    std::string text = ::strerror_r(static_cast<int>(error.code), buffer, sizeof buffer);
    text.append(" (os error ");
    append_decimal(text, error.code);
    text.push_back(')');
    return text;
  }

  [[noreturn]] void fatal(std::string_view message) override {
    std::string line(message);
    line.push_back('\n');
    std::size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
      if (n <= 0 && errno != EINTR) break;
      if (n > 0) done += static_cast<std::size_t>(n);
    }
    std::abort();
  }

 private:
  static void* thread_main(void* arg) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    (*body)();
    return nullptr;
  }

  // Reads a small file whole (at most 64 KiB). False when it cannot be read.
  static bool read_small_file(const std::string& path, std::string& out) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return false;
    char buffer[4096];
    while (out.size() < 65536) {
      const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n == 0) return true;
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
};

}  // namespace

Os& native_os() {
  static PosixOs os;
  return os;
}

}  // namespace quorvex
