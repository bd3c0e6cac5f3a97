// The operating-system layer that the portable core runs on.
//
// One backend per platform (os_win.cc, os_posix.cc), chosen by CMake; the unit tests
// plug in a scripted fake. Every call is thread-safe unless stated otherwise. Nothing
// here throws: failures come back as OsError values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/native.h"
#include "base/result.h"

namespace quorvex {

enum class WaitResult : std::uint8_t { Exited, TimedOut, Failed };

// A started child process. Owns the process (and thread) handle; the destructor
// closes them without waiting for or killing the child.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // Waits up to `timeout_ms` for the child to end (0: just looks).
  virtual WaitResult wait(std::uint32_t timeout_ms) = 0;
  // Waits without a time limit.
  virtual WaitResult wait_forever() = 0;
  // The exit code; only meaningful after wait() returned Exited.
  virtual Result<std::uint32_t> exit_code() = 0;
  // The system's id of the process (another process may carry it once this one has
  // ended and been waited for).
  virtual std::uint32_t id() const = 0;
};

// A file open for writing. The destructor closes it.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Writes up to bytes.size() bytes and returns how many were written (may be fewer;
  // an interrupted system call is retried inside). Zero means nothing was accepted.
  virtual Result<std::size_t> write_some(std::span<const std::byte> bytes) = 0;
};

// Writes all of `bytes` to `file`: the first error, or OsError::kWriteZero when a
// write accepted nothing.
Result<void> write_all(WritableFile& file, std::span<const std::byte> bytes);

struct DirEntry {
  NativeString name;
  // A regular file itself: not a folder, and not a link (whatever it points at).
  bool plain_file = false;
};

// A moment of the local calendar and clock (Os::local_time).
struct CivilTime {
  std::uint16_t year = 0;
  std::uint8_t month = 0;  // 1..12
  std::uint8_t day = 0;    // 1..31
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
};

class RunLog;

// One argument of Os::format and Os::log_format: text, a path (written as
// Os::path_text writes it, so the caller makes no string for it), or a number. Refers
// to what it was made from, which must outlive it.
struct LogArg {
  enum class Kind : std::uint8_t { kText, kPath, kNumber };

  LogArg(const char* value) : kind(Kind::kText), text(value) {}                 // NOLINT
  LogArg(const std::string& value) : kind(Kind::kText), text(value.c_str()) {}  // NOLINT
  LogArg(std::uint64_t value) : kind(Kind::kNumber), number(value) {}           // NOLINT
  // Native paths where they are not narrow text (Windows).
  template <class Char>
  requires(!std::is_same_v<Char, char>) LogArg(const std::basic_string<Char>& value)
      : kind(Kind::kPath), path(&value) {}  // NOLINT

  Kind kind;
  union {
    const char* text;
    const NativeString* path;
    std::uint64_t number;
  };
};

// A work folder that this process holds live (Os::try_claim_work_dir and
// Os::try_claim_stale_work_dir): while the claim exists, the stale clean-up of every
// other setup leaves the folder and everything in it alone. The destructor drops the
// mark and leaves the folder where it is.
class WorkDirClaim {
 public:
  virtual ~WorkDirClaim() = default;
  // Removes the folder with everything in it (as Os::remove_tree), holding the mark
  // until only the mark is left; the mark is dropped on return, whatever the outcome.
  // Calling it again retries the removal.
  virtual Result<void> remove() = 0;
};

// A later start's request that the running setup show its window
// (SingleSetupClaim::take_show_request): what that start was launched with, which the
// window manager wants to see before it lets a window take the focus. Either may be
// empty.
struct ShowRequest {
  std::string startup_id;        // DESKTOP_STARTUP_ID: the X11 startup notification id
  std::string activation_token;  // XDG_ACTIVATION_TOKEN: the Wayland activation token
};

// What a later start did about the running setup (Os::show_running_setup).
enum class ShownSetup : std::uint8_t {
  // Its window is in front: Windows: SetForegroundWindow made it the foreground window;
  // POSIX: the setup presented it, handing this start's id and token to the window
  // manager, whose focus rules have the last word.
  kWindowInFront,
  // Windows: the window was restored and asked to come to the front, but the system
  // kept the foreground where it was (this start lacked the right): the window's
  // taskbar button may only flash.
  kWindowAsked,
  // It runs the installer's wizard instead of its window (SingleSetupClaim::windowless
  // named the wizard's process), and the wizard's window is in front / was only asked
  // to come (as above). Windows only.
  kWizardInFront,
  kWizardAsked,
  // It runs without a window, and shows none again (its page lost with the web view's
  // loop, or the installer's wizard running where no other program's window can be
  // brought forward): it said so at once.
  kWindowless,
};

