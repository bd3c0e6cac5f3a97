// The Linux OS layer.
//
// Places: the work folder's base is the first of these whose file system allows running
// programs (the installer is started from the work folder, and hardened machines mount
// temporary folders noexec): $XDG_RUNTIME_DIR when it is a real directory owned by this
// user with mode 0700 (private by construction), $TMPDIR, /tmp, and the cache folder
// $XDG_CACHE_HOME (default ~/.cache, made 0700 when missing) when it belongs to this
// user and nobody else may write to it. The desktop application lives under
// $XDG_DATA_HOME (default ~/.local/share), and the payload records a chosen install
// folder in $XDG_CONFIG_HOME/quorvex/install-location. These variables and $TMPDIR
// count only when they hold an absolute path, as the XDG rule says; ~ is $HOME when
// that is absolute, else the password database's home, as the installer decides it.
//
// Every descriptor is opened close-on-exec so that no child inherits one. Trees are
// removed through directory descriptors (openat/unlinkat with O_NOFOLLOW), never by
// path strings, so a link planted anywhere in a tree is removed and never followed.
//
// A work folder is marked live by an exclusive flock on the folder itself, held through
// a descriptor for as long as the setup runs. The kernel drops it when the process
// ends, however it ends, so a folder whose lock can be taken belongs to no running
// setup.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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
#include <vector>

#include "base/decimal.h"
#include "os/clock_posix.h"
#include "os/kernel_copy_posix.h"
#include "os/os.h"
#include "os/single_setup_posix.h"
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

// A variable naming a folder (an XDG base directory, HOME, TMPDIR). Relative values are
// invalid by the XDG rule and ignored, as the installer ignores them: otherwise the two
// would disagree on where the application went, and a relative folder would be looked
// up from wherever the setup was started.
std::optional<std::string> absolute_env(const char* name) {
  std::optional<std::string> value = non_empty_env(name);
  if (!value || value->front() != '/') return std::nullopt;
  return value;
}

// The user's home as the installer finds it: $HOME when absolute, else the password
// database's entry (a session started without HOME still installs there).
std::optional<std::string> home_dir() {
  if (std::optional<std::string> home = absolute_env("HOME")) return home;
  std::vector<char> buffer(4096);
  while (true) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
      return std::nullopt;
    }
    return std::string(found->pw_dir);
  }
}

// An XDG base directory: the variable when valid, else its default below the home.
std::optional<std::string> xdg_dir(const char* name, std::string_view home_default) {
  if (std::optional<std::string> value = absolute_env(name)) return value;
  std::optional<std::string> home = home_dir();
  if (!home) return std::nullopt;
  return join_path(*home, home_default);
}

bool is_private_dir(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 0777) == 0700;
}

// Whether programs may run from `dir`'s file system. A folder that cannot be looked at
// is not judged here: using it fails later, as it would have anyway.
bool allows_exec(const std::string& dir) {
  struct statvfs fs {};
  return ::statvfs(dir.c_str(), &fs) != 0 || (fs.f_flag & ST_NOEXEC) == 0;
}

// The cache folder as a base for the work folder, made (0700, as the XDG rule asks)
// when missing. It must belong to this user and be writable by nobody else: the
// installer is started from below it, so no one else may rename or replace anything
// on the way there.
std::optional<std::string> cache_dir() {
  std::optional<std::string> cache = xdg_dir("XDG_CACHE_HOME", ".cache");
  if (!cache) return std::nullopt;
  (void)::mkdir(cache->c_str(), 0700);
  struct stat st {};
  if (::stat(cache->c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 022) != 0) {
    return std::nullopt;
  }
  return cache;
}

// The names in the directory open as `dir` (but "." and ".."), read to the end through
// a descriptor of its own so that `dir` stays usable.
Result<std::vector<std::string>> read_names(int dir) {
  UniqueDir stream = open_dir_stream(UniqueFd(::fcntl(dir, F_DUPFD_CLOEXEC, 0)));
  if (!stream) return last_error();
  // The duplicate shares the read position: start from the top whatever came before.
  ::rewinddir(stream.get());
  std::vector<std::string> names;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) break;
    if (!is_dot_or_dot_dot(entry->d_name)) names.emplace_back(entry->d_name);
  }
  if (errno != 0) return last_error();
  return names;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// One folder on the way down a tree being removed.
