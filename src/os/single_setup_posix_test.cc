// One window-mode setup per user and display on Linux (single_setup_posix.h), against
// the real system: the place in a private folder of its own per test, holders and
// later starts in threads and child processes of the test.
#include "os/single_setup_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "os/unique_fd.h"

namespace quorvex::posix {
namespace {

// A user id that is not the test's (the tests that need one run as root).
constexpr uid_t kOtherUser = 65534;
// Bounds that only a broken implementation reaches.
constexpr std::uint32_t kLongMs = 20000;

class SingleSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qv-single-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
    ASSERT_EQ(::mkdir(run().c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(tmp().c_str(), 01777), 0);
    ASSERT_EQ(::chmod(tmp().c_str(), 01777), 0);  // whatever the umask took
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "DISPLAY", "WAYLAND_DISPLAY"}) {
      if (const char* value = ::getenv(name)) saved.emplace_back(name, value);
      ::unsetenv(name);
    }
    ::setenv("XDG_RUNTIME_DIR", run().c_str(), 1);
    ::setenv("TMPDIR", tmp().c_str(), 1);
    ::setenv("DISPLAY", ":7", 1);
  }
  void TearDown() override {
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "DISPLAY", "WAYLAND_DISPLAY"}) {
      ::unsetenv(name);
    }
    for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
    std::system(("rm -rf '" + root + "'").c_str());
  }

  std::string run() const { return root + "/run"; }
  std::string tmp() const { return root + "/tmp"; }
  std::string fallback() const { return tmp() + "/quorvex-runtime-" + std::to_string(::geteuid()); }
  static std::string place(const std::string& dir, const char* suffix) {
    return dir + "/quorvex-setup.:7" + suffix;
  }
  static bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
  }
  static bool skip_unless_root() { return ::geteuid() != 0; }

  std::string root;
  std::vector<std::pair<std::string, std::string>> saved;
};

// Waits (bounded) until a later start's request waits at the holder.
bool request_waits(SingleSetupClaim& claim) {
  pollfd p{claim.show_requests(), POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(kLongMs)) == 1;
}

std::future<Result<ShownSetup>> later_start(ShowRequest request = {}) {
  return std::async(std::launch::async, [request] { return show_running_setup(kLongMs, request); });
}

sockaddr_un address_of(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

sockaddr* as_sockaddr(sockaddr_un& address) { return reinterpret_cast<sockaddr*>(&address); }

UniqueFd listening_socket(const std::string& path) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address = address_of(path);
  if (::bind(fd.get(), as_sockaddr(address), sizeof address) != 0 || ::listen(fd.get(), 4) != 0) {
    return UniqueFd();
  }
  return fd;
}

// A child process of the test that does `hold`, then waits until it is killed (at the
// latest when this goes).
class HoldingChild {
 public:
  explicit HoldingChild(const std::function<bool()>& hold) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      const char ok = hold() ? '1' : '0';
      (void)::write(ready[1], &ok, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    ok_ = pid_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == '1';
    ::close(ready[0]);
  }
  ~HoldingChild() { kill(); }
  HoldingChild(const HoldingChild&) = delete;
  HoldingChild& operator=(const HoldingChild&) = delete;

  // Whether `hold` went well.
  bool ok() const { return ok_; }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
};

TEST_F(SingleSetupTest, OneHolderAnswersLaterStartsAndLetsGo) {
  Result<std::unique_ptr<SingleSetupClaim>> holder = claim_single_setup();
  ASSERT_TRUE(holder) << holder.error().code;
  EXPECT_EQ(claim_single_setup().error(), OsError{OsError::kBusy});
  // Nothing of it outside the user's runtime folder.
  EXPECT_TRUE(exists(place(run(), ".sock")));
  EXPECT_FALSE(exists(fallback()));

  // Ids and tokens are handed on; a line end or tab in one ends it.
  std::future<Result<ShownSetup>> asked = later_start({"id-1\tx", "token-1\nx"});
  ASSERT_TRUE(request_waits(*holder.value()));
  std::optional<ShowRequest> request = holder.value()->take_show_request();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->startup_id, "id-1");
  EXPECT_EQ(request->activation_token, "token-1");
  Result<ShownSetup> shown = asked.get();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown.value(), ShownSetup::kWindowInFront);

  holder.value().reset();
  EXPECT_FALSE(exists(place(run(), ".sock")));
  EXPECT_EQ(show_running_setup(kLongMs, {}).error(), OsError{OsError::kNotFound});
  EXPECT_TRUE(claim_single_setup());
}

