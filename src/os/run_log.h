// The run log: one file per run of the setup, in every mode, for a user or a support
// person to read when something went wrong. A program started from Explorer has no
// standard error, so without it every reason the setup gives would be lost.
//
// One RunLog lives for the whole process, attached to the Os (Os::attach_run_log):
// Os::log, Os::print_error and Os::fatal write to it. Every line starts with the
// milliseconds since the log was made (the start of setup_main).
//
//   - Where: Os::run_log_dir (Windows: the temporary folder the work folder goes to;
//     Linux: $XDG_STATE_HOME/quorvex), as "Quorvex-setup-YYYYMMDD-HHMMSS-<pid>.log"
//     (local time), so that the names sort by time. Where that folder takes no file,
//     Os::fallback_temp_dir (Windows: the Temp folder of Local AppData) is tried.
//   - How many, how big: the newest kKeptFiles files stay; a file never grows past
//     kMaxFileBytes. Regular lines stop kFinalReserve bytes before that, with one line
//     saying lines are missing, so that the last words (a fatal error, the exit code)
//     still get in.
//   - How: lines before the file is open wait in memory (at most kWaitingBytes; later
//     ones are dropped), then go to the file when it opens.
//     Every line is written through a system call when it is added, without a buffer
//     in the process: nothing needs flushing at the end or before a fail-fast, and a
//     fatal message is in the file before the process ends. Nothing on the way
//     allocates, so even a fatal error for want of memory gets its line.
//   - Writing never fails or blocks the setup: when the file cannot be made or a write
//     fails, standard error says so once (the path and the system's reason) and the
//     run goes on without a log.
//   - Control characters in a line are written as spaces: a line is one line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/native.h"
#include "base/result.h"
#include "os/mutex.h"
#include "os/os.h"

namespace quorvex {

class RunLog {
 public:
  static constexpr std::size_t kMaxFileBytes = std::size_t{1} << 20;
  static constexpr std::size_t kFinalReserve = std::size_t{16} << 10;
  static constexpr std::size_t kWaitingBytes = std::size_t{16} << 10;
  static constexpr std::size_t kKeptFiles = 10;

  // Starts the log's clock (Os::monotonic_ms). `os` must outlive the log.
  explicit RunLog(Os& os);
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  // Makes this run's file in `dir` (Os::run_log_dir), or where that fails or `dir` is
  // null, in Os::fallback_temp_dir (when there is one),
  // removing the oldest files of ours there first so that kKeptFiles remain with the
  // new one; writes what waited. When no file can be made, says so once on standard
  // error: later lines go nowhere. Call once, before any other thread may log.
  void open(const NativeString* dir);

  // Adds the line `text`. Any thread; never fails.
  void write(std::string_view text) { add(text, false); }
  // Adds one of the last lines (a fatal error, the exit code): written from the
  // reserve kept below the cap, cut short only if even that is used up.
  void write_final(std::string_view text) { add(text, true); }

  // The file's path once open() has made it (when none could be made: the last one
  // tried, or empty without a folder). Read only on the thread that called open().
  const NativeString& path() const { return path_; }

  // "Quorvex-setup-YYYYMMDD-HHMMSS-<pid>.log" for `time` and `pid`.
  static NativeString file_name(const CivilTime& time, std::uint32_t pid);
  // Whether `name` has the shape of file_name's names: only those are ever removed.
  static bool is_file_name(NativeStringView name);

 private:
  enum class State : std::uint8_t { kWaiting, kOpen, kOff };

  void add(std::string_view text, bool final);
  // Under the lock: `bytes` to the file, or to what waits for it. False when the
  // write failed (error_ says why).
  bool put(std::string_view bytes);
  // Tries to open this run's file `name` in `dir` (removing the oldest of ours there
  // first) and sets path_ to it. False, with `error`, when it cannot be made; true
  // otherwise, also when writing what waited failed (said on standard error).
  bool open_in(const NativeString& dir, const NativeString& name, OsError& error);
  // Stops the log for good; under the lock.
  void stop() {
    state_ = State::kOff;
    file_.reset();
  }
  // Says on standard error, once the lock is let go, that the log at path_ cannot be
  // written, and why.
  void report(OsError error);

  Os& os_;
  const std::uint64_t start_ms_;
  Mutex mutex_;
  State state_ = State::kWaiting;
  bool cut_ = false;      // regular lines stopped at the cap
  std::size_t size_ = 0;  // bytes in the file, or waiting for it
  std::unique_ptr<WritableFile> file_;
  NativeString path_;
  OsError error_{};
  char waiting_[kWaitingBytes];  // the lines waiting for the file
};

}  // namespace quorvex
