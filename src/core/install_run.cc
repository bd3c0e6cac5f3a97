#include "core/install_run.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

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

bool exited_with_zero(WaitResult state, ChildProcess& child) {
  if (state != WaitResult::Exited) return false;
  Result<std::uint32_t> code = child.exit_code();
  return code.ok() && code.value() == 0;
}

void fail(Setup& setup) { setup.set_progress(Phase::Failed, 0); }

// Writes all of `bytes` to `file`.
Result<void> write_all(WritableFile& file, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    Result<std::size_t> written = file.write_some(bytes);
    if (!written) return written.error();
    if (written.value() == 0) return OsError{OsError::kWriteZero};
    bytes = bytes.subspan(std::min(written.value(), bytes.size()));
  }
  return {};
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

  // Without its live mark the folder may be another running setup's: nothing goes in.
  if (setup.work_dir_claim() == nullptr) return fail(setup);
  Result<NativeString> path = write_payload(os, setup.work_dir());
  if (!path) return fail(setup);
  setup.set_progress(Phase::Installing, kPercentWritten);

  const NativeStringView args[] = {kSilentSwitch};
  Result<std::unique_ptr<ChildProcess>> child = os.spawn(path.value(), args);
  if (!child) return fail(setup);

  const WaitResult state = follow_installer(setup, *child.value());
  const bool succeeded = exited_with_zero(state, *child.value());
  // Nothing more is asked of the installer: its handles close now rather than after
  // the launch step's 1.2 s pause.
  child.value().reset();
  (void)os.delete_file(path.value());  // a leftover goes with the work folder at exit
  if (!succeeded || !launch_app(app)) fail(setup);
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
      },
      0);
  if (!started) app->os().fatal("failed to spawn thread");
}

std::uint32_t run_installer(Os& os, const NativeString& dir, bool silent, WorkDirClaim& claim) {
  // Without a window nobody sees a failed run but through the exit code: the reason
  // goes to standard error, where a log or a support request can find it.
  const NativeString installer = join_path(dir, kInstallerFileName);
  auto failed = [&](const char* what, std::optional<OsError> error) {
    std::string message = "Quorvex setup: ";
    message.append(what).append(os.path_text(installer));
    if (error) message.append(": ").append(os.describe(*error));
    os.print_error(message);
    return std::uint32_t{1};
  };
  Result<NativeString> path = write_payload(os, dir);
  if (!path) return failed("cannot write the installer ", path.error());
  std::uint32_t result = 1;
  {
    const NativeStringView silent_args[] = {kSilentSwitch};
    std::span<const NativeStringView> args;
    if (silent) args = silent_args;
    Result<std::unique_ptr<ChildProcess>> child = os.spawn(path.value(), args);
    if (!child) {
      result = failed("cannot start the installer ", child.error());
    } else if (child.value()->wait_forever() != WaitResult::Exited) {
      result = failed("cannot wait for the installer ", std::nullopt);
    } else if (Result<std::uint32_t> code = child.value()->exit_code(); !code) {
      result = failed("cannot read the exit code of the installer ", code.error());
    } else {
      result = code.value();
    }
  }  // the child's handles are closed before its folder goes
  (void)claim.remove();
  return result;
}

}  // namespace quorvex