TEST_F(SingleSetupTest, AWindowlessHolderAnswersAtOnce) {
  Result<std::unique_ptr<SingleSetupClaim>> holder = claim_single_setup();
  ASSERT_TRUE(holder);
  // One that asked before: answered when the holder turns windowless, without a word
  // from its loop.
  std::future<Result<ShownSetup>> waiting = later_start();
  ASSERT_TRUE(request_waits(*holder.value()));
  holder.value()->windowless(0);
  Result<ShownSetup> shown = waiting.get();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown.value(), ShownSetup::kWindowless);
  // One that the holder's loop takes after all: answered so, and nothing to present.
  std::future<Result<ShownSetup>> taken = std::async(std::launch::async, [this] {
    // As if it had read the lock file before the holder marked it.
    (void)::truncate(place(run(), ".lock").c_str(), 0);
    return show_running_setup(kLongMs, {});
  });
  ASSERT_TRUE(request_waits(*holder.value()));
  EXPECT_FALSE(holder.value()->take_show_request());
  shown = taken.get();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown.value(), ShownSetup::kWindowless);
  // One that asks later: told by the lock file, nobody answering. (Told again: the
  // last call counts.)
  holder.value()->windowless(0);
  shown = show_running_setup(kLongMs, {});
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown.value(), ShownSetup::kWindowless);
}

TEST_F(SingleSetupTest, ASetupThatWasKilledBlocksNothing) {
  HoldingChild killed([] {
    Result<std::unique_ptr<SingleSetupClaim>> claim = claim_single_setup();
    if (claim) claim.value()->windowless(0);                  // its mark is left behind too
    return claim.ok() && claim.value().release() != nullptr;  // held until the kill
  });
  ASSERT_TRUE(killed.ok());
  EXPECT_EQ(claim_single_setup().error(), OsError{OsError::kBusy});
  killed.kill();
  // Its socket file and its windowless mark are still there, its lock is not.
  ASSERT_TRUE(exists(place(run(), ".sock")));
  EXPECT_EQ(show_running_setup(kLongMs, {}).error(), OsError{OsError::kNotFound});
  Result<std::unique_ptr<SingleSetupClaim>> next = claim_single_setup();
  ASSERT_TRUE(next) << next.error().code;
  std::future<Result<ShownSetup>> asked = later_start();
  ASSERT_TRUE(request_waits(*next.value()));
  EXPECT_TRUE(next.value()->take_show_request());
  EXPECT_EQ(asked.get().value(), ShownSetup::kWindowInFront);
}

