// Linux: one window-mode setup per user and display (single_setup_posix.h).
#include "os/single_setup_posix.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "base/decimal.h"
#include "os/unique_fd.h"

namespace quorvex::posix {
namespace {

// How long the holder waits for the words of a request whose connection it took: the
// caller writes them right after connecting, so only a broken caller keeps it waiting.
constexpr int kRequestWaitMs = 1000;
// The longest startup notification id handed on (real ones are some dozens of bytes).
constexpr std::size_t kMaxRequest = 4096;
constexpr char kShown = '1';

OsError last_error() { return OsError{static_cast<std::uint32_t>(errno)}; }

struct Address {
  sockaddr_un address{};
  socklen_t length = 0;
};

// The abstract name of this user's place on this display: "quorvex-setup/<uid>/" and
// the display the window appears on (a user logged in twice runs a setup in each
// session, as the Windows build does per session). Nullopt when it does not fit.
std::optional<Address> place_address() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  if (display == nullptr || display[0] == '\0') display = std::getenv("DISPLAY");
  std::string name = "quorvex-setup/";
  append_decimal(name, ::geteuid());
  name.push_back('/');
  if (display != nullptr) name.append(display);
  Address out;
  out.address.sun_family = AF_UNIX;
  // The leading zero byte puts the name in the abstract namespace.
  if (name.size() + 1 > sizeof out.address.sun_path) return std::nullopt;
  std::memcpy(out.address.sun_path + 1, name.data(), name.size());
  out.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return out;
}

sockaddr* as_sockaddr(Address& a) { return reinterpret_cast<sockaddr*>(&a.address); }

// Whether the other end of the connected socket `fd` is a process of this user.
bool peer_is_this_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

std::int64_t now_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits until `fd` is readable or `deadline` (now_ms) has passed; false then.
bool readable_by(int fd, std::int64_t deadline) {
  for (;;) {
    const std::int64_t left = deadline - now_ms();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

class PosixSingleSetupClaim final : public SingleSetupClaim {
 public:
  explicit PosixSingleSetupClaim(UniqueFd listener) : listener_(std::move(listener)) {}

  int show_requests() const override { return listener_.get(); }

  std::optional<std::string> take_show_request() override {
    // The listener does not block: a caller that gave up meanwhile leaves nothing.
    UniqueFd caller(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!caller.valid() || !peer_is_this_user(caller.get())) return std::nullopt;
    std::string request;
    const std::int64_t deadline = now_ms() + kRequestWaitMs;
    std::size_t end = std::string::npos;
    while ((end = request.find('\n')) == std::string::npos && request.size() <= kMaxRequest) {
      if (!readable_by(caller.get(), deadline)) return std::nullopt;
      char buffer[256];
      const ssize_t got = ::read(caller.get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return std::nullopt;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    if (end == std::string::npos) return std::nullopt;
    request.resize(end);
    // A caller that has gone since hears nothing; the window is shown all the same.
    (void)::send(caller.get(), &kShown, 1, MSG_NOSIGNAL);
    return request;
  }

 private:
  UniqueFd listener_;
};

}  // namespace

Result<std::unique_ptr<SingleSetupClaim>> claim_single_setup() {
  std::optional<Address> address = place_address();
  if (!address) return OsError{ENAMETOOLONG};
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener.valid()) return last_error();
  if (::bind(listener.get(), as_sockaddr(*address), address->length) != 0) {
    return errno == EADDRINUSE ? OsError{OsError::kBusy} : last_error();
  }
  if (::listen(listener.get(), 16) != 0) return last_error();
  return std::unique_ptr<SingleSetupClaim>(
      std::make_unique<PosixSingleSetupClaim>(std::move(listener)));
}

Result<void> show_running_setup(std::uint32_t timeout_ms, const std::string& startup_id) {
  std::optional<Address> address = place_address();
  if (!address) return OsError{ENAMETOOLONG};
  const std::int64_t deadline = now_ms() + timeout_ms;
  UniqueFd holder(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!holder.valid()) return last_error();
  // A holder whose queue of callers is full would keep connect waiting for ever.
  const timeval limit{static_cast<time_t>(timeout_ms / 1000),
                      static_cast<suseconds_t>(timeout_ms % 1000) * 1000};
  (void)::setsockopt(holder.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (::connect(holder.get(), as_sockaddr(*address), address->length) != 0) {
    if (errno == ECONNREFUSED || errno == ENOENT) return OsError{OsError::kNotFound};
    return errno == EAGAIN ? OsError{OsError::kBusy} : last_error();
  }
  if (!peer_is_this_user(holder.get())) return OsError{OsError::kUnsafe};
  std::string request = startup_id.substr(0, startup_id.find('\n'));
  request.push_back('\n');
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n =
        ::send(holder.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // The holder closed its end: it is ending.
    if (n <= 0) return OsError{OsError::kNotFound};
    sent += static_cast<std::size_t>(n);
  }
  for (;;) {
    if (!readable_by(holder.get(), deadline)) return OsError{OsError::kBusy};
    char answer = 0;
    const ssize_t got = ::read(holder.get(), &answer, 1);
    if (got < 0 && errno == EINTR) continue;
    // Closed without an answer: the holder let go of its place (it is ending).
    if (got != 1 || answer != kShown) return OsError{OsError::kNotFound};
    return {};
  }
}

}  // namespace quorvex::posix