// This process's place as the one window-mode setup of its user session
// (Os::try_claim_single_setup): while the claim lives, later window-mode starts of the
// same user in the same session hand over to this setup instead of running. The
// destructor lets go of it (on the thread that claimed it: a Windows mutex belongs to
// its thread); the system lets go of it when the process ends, however it ends.
class SingleSetupClaim {
 public:
  virtual ~SingleSetupClaim() = default;
  // A descriptor that becomes readable when a later start asks this setup to show its
  // window (POSIX), to be answered with take_show_request; -1 where later starts bring
  // the window to the front themselves (Windows).
  virtual int show_requests() const = 0;
  // Takes one request that show_requests announced and acknowledges it as shown,
  // waiting at most a moment for its words. What it carried, or nullopt when none was
  // waiting, it came from another user (refused), it broke off, or this setup is
  // windowless (then it is answered so).
  virtual std::optional<ShowRequest> take_show_request() = 0;
  // This setup goes on without a window of its own and shows none again (the web view's
  // loop is lost, or the installer's wizard runs instead): from now on every later
  // start is answered at once instead of waiting for a window, also those that wait
  // already. `window_process`: the process whose visible top-level window stands for
  // this setup now (the wizard's), which later starts bring to the front instead
  // (Windows; POSIX later starts only end); 0: none. May be called again (the last
  // call counts), from any thread. Never fails: what cannot be told leaves later
  // starts waiting for a window, within their bound, as before.
  virtual void windowless(std::uint32_t window_process) = 0;
};

class Os {
 public:
  virtual ~Os() = default;

  // ---- Identity of this process -------------------------------------------------
  virtual std::uint32_t process_id() = 0;
  // The embedded installer: read-only image data that lives as long as the process.
  virtual std::span<const std::byte> payload() = 0;

  // ---- Environment and well-known places ----------------------------------------
  // The user's temporary folder. Windows: GetTempPath2W (looked up at run time) or
  // GetTempPathW, with its trailing backslash. POSIX: the first candidate whose file
  // system allows running programs (see os_posix.cc); OsError::kNoExec when none does.
  virtual Result<NativeString> temp_dir() = 0;
  // The folder under which the desktop application is installed by default, always
  // an absolute path: never one that the current folder could decide. Windows:
  // LOCALAPPDATA when it is absolute; when it is set but empty or relative, the
  // user's Local AppData known folder (where the installer puts the application);
  // nullopt when it is not set. POSIX: XDG_DATA_HOME when absolute, else
  // $HOME/.local/share; nullopt without a home.
  virtual std::optional<NativeString> app_data_dir() = 0;
  // The install folder the payload recorded (Windows: HKCU\Software\Quorvex\Quorvex
  // default value; POSIX: see os_posix.cc); nullopt when there is none, or when it is
  // not an absolute path.
  virtual std::optional<NativeString> install_location_record() = 0;