TEST_F(SingleSetupTest, AHolderBetweenItsLockAndItsListenIsWaitedFor) {
  // The lock taken, no socket yet: as a holder is for a moment while it starts.
  UniqueFd lock(::open(place(run(), ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  struct flock range {};
  range.l_type = F_WRLCK;
  ASSERT_EQ(::fcntl(lock.get(), F_OFD_SETLK, &range), 0);
  EXPECT_EQ(claim_single_setup().error(), OsError{OsError::kBusy});
  // Within the bound it keeps looking...
  EXPECT_EQ(show_running_setup(200, {}).error(), OsError{OsError::kBusy});
  // ...until the holder listens,
  std::future<Result<ShownSetup>> asked = later_start();
  UniqueFd listener = listening_socket(place(run(), ".sock"));
  ASSERT_TRUE(listener.valid());
  UniqueFd caller(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(caller.valid());
  char line[64];
  ASSERT_GT(::read(caller.get(), line, sizeof line), 0);
  ASSERT_EQ(::write(caller.get(), "1", 1), 1);
  EXPECT_EQ(asked.get().value(), ShownSetup::kWindowInFront);
  // ...or lets go without ever listening.
  listener.reset();
  ::unlink(place(run(), ".sock").c_str());
  asked = later_start();
  lock.reset();
  EXPECT_EQ(asked.get().error(), OsError{OsError::kNotFound});
}

TEST_F(SingleSetupTest, APlaceThatIsNotTheUsersAloneIsNoPlace) {
  if (skip_unless_root()) GTEST_SKIP() << "needs root to make folders of another user";
  struct Case {
    const char* what;
    void (*make)(const std::string& run, const std::string& fallback);
    bool claimed;
    bool in_fallback;  // where the socket is then
  };
  const Case cases[] = {
      {"the runtime folder is used", [](const std::string&, const std::string&) {}, true, false},
      {"a runtime folder of another user: the fallback",
       [](const std::string& run, const std::string&) {
         (void)::chown(run.c_str(), kOtherUser, 0);
       },
       true, true},
      {"a runtime folder open to others: the fallback",
       [](const std::string& run, const std::string&) { (void)::chmod(run.c_str(), 0755); }, true,
       true},
      {"and the fallback made by another user first: as if alone",
       [](const std::string& run, const std::string& fallback) {
         (void)::chown(run.c_str(), kOtherUser, 0);
         (void)::mkdir(fallback.c_str(), 0700);
         (void)::chown(fallback.c_str(), kOtherUser, 0);
       },
       false, false},
      {"a link in the fallback's place: as if alone",
       [](const std::string& run, const std::string& fallback) {
         (void)::chmod(run.c_str(), 0755);
         (void)::symlink(run.c_str(), fallback.c_str());
       },
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    c.make(run(), fallback());
    Result<std::unique_ptr<SingleSetupClaim>> claim = claim_single_setup();
    if (!c.claimed) {
      EXPECT_EQ(claim.error(), OsError{OsError::kUnsafe});
      EXPECT_EQ(show_running_setup(kLongMs, {}).error(), OsError{OsError::kUnsafe});
      continue;
    }
    ASSERT_TRUE(claim);
    EXPECT_TRUE(exists(place(c.in_fallback ? fallback() : run(), ".sock")));
    if (c.in_fallback) {
      struct stat st {};
      ASSERT_EQ(::stat(fallback().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
  }
}

TEST_F(SingleSetupTest, BothEndsCheckTheOthersUser) {
  if (skip_unless_root()) GTEST_SKIP() << "needs root to act as another user";
  // A listener of another user at the place (only root could put it there): no setup of
  // this user, and it is not asked anything.
  {
    UniqueFd lock(::open(place(run(), ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    HoldingChild other([this] {
      UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
      sockaddr_un address = address_of(place(run(), ".sock"));
      // Its credentials are those it listens with.
      return ::bind(fd.get(), as_sockaddr(address), sizeof address) == 0 &&
             ::setresuid(kOtherUser, kOtherUser, kOtherUser) == 0 && ::listen(fd.get(), 4) == 0 &&
             fd.release() >= 0;
    });
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(show_running_setup(kLongMs, {}).error(), OsError{OsError::kUnsafe});
    other.kill();
    ::unlink(place(run(), ".sock").c_str());
  }
  // A caller of another user (let through the folder here) is refused.
  Result<std::unique_ptr<SingleSetupClaim>> holder = claim_single_setup();
  ASSERT_TRUE(holder);
  ASSERT_EQ(::chmod(root.c_str(), 0711), 0);
  ASSERT_EQ(::chmod(run().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(place(run(), ".sock").c_str(), 0777), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0) ::_exit(90);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address = address_of(place(run(), ".sock"));
    if (::connect(fd.get(), as_sockaddr(address), sizeof address) != 0) {
      ::_exit(91);
    }
    (void)::send(fd.get(), "id\t\n", 4, MSG_NOSIGNAL);  // the holder may have closed already
    char answer = 0;
    ::_exit(::read(fd.get(), &answer, 1) <= 0 ? 0 : 92);  // closed without an answer
  }
  ASSERT_TRUE(request_waits(*holder.value()));
  EXPECT_FALSE(holder.value()->take_show_request());
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace quorvex::posix