struct TreeLevel {
  std::string name;                // its entry in the folder above
  struct stat identity {};         // to know ".." for the way back up
  std::vector<std::string> names;  // its entries still to be removed
};

// Removes the entry `name` of the directory `parent`: a directory with everything
// below it, anything else (links included) by unlinking the entry itself. Goes on
// after failures and returns the first one.
//
// Depth-first without recursion: the folders on the way down live in a heap vector,
// each with its entries read in advance, and only the folder being emptied is open.
// The way back up is through "..", accepted only when it is the very folder the way
// down came through: should part of the tree be moved away meanwhile, the removal
// stops rather than go on wherever ".." now leads.
Result<void> remove_entry_at(int parent, const char* name) {
  Result<void> first = {};
  auto note = [&first](Result<void> result) {
    if (!result && first) first = result;
  };
  auto descend = [&](int from, const char* child, std::vector<TreeLevel>& levels,
                     UniqueFd& current) -> Result<void> {
    UniqueFd dir(::openat(from, child, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) {
      // ENOTDIR: a file; ELOOP: a link (O_NOFOLLOW refuses it). Either way the entry
      // itself goes.
      if (errno != ENOTDIR && errno != ELOOP) return last_error();
      if (::unlinkat(from, child, 0) != 0) return last_error();
      return {};
    }
    TreeLevel level{child, {}, {}};
    if (::fstat(dir.get(), &level.identity) != 0) return last_error();
    Result<std::vector<std::string>> names = read_names(dir.get());
    // Unreadable: removing the folder itself below still fails or succeeds on its own.
    if (names) level.names = std::move(names.value());
    levels.push_back(std::move(level));
    current = std::move(dir);
    return names ? Result<void>{} : Result<void>{names.error()};
  };

  std::vector<TreeLevel> levels;
  UniqueFd current;
  note(descend(parent, name, levels, current));
  while (!levels.empty()) {
    TreeLevel& level = levels.back();
    if (!level.names.empty()) {
      const std::string child = std::move(level.names.back());
      level.names.pop_back();
      note(descend(current.get(), child.c_str(), levels, current));
      continue;
    }
    // Emptied (as far as it goes): back up one folder and remove it there.
    const std::string done = std::move(level.name);
    levels.pop_back();
    if (levels.empty()) {
      if (::unlinkat(parent, done.c_str(), AT_REMOVEDIR) != 0) note(last_error());
      break;
    }
    UniqueFd up(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat up_identity {};
    if (!up.valid() || ::fstat(up.get(), &up_identity) != 0) {
      note(last_error());
      return first;
    }
    if (!same_file(up_identity, levels.back().identity)) {
      note(OsError{OsError::kUnsafe});
      return first;
    }
    current = std::move(up);
    if (::unlinkat(current.get(), done.c_str(), AT_REMOVEDIR) != 0) note(last_error());
  }
  return first;
}

// Removes `path` and everything below it (Os::remove_tree).
Result<void> remove_tree_path(const std::string& path) {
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

// Takes the exclusive flock that marks a work folder live, without waiting:
// OsError::kBusy while another process holds it.
Result<void> take_live_mark(int dir) {
  while (::flock(dir, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? OsError{OsError::kBusy} : last_error();
  }
  return {};
}

// Whether `path` still names the folder open as `dir`, checked once its mark is held:
// between opening and locking, another setup's clean-up may have removed the folder
// (and something else may have taken the name since).
bool still_named(const std::string& path, int dir) {
  struct stat held {};
  struct stat named {};
  return ::fstat(dir, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && same_file(held, named) &&
         held.st_uid == ::geteuid();
}

class PosixWorkDirClaim : public WorkDirClaim {
 public:
  // `mark`: the folder's descriptor holding the flock; invalid for a link, which has none.
  PosixWorkDirClaim(std::string path, UniqueFd mark)
      : path_(std::move(path)), mark_(std::move(mark)) {}

  Result<void> remove() override {
    // The lock does not stand in the way of removing the folder: everything goes with
    // the mark held, and closing the descriptor drops it.
    Result<void> removed = remove_tree_path(path_);
    mark_.reset();
    return removed;
  }

 private:
  std::string path_;
  UniqueFd mark_;
};

// Takes the live mark of the folder `path`, open as `dir`.
Result<std::unique_ptr<WorkDirClaim>> claim_folder(const std::string& path, UniqueFd dir) {
  if (Result<void> marked = take_live_mark(dir.get()); !marked) return marked.error();
  if (!still_named(path, dir.get())) return OsError{OsError::kNotFound};
  return std::unique_ptr<WorkDirClaim>(std::make_unique<PosixWorkDirClaim>(path, std::move(dir)));
}

// The folder `path` itself, never a link's target (invalid for a link).
UniqueFd open_folder_itself(const std::string& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::span<const std::byte> embedded_payload() {
  const auto* begin = reinterpret_cast<const std::byte*>(quorvex_payload_start);
  const auto* end = reinterpret_cast<const std::byte*>(quorvex_payload_end);
  return {begin, static_cast<std::size_t>(end - begin)};
}

class PosixFile : public WritableFile {
 public:
  explicit PosixFile(UniqueFd fd) : fd_(std::move(fd)) {}

  // Bytes of the embedded payload are copied by the kernel from the program's own
  // file (kernel_copy_posix.h); whatever it refuses is written from the mapping.
  Result<std::size_t> write_some(std::span<const std::byte> bytes) override {
    if (const std::optional<off_t> offset = payload_offset(bytes)) {
      Result<std::size_t> copied =
          kernel_copy_some(program_->file.get(), *offset, fd_.get(), bytes.size(), method_);
      if (!copied || copied.value() > 0) return copied;
    }
    while (true) {
      const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return last_error();
    }
  }

 private:
  // Where `bytes` lie in the program's file, when they are part of the payload and
  // the kernel may still copy them; the file is opened on the first such write.
  std::optional<off_t> payload_offset(std::span<const std::byte> bytes) {
    const std::span<const std::byte> payload = embedded_payload();
    if (method_ == KernelCopy::kNone || bytes.empty() || bytes.data() < payload.data() ||
        bytes.data() + bytes.size() > payload.data() + payload.size()) {
      return std::nullopt;
    }
    if (!program_) program_ = open_program_file_range(payload);
    if (!program_) {
      method_ = KernelCopy::kNone;
      return std::nullopt;
    }
    return program_->offset + (bytes.data() - payload.data());
  }

  UniqueFd fd_;
  KernelCopy method_ = KernelCopy::kCopyFileRange;
  std::optional<ProgramFileRange> program_;
};

using posix::monotonic_ms;
using posix::sleep_for_ms;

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
        sleep_for_ms(left < 5 ? left : 5);
      }
    }
  }

  WaitResult wait_forever() override { return reap(0); }

  std::uint32_t id() const override { return static_cast<std::uint32_t>(pid_); }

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
  // Taken before anything else runs: GTK, which the window check loads, reads the
  // startup id and removes it from the environment.
  PosixOs() {
    if (const char* id = ::getenv("DESKTOP_STARTUP_ID")) launch_.startup_id = id;
    if (const char* token = ::getenv("XDG_ACTIVATION_TOKEN")) launch_.activation_token = token;
  }

  std::uint32_t process_id() override { return static_cast<std::uint32_t>(::getpid()); }

  std::span<const std::byte> payload() override { return embedded_payload(); }

  Result<NativeString> temp_dir() override {
    std::optional<std::string> runtime = absolute_env("XDG_RUNTIME_DIR");
    if (runtime && is_private_dir(*runtime) && allows_exec(*runtime)) return *runtime;
    std::optional<std::string> tmp = absolute_env("TMPDIR");
    if (tmp && allows_exec(*tmp)) return *tmp;
    if (allows_exec("/tmp")) return NativeString("/tmp");
    std::optional<std::string> cache = cache_dir();
    if (cache && allows_exec(*cache)) return *cache;
    return OsError{OsError::kNoExec};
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

  Result<std::unique_ptr<WorkDirClaim>> try_claim_work_dir(const NativeString& path) override {
    if (Result<void> made = create_work_dir(path); !made) return made.error();
    UniqueFd dir = open_folder_itself(path);
    if (!dir.valid()) return errno == ENOENT ? OsError{OsError::kNotFound} : last_error();
    return claim_folder(path, std::move(dir));
  }

  Result<std::unique_ptr<WorkDirClaim>> try_claim_stale_work_dir(
      const NativeString& path) override {
    UniqueFd dir = open_folder_itself(path);
    if (dir.valid()) return claim_folder(path, std::move(dir));
    if (errno == ENOENT) return OsError{OsError::kNotFound};
    const OsError refused = last_error();
    // A link, which no setup makes or marks: there is nothing to hold.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return std::unique_ptr<WorkDirClaim>(std::make_unique<PosixWorkDirClaim>(path, UniqueFd()));
    }
    return refused;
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

  Result<void> remove_tree(const NativeString& path) override { return remove_tree_path(path); }

  Result<std::vector<DirEntry>> list_dir(const NativeString& path) override {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return last_error();
    UniqueDir dir = open_dir_stream(std::move(fd));
    if (!dir) return last_error();
    std::vector<DirEntry> out;
    while (const dirent* entry = ::readdir(dir.get())) {
      if (is_dot_or_dot_dot(entry->d_name)) continue;
      bool plain = entry->d_type == DT_REG;
      if (entry->d_type == DT_UNKNOWN) {  // file systems that do not say: ask
        struct stat st {};
        plain = ::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(st.st_mode);
      }
      out.push_back({entry->d_name, plain});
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

  std::string path_text(NativeStringView path) override { return std::string(path); }

  std::optional<NativeString> fallback_temp_dir() override { return std::nullopt; }

  Result<std::unique_ptr<SingleSetupClaim>> try_claim_single_setup() override {
    return posix::claim_single_setup();
  }

  Result<ShownSetup> show_running_setup(std::uint32_t timeout_ms) override {
    return posix::show_running_setup(timeout_ms, launch_);
  }

  std::uint64_t monotonic_ms() override {
    return static_cast<std::uint64_t>(posix::monotonic_ms());
  }

  CivilTime local_time() override {
    const time_t now = ::time(nullptr);
    struct tm local {};
    if (::localtime_r(&now, &local) == nullptr) return {};
    return {static_cast<std::uint16_t>(local.tm_year + 1900),
            static_cast<std::uint8_t>(local.tm_mon + 1),
            static_cast<std::uint8_t>(local.tm_mday),
            static_cast<std::uint8_t>(local.tm_hour),
            static_cast<std::uint8_t>(local.tm_min),
            static_cast<std::uint8_t>(local.tm_sec)};
  }

  const NativeString* run_log_dir(const NativeString*) override {
    std::optional<std::string> state = xdg_dir("XDG_STATE_HOME", ".local/state");
    if (!state) return nullptr;
    log_dir_ = join_path(*state, "quorvex");
    return &log_dir_;
  }

  Result<std::unique_ptr<WritableFile>> create_private_file(const NativeString& dir,
                                                            NativeStringView name) override {
    if (Result<void> made = create_work_dir(dir); !made) return made.error();
    // Checked again through the folder's own descriptor, which the file is then made
    // in: what `dir` names may change meanwhile, the folder opened cannot.
    UniqueFd folder = open_folder_itself(dir);
    if (!folder.valid())
      return errno == ELOOP || errno == ENOTDIR ? OsError{OsError::kUnsafe} : last_error();
    struct stat st {};
    if (::fstat(folder.get(), &st) != 0) return last_error();
    if (st.st_uid != ::geteuid()) return OsError{OsError::kUnsafe};
    if ((st.st_mode & 077) != 0 && ::fchmod(folder.get(), 0700) != 0) return last_error();
    const std::string file_name(name);
    UniqueFd fd(::openat(folder.get(), file_name.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return last_error();
    // The mode whatever the umask.
    if (::fchmod(fd.get(), 0600) != 0) return last_error();
    return std::unique_ptr<WritableFile>(std::make_unique<PosixFile>(std::move(fd)));
  }

  void write_error(std::string_view message) override {
    std::string line(message);
    line.push_back('\n');
    std::size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
      if (n <= 0 && errno != EINTR) break;
      if (n > 0) done += static_cast<std::size_t>(n);
    }
  }

  [[noreturn]] void end_fatally(std::string_view message) override {
    write_error(message);
    std::abort();
  }

 private:
  static void* thread_main(void* arg) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    (*body)();
    return nullptr;
  }

  // This start's startup notification id and activation token (empty: none), handed
  // on to the setup that shows its window instead.
  ShowRequest launch_;
  std::string log_dir_;  // run_log_dir's answer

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