  // ---- File system ----------------------------------------------------------------
  // Creates `path` and missing parents; an existing folder is no error. The last
  // component is the private work folder: created owner-only where the system has
  // such modes, and an existing one is accepted only when it is a real folder (not a
  // link) owned by the user (otherwise OsError::kUnsafe).
  virtual Result<void> create_work_dir(const NativeString& path) = 0;
  // One attempt to make `path` this process's work folder: creates it as
  // create_work_dir does and marks it live. Fails with OsError::kBusy while another
  // process holds the mark (a stale clean-up removing the folder, or a setup of the
  // same process id in another process namespace sharing the folder), and with
  // OsError::kNotFound when the folder went between creating and marking it; both
  // are worth another attempt.
  virtual Result<std::unique_ptr<WorkDirClaim>> try_claim_work_dir(const NativeString& path) = 0;
  // Claims the existing work folder `path` of an ended setup for removal: fails with
  // OsError::kBusy, touching nothing in it, while a running setup holds it, and with
  // OsError::kNotFound when it is gone. A link under the name is no work folder: the
  // claim then holds no mark, and its removal removes the link alone.
  virtual Result<std::unique_ptr<WorkDirClaim>> try_claim_stale_work_dir(
      const NativeString& path) = 0;
  // Creates or truncates `path` for writing, sharing read, write and delete.
  virtual Result<std::unique_ptr<WritableFile>> create_file(const NativeString& path) = 0;
  virtual Result<void> delete_file(const NativeString& path) = 0;
  // Removes `path` and everything below it. Never follows a link or junction, at the
  // top or inside: the link itself is removed and its target is untouched. A `path`
  // that does not exist fails with OsError::kNotFound (the exit clean-up then stops
  // instead of retrying for five seconds). Works without recursion, holding a fixed
  // number of descriptors or handles whatever the depth, and goes on after a failure
  // (returning the first): what cannot be removed stays, with the folders above it.
  // Windows goes at most 256 levels down (see os_win.cc).
  virtual Result<void> remove_tree(const NativeString& path) = 0;
  virtual Result<std::vector<DirEntry>> list_dir(const NativeString& path) = 0;
  // Attributes following links: a regular file / a folder. False when unreadable.
  virtual bool is_regular_file(const NativeString& path) = 0;
  // A folder (following links) that this user may clean up as a stale work folder:
  // on POSIX it must also be owned by the user.
  virtual bool is_own_directory(const NativeString& path) = 0;

  // ---- Processes and threads ------------------------------------------------------
  // Starts `program` with `args` (not including argv[0]): Windows CreateProcessW
  // with an explicit application name, command line = the quoted path followed by
  // the arguments, no inherited handles, the setup's environment and current folder.
  // A start refused for a moment (the new file still held by a scanner) is tried
  // again, three times in all, 100 ms apart, before its error is returned.
  virtual Result<std::unique_ptr<ChildProcess>> spawn(const NativeString& program,
                                                      std::span<const NativeStringView> args) = 0;
  // Starts `body` on a new detached thread (stack_size 0: the system default).
  virtual Result<void> start_thread(std::function<void()> body, std::size_t stack_size) = 0;
  // Runs `body` on a new thread with a stack of `stack_size` bytes and returns once it
  // has finished. Fails, without running `body`, when the thread cannot be started.
  virtual Result<void> run_on_thread(std::function<void()> body, std::size_t stack_size) = 0;
  virtual void sleep_ms(std::uint32_t ms) = 0;
  // Fills `out` from the system's cryptographic random source.
  virtual Result<void> random_bytes(std::span<std::byte> out) = 0;

  // The system's text for `error` followed by " (os error N)"; the program's own
  // codes (OsError::kWriteZero, ...) have fixed English texts. Never fails.
  virtual std::string describe(OsError error) = 0;

  // `path` as UTF-8 text, for messages (Windows: unpaired surrogates become U+FFFD).
  virtual std::string path_text(NativeStringView path) = 0;
  // Where the work folder goes when the temporary folder's path is too long to start
  // the installer from it: Windows: the Temp folder of the user's Local AppData
  // (LOCALAPPDATA when it is a full path, which Windows sets from the known folder;
  // else the known folder), where Windows keeps TEMP unless told otherwise (a program
  // cannot be started by its short 8.3 name either when its full path is too long: Wine
  // refuses it). Nullopt where there is none (POSIX, whose paths are long enough).
  virtual std::optional<NativeString> fallback_temp_dir() = 0;

  // ---- One window-mode setup per user session ---------------------------------------
  // Claims this process's place as the one window-mode setup of the user's session.
  // Windows: a mutex in the session's namespace named by the user's SID, owned by the
  // user and open to the user alone. POSIX: a lock and a unix socket per display in
  // the user's own runtime folder (single_setup_posix.h), which no other user can
  // reach. Fails with OsError::kBusy while another setup of this user holds it
  // (show_running_setup then reaches it). Any other failure means it cannot be told
  // (kUnsafe: the place is held by another user; or the system refused): the caller
  // then runs as if alone.
  virtual Result<std::unique_ptr<SingleSetupClaim>> try_claim_single_setup() = 0;
  // Brings the window of the setup that holds the claim to the front, waiting at most
  // `timeout_ms` for it, and says what happened. Windows: restores the window if
  // minimised and makes it the foreground window itself, a right this process has as
  // the one the user just started (the holder's process is allowed to take the
  // foreground too, for the restore it does); the wizard's window instead while the
  // holder runs the wizard. POSIX: asks the holder, handing on this start's
  // DESKTOP_STARTUP_ID and XDG_ACTIVATION_TOKEN, and waits for its answer.
  // OsError::kNotFound: no setup holds the claim any more (claim it again); kBusy: the
  // holder runs but showed no window in time; kUnsafe: the holder is not this user's
  // (run as if alone). Other errors: could not be asked.
  virtual Result<ShownSetup> show_running_setup(std::uint32_t timeout_ms) = 0;

