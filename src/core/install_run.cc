#include "core/install_run.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "base/decimal.h"
#include "core/launch.h"
#include "core/product_names.h"
#include "core/setup_state.h"
#include "os/os.h"

namespace quorvex {
namespace {

constexpr std::uint8_t kPercentAtStart = 8;
constexpr std::uint8_t kPercentWritten = 18;
constexpr float kAccumulatorStart = 18.0f;
constexpr float kAccumulatorTarget = 92.0f;
constexpr float kApproachFactor = 0.045f;
constexpr std::uint32_t kTickMs = 120;
constexpr NativeStringView kSilentSwitch = QV_NATIVE("/S");

// One tick of the synthetic progress. Kept in float on purpose: the page's percent
// sequence (21, 24, 27, ... 91) is defined by single-precision rounding.
float next_accumulator(float x) { return x + (kAccumulatorTarget - x) * kApproachFactor; }

std::uint8_t percent_of(float x) { return static_cast<std::uint8_t>(std::clamp(x, 0.0f, 255.0f)); }

// Follows the running installer, writing one Installing tick per 120 ms while it
// runs. Waiting on the process itself (instead of looking and then sleeping) keeps
// the cadence and notices the exit at once. Returns the last wait's result.
WaitResult follow_installer(Setup& setup, ChildProcess& child) {
  float x = kAccumulatorStart;
  WaitResult state = child.wait(0);
  while (state == WaitResult::TimedOut) {
    x = next_accumulator(x);
    setup.set_progress(Phase::Installing, percent_of(x));
    state = child.wait(kTickMs);
  }
  return state;
}

// How the installer ended: Cause::None for exit code 0, else why it counts as failed.
RunFailure judge(WaitResult state, ChildProcess& child) {
  if (state != WaitResult::Exited) return {RunFailure::Cause::Wait};
  Result<std::uint32_t> code = child.exit_code();
  if (!code) return {RunFailure::Cause::ExitCodeUnreadable, code.error().code};
  if (code.value() != 0) return {RunFailure::Cause::ExitCode, code.value()};
  return {};
}

// "installer started: <path> /S" (or " (wizard)"), as the installer starts.
constexpr char kStarted[] = "installer started: {}{}";

// Logs how the run in `dir` ended (exit code 0 counts as an end, not a failure) and
// how long after `since_ms` (Os::monotonic_ms).
void log_end(Os& os, RunFailure outcome, const NativeString& dir, std::uint64_t since_ms) {
  if (outcome.cause == RunFailure::Cause::None) outcome = {RunFailure::Cause::ExitCode, 0};
  os.log_format("install run: {} ({} ms)", describe_run_failure(os, outcome, dir),
                os.monotonic_ms() - since_ms);
}

// Logs why the run failed and marks it failed.
void fail(Os& os, Setup& setup, RunFailure why, std::uint64_t since_ms) {
  log_end(os, why, setup.work_dir(), since_ms);
  setup.fail_run(why);
}

}  // namespace

Result<NativeString> write_payload(Os& os, const NativeString& dir) {
  if (Result<void> made = os.create_work_dir(dir); !made) return made.error();
  NativeString path = join_path(dir, kInstallerFileName);
  Result<std::unique_ptr<WritableFile>> file = os.create_file(path);
  if (!file) return file.error();
  Result<void> written = write_all(*file.value(), os.payload());
  file.value().reset();  // closed before it is deleted or started
  if (!written) {
    // A truncated installer is of no use, and on a full disk it would keep the disk
    // full until the next start.
    (void)os.delete_file(path);
    return written.error();
  }
  return path;
}

void install_run(AppHandle app) {
  Setup& setup = app->setup();
  Os& os = app->os();
  setup.set_progress(Phase::Unpacking, kPercentAtStart);
  const std::uint64_t begun = os.monotonic_ms();

  // Without its live mark the folder may be another running setup's: nothing goes in.
  if (setup.work_dir_claim() == nullptr) {
    return fail(os, setup, {RunFailure::Cause::NoWorkFolder}, begun);
  }
  Result<NativeString> path = write_payload(os, setup.work_dir());
  if (!path) return fail(os, setup, {RunFailure::Cause::Write, path.error().code}, begun);
  setup.set_progress(Phase::Installing, kPercentWritten);

  const NativeStringView args[] = {kSilentSwitch};
  Result<std::unique_ptr<ChildProcess>> child = os.spawn(path.value(), args);
  if (!child) return fail(os, setup, {RunFailure::Cause::Start, child.error().code}, begun);
  const std::uint64_t started = os.monotonic_ms();
  os.log_format(kStarted, path.value(), " /S");

  const WaitResult state = follow_installer(setup, *child.value());
  const RunFailure outcome = judge(state, *child.value());
  // Nothing more is asked of the installer: its handles close now rather than after
  // the launch step's 1.2 s pause.
  child.value().reset();
  log_end(os, outcome, setup.work_dir(), started);
  (void)os.delete_file(path.value());  // a leftover goes with the work folder at exit
  if (outcome.cause != RunFailure::Cause::None) return setup.fail_run(outcome);
  if (!launch_app(app)) fail(os, setup, {RunFailure::Cause::AppMissing}, started);
}

std::string describe_run_failure(Os& os, RunFailure why, const NativeString& dir) {
  // Where the failure is the installer file's, it is named: a support request can
  // then tell a full disk or a scanner's lock from a path the system refused.
  const char* what = nullptr;
  switch (why.cause) {
    case RunFailure::Cause::None:
      return "no failure";
    case RunFailure::Cause::NoWorkFolder:
      return "the work folder " + os.path_text(dir) + " is not this setup's own";
    case RunFailure::Cause::Write:
      what = "cannot write the installer ";
      break;
    case RunFailure::Cause::Start:
      what = "cannot start the installer ";
      break;
    case RunFailure::Cause::Wait:
      return "cannot wait for the installer " + os.path_text(join_path(dir, kInstallerFileName));
    case RunFailure::Cause::ExitCodeUnreadable:
      what = "cannot read the exit code of the installer ";
      break;
    case RunFailure::Cause::ExitCode: {
      std::string text = "the installer ended with exit code ";
      append_decimal(text, why.code);
      return text;
    }
    case RunFailure::Cause::AppMissing:
      return "the installed application was not found";
  }
  std::string text(what);
  text.append(os.path_text(join_path(dir, kInstallerFileName)));
  text.append(": ");
  text.append(os.describe(OsError{why.code}));
  return text;
}

void start_install_run(AppHandle app) {
  Setup& setup = app->setup();
  // Claims the run slot and writes Unpacking/8 before returning, so the page's next
  // poll after a retry never reads the previous run's "failed".
  const std::uint32_t ticket = setup.try_begin_run();
  if (ticket == 0) return;
  Result<void> started = app->os().start_thread(
      [app, ticket] {
        install_run(app);
        app->setup().end_run(ticket);
        app->install_run_ended();
      },
      0);
  if (!started) app->os().fatal("failed to spawn thread");
}

std::uint32_t run_installer(Os& os, const NativeString& dir, bool silent, WorkDirClaim& claim,
                            SingleSetupClaim* windowless) {
  // Without a window nobody sees a failed run but through the exit code: the reason
  // goes to standard error, where a log or a support request can find it.
  auto failed = [&os, &dir](RunFailure::Cause cause, std::uint32_t code = 0) {
    os.print_error("Quorvex setup: " + describe_run_failure(os, {cause, code}, dir));
    return std::uint32_t{1};
  };
  Result<NativeString> path = write_payload(os, dir);
  if (!path) return failed(RunFailure::Cause::Write, path.error().code);
  std::uint32_t result = 1;
  {
    const NativeStringView silent_args[] = {kSilentSwitch};
    std::span<const NativeStringView> args;
    if (silent) args = silent_args;
    Result<std::unique_ptr<ChildProcess>> child = os.spawn(path.value(), args);
    if (!child) {
      result = failed(RunFailure::Cause::Start, child.error().code);
    } else {
      if (windowless != nullptr) windowless->windowless(child.value()->id());
      const std::uint64_t started = os.monotonic_ms();
      os.log_format(kStarted, path.value(), silent ? " /S" : " (wizard)");
      const RunFailure outcome = judge(child.value()->wait_forever(), *child.value());
      log_end(os, outcome, dir, started);
      if (outcome.cause == RunFailure::Cause::Wait ||
          outcome.cause == RunFailure::Cause::ExitCodeUnreadable) {
        result = failed(outcome.cause, outcome.code);
      } else {
        result = outcome.code;  // the installer's own exit code, 0 included
      }
    }
  }  // the child's handles are closed before its folder goes
  (void)claim.remove();
  return result;
}

}  // namespace quorvex
