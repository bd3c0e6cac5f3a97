// Linux: one window-mode setup per user and display (single_setup_posix.h).
#include "os/single_setup_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/decimal.h"
#include "os/clock_posix.h"
#include "os/unique_fd.h"

namespace quorvex::posix {
namespace {

// How long the holder waits for the words of a request whose connection it took: the
// caller writes them right after connecting, so only a broken caller keeps it waiting.
constexpr int kRequestWaitMs = 1000;
// The longest request taken (real ids and tokens are some dozens of bytes each).
constexpr std::size_t kMaxRequest = 8192;
// How much of the display's name goes into the file names.
constexpr std::size_t kMaxDisplayName = 64;
// How often a later start looks again while the holder is between lock and listen.
constexpr std::int64_t kStartingPollMs = 20;
constexpr char kShown = '1';
constexpr char kWindowless = '0';
constexpr std::string_view kLockSuffix = ".lock";
constexpr std::string_view kSocketSuffix = ".sock";

OsError last_error() { return OsError{static_cast<std::uint32_t>(errno)}; }

// Waits until `fd` is readable or `deadline` (monotonic_ms) has passed; false then.
bool readable_by(int fd, std::int64_t deadline) {
  for (;;) {
    const std::int64_t left = deadline - monotonic_ms();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

std::optional<std::string> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::string(value);
}

// Whether the other end of the connected socket `fd` is a process of this user.
bool peer_is_this_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

// `fd` is a file of this user that nobody else may change: `type` (S_IFDIR, S_IFREG),
// owned by this user, without any right for group or others.
bool is_private(int fd, mode_t type) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && (st.st_mode & S_IFMT) == type && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

// The folder of this user's places, and the name of this display's place in it.
struct Place {
  UniqueFd dir;
  std::string dir_path;
  std::string name;  // "quorvex-setup.<display>"

  std::string file(std::string_view suffix) const { return name + std::string(suffix); }
};

Result<UniqueFd> open_private_dir(const std::string& path) {
  UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // A link, or a file, under the name: not a folder of ours.
  if (!dir.valid())
    return errno == ELOOP || errno == ENOTDIR ? OsError{OsError::kUnsafe} : last_error();
  if (!is_private(dir.get(), S_IFDIR)) return OsError{OsError::kUnsafe};
  return dir;
}

// This display's place (see the header). `make`: the fallback folder is made when
// missing. kUnsafe when the folder it would be in is not this user's alone.
Result<Place> find_place(bool make) {
  Place place;
  const char* display = std::getenv("WAYLAND_DISPLAY");
  if (display == nullptr || display[0] == '\0') display = std::getenv("DISPLAY");
  place.name = "quorvex-setup.";
  // A file name, whatever the display's name: anything but letters, digits and a few
  // marks becomes '_' (a Wayland display may be named by a path).
  for (std::size_t i = 0; display != nullptr && display[i] != '\0' && i < kMaxDisplayName; ++i) {
    const char c = display[i];
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == ':';
    place.name.push_back(plain ? c : '_');
  }
  if (std::optional<std::string> runtime = absolute_env("XDG_RUNTIME_DIR")) {
    if (Result<UniqueFd> dir = open_private_dir(*runtime)) {
      place.dir = std::move(dir.value());
      place.dir_path = std::move(*runtime);
      return place;
    }
  }
  // No runtime folder of this user's own (a session without one, su): a folder of its
  // own in the temporary folder, where the sticky bit keeps others from moving it.
  std::string dir_path = absolute_env("TMPDIR").value_or("/tmp");
  dir_path.append("/quorvex-runtime-");
  append_decimal(dir_path, ::geteuid());
  if (make && ::mkdir(dir_path.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
  Result<UniqueFd> dir = open_private_dir(dir_path);
  if (!dir) return dir.error();
  place.dir = std::move(dir.value());
  place.dir_path = std::move(dir_path);
  return place;
}

struct Address {
  sockaddr_un address{};
  socklen_t length = 0;
  sockaddr* get() { return reinterpret_cast<sockaddr*>(&address); }
};

// The socket's address by its full path (bind and connect take no folder descriptor).
Result<Address> socket_address(const Place& place) {
  const std::string path = place.dir_path + "/" + place.file(kSocketSuffix);
  Address out;
  out.address.sun_family = AF_UNIX;
  if (path.size() + 1 > sizeof out.address.sun_path) return OsError{ENAMETOOLONG};
  std::memcpy(out.address.sun_path, path.c_str(), path.size() + 1);
  out.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return out;
}

// The lock file: opened (`create`: made when missing), and only when it is this user's.
Result<UniqueFd> open_lock(const Place& place, bool create) {
  const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0);
  UniqueFd lock(::openat(place.dir.get(), place.file(kLockSuffix).c_str(), flags, 0600));
  if (!lock.valid()) return errno == ELOOP ? OsError{OsError::kUnsafe} : last_error();
  if (!is_private(lock.get(), S_IFREG)) return OsError{OsError::kUnsafe};
  return lock;
}

// The whole file, for an open-file-description lock of `type`.
struct flock whole_file(short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  return range;
}

// Whether a setup holds the claim on `lock`, looked at without taking it.
bool held(int lock) {
  struct flock range = whole_file(F_WRLCK);
  return ::fcntl(lock, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
}

bool marked_windowless(int lock) {
  char mark = 0;
  return ::pread(lock, &mark, 1, 0) == 1 && mark == kWindowless;
}

// One byte to a caller that may have gone (then it hears nothing).
void answer(int caller, char what) { (void)::send(caller, &what, 1, MSG_NOSIGNAL | MSG_DONTWAIT); }

// `value` up to its first line end or tab, the request's separators.
std::string_view field(const std::string& value) {
  return std::string_view(value).substr(0, value.find_first_of("\t\n"));
}

class PosixSingleSetupClaim final : public SingleSetupClaim {
 public:
  PosixSingleSetupClaim(Place place, UniqueFd lock, UniqueFd listener)
      : place_(std::move(place)), lock_(std::move(lock)), listener_(std::move(listener)) {}

  // The socket's name goes while the lock still makes it this setup's; the lock goes
  // last (members end in reverse order).
  ~PosixSingleSetupClaim() override {
    (void)::unlinkat(place_.dir.get(), place_.file(kSocketSuffix).c_str(), 0);
  }

  int show_requests() const override { return listener_.get(); }

  std::optional<ShowRequest> take_show_request() override {
    // The listener does not block: a caller that gave up meanwhile leaves nothing.
    UniqueFd caller(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!caller.valid() || !peer_is_this_user(caller.get())) return std::nullopt;
    if (windowless_.load()) {
      answer(caller.get(), kWindowless);
      return std::nullopt;
    }
    std::string line;
    const std::int64_t deadline = monotonic_ms() + kRequestWaitMs;
    std::size_t end = std::string::npos;
    while ((end = line.find('\n')) == std::string::npos && line.size() <= kMaxRequest) {
      if (!readable_by(caller.get(), deadline)) return std::nullopt;
      char buffer[256];
      const ssize_t got = ::read(caller.get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return std::nullopt;
      line.append(buffer, static_cast<std::size_t>(got));
    }
    if (end == std::string::npos) return std::nullopt;
    line.resize(end);
    ShowRequest request;
    const std::size_t tab = line.find('\t');
    request.startup_id = line.substr(0, tab);
    if (tab != std::string::npos) request.activation_token = line.substr(tab + 1);
    // A caller that has gone since hears nothing; the window is shown all the same.
    answer(caller.get(), kShown);
    return request;
  }

  void windowless(std::uint32_t) override {
    windowless_.store(true);
    // Later starts read it in the lock file before they ask.
    (void)::pwrite(lock_.get(), &kWindowless, 1, 0);
    // Those that asked before wait in the queue: answered now.
    for (;;) {
      UniqueFd caller(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!caller.valid()) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // EAGAIN: nobody left
      }
      if (peer_is_this_user(caller.get())) answer(caller.get(), kWindowless);
    }
  }

 private:
  Place place_;
  UniqueFd lock_;
  UniqueFd listener_;
  std::atomic<bool> windowless_{false};
};

// The holder's answer to the request of this start, connected to `holder`.
Result<ShownSetup> ask(int holder, int lock, const ShowRequest& request, std::int64_t deadline) {
  if (!peer_is_this_user(holder)) return OsError{OsError::kUnsafe};
  if (marked_windowless(lock)) return ShownSetup::kWindowless;
  std::string line(field(request.startup_id));
  line.push_back('\t');
  line.append(field(request.activation_token));
  line.push_back('\n');
  for (std::size_t sent = 0; sent < line.size();) {
    const ssize_t n = ::send(holder, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // Closed: the holder answered without reading (it is windowless), or it is ending.
    // Its answer, if any, is still there to read.
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  for (;;) {
    if (!readable_by(holder, deadline)) return OsError{OsError::kBusy};
    char reply = 0;
    const ssize_t got = ::read(holder, &reply, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got == 1 && reply == kShown) return ShownSetup::kWindowInFront;
    if (got == 1 && reply == kWindowless) return ShownSetup::kWindowless;
    // Closed without an answer: the holder let go of its place (it is ending).
    return OsError{OsError::kNotFound};
  }
}

}  // namespace

Result<std::unique_ptr<SingleSetupClaim>> claim_single_setup() {
  Result<Place> place = find_place(true);
  if (!place) return place.error();
  Result<Address> address = socket_address(place.value());
  if (!address) return address.error();
  Result<UniqueFd> lock = open_lock(place.value(), true);
  if (!lock) return lock.error();
  struct flock range = whole_file(F_WRLCK);
  if (::fcntl(lock.value().get(), F_OFD_SETLK, &range) != 0) {
    return errno == EAGAIN || errno == EACCES ? OsError{OsError::kBusy} : last_error();
  }
  // What a setup that died left: its windowless mark, and its socket file, whose name
  // is free to take now that the lock is this setup's.
  if (::ftruncate(lock.value().get(), 0) != 0) return last_error();
  const std::string socket_name = place.value().file(kSocketSuffix);
  if (::unlinkat(place.value().dir.get(), socket_name.c_str(), 0) != 0 && errno != ENOENT) {
    return last_error();
  }
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener.valid()) return last_error();
  if (::bind(listener.get(), address.value().get(), address.value().length) != 0 ||
      ::listen(listener.get(), 16) != 0) {
    return last_error();
  }
  return std::unique_ptr<SingleSetupClaim>(std::make_unique<PosixSingleSetupClaim>(
      std::move(place.value()), std::move(lock.value()), std::move(listener)));
}

Result<ShownSetup> show_running_setup(std::uint32_t timeout_ms, const ShowRequest& request) {
  const std::int64_t deadline = monotonic_ms() + timeout_ms;
  Result<Place> place = find_place(false);
  if (!place) return place.error() == OsError{ENOENT} ? OsError{OsError::kNotFound} : place.error();
  Result<Address> address = socket_address(place.value());
  if (!address) return address.error();
  Result<UniqueFd> lock = open_lock(place.value(), false);
  if (!lock) return lock.error() == OsError{ENOENT} ? OsError{OsError::kNotFound} : lock.error();
  for (;;) {
    const std::int64_t left = deadline - monotonic_ms();
    if (left <= 0) return OsError{OsError::kBusy};
    UniqueFd holder(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!holder.valid()) return last_error();
    // A holder whose queue of callers is full would keep connect waiting for ever.
    const timeval limit{static_cast<time_t>(left / 1000),
                        static_cast<suseconds_t>(left % 1000) * 1000};
    (void)::setsockopt(holder.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (::connect(holder.get(), address.value().get(), address.value().length) == 0) {
      return ask(holder.get(), lock.value().get(), request, deadline);
    }
    if (errno == EAGAIN || errno == EINPROGRESS) return OsError{OsError::kBusy};
    if (errno != ENOENT && errno != ECONNREFUSED && errno != EINTR) return last_error();
    // Nobody listens: the holder is between its lock and its listen, or it has ended.
    if (!held(lock.value().get())) return OsError{OsError::kNotFound};
    sleep_for_ms(left < kStartingPollMs ? left : kStartingPollMs);
  }
}

}  // namespace quorvex::posix