  // ---- What the run log needs (os/run_log.h) -------------------------------------
  // Milliseconds of a clock that only goes forward (not the wall clock).
  virtual std::uint64_t monotonic_ms() = 0;
  // The local date and time now.
  virtual CivilTime local_time() = 0;
  // The folder for this run's log; null when there is none. Windows: `temp_dir`, the
  // temporary folder (null: none; where it takes no file, the log goes to
  // fallback_temp_dir). POSIX: $XDG_STATE_HOME/quorvex
  // when XDG_STATE_HOME is absolute, else ~/.local/state/quorvex (`temp_dir` unused;
  // null without a home), kept by the Os. Nothing is made here. Call once, before
  // other threads run.
  virtual const NativeString* run_log_dir(const NativeString* temp_dir) = 0;
  // Creates the file `name` in the folder `dir` for writing, exclusively: anything that
  // exists under the name, a link included, makes it fail. Readable and writable by
  // the user alone (POSIX: mode 0600, after making `dir` and its missing parents as
  // create_work_dir does, then owner-only; a `dir` that is a link or another user's
  // fails with OsError::kUnsafe. Windows: a protected DACL whose one ACE gives the
  // user's SID all access). Writes go straight to the system, with no buffer in the
  // process.
  virtual Result<std::unique_ptr<WritableFile>> create_private_file(const NativeString& dir,
                                                                    NativeStringView name) = 0;

  // ---- Messages: standard error and the run log -------------------------------------
  // Writes `line` to this run's log only (nothing when no log is attached), one line
  // of the file, starting with the milliseconds since the log began. Any thread.
  void log(std::string_view line);
  // `pattern` with each "{}" in it replaced by the next of `args` (const char*,
  // std::string, a NativeString as a path, or a number), in order; a "{}" past the
  // last argument stays as it is.
  std::string format(const char* pattern, const LogArg* args, std::size_t count);
  std::string format(const char* pattern, std::initializer_list<LogArg> args) {
    return format(pattern, args.begin(), args.size());
  }
  // Writes format(pattern, {args...}) to this run's log only, as log does. The
  // arguments are made text only when a log is attached.
  template <class... Args>
  void log_format(const char* pattern, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
      log(pattern);
    } else {
      const LogArg list[] = {LogArg(args)...};
      log_args(pattern, list, sizeof...(Args));
    }
  }
  // log_format's work, out of line: `count` arguments at `args`.
  void log_args(const char* pattern, const LogArg* args, std::size_t count);
  // Writes `message` and a line end to standard error (where there is one), and the
  // message to the run log. Any thread.
  void print_error(std::string_view message);
  // Writes `message` to the run log (on disk, through a system call, before the process
  // ends) and to standard error as print_error does, then ends the process at once
  // through the system's fail-fast mechanism (POSIX: abort()).
  [[noreturn]] void fatal(std::string_view message);
  // The log that log, print_error and fatal write to from now on (null: none). Set
  // before any other thread may log; the log must outlive every later call.
  void attach_run_log(RunLog* log) { run_log_ = log; }

  // Writes `message` and a line end to standard error alone (where there is one): for
  // the run log's own trouble, which it cannot write into itself.
  virtual void write_error(std::string_view message) = 0;

 protected:
  // Writes `message` to standard error as write_error does, then ends the process at
  // once (see fatal).
  [[noreturn]] virtual void end_fatally(std::string_view message) = 0;

 private:
  RunLog* run_log_ = nullptr;
};

// The backend of this build. Lives for the whole process.
Os& native_os();

}  // namespace quorvex
