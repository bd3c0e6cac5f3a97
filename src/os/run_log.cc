#include "os/run_log.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "base/decimal.h"

namespace quorvex {
namespace {

// "Quorvex-setup-YYYYMMDD-HHMMSS-<pid>.log": the dashes after the prefix stand at
// these places.
constexpr NativeStringView kNamePrefix = QV_NATIVE("Quorvex-setup");
constexpr std::size_t kDateDash = 13;
constexpr std::size_t kTimeDash = kDateDash + 9;
constexpr std::size_t kPidDash = kTimeDash + 7;
constexpr NativeStringView kNameSuffix = QV_NATIVE(".log");
constexpr std::string_view kMissingLine = "lines are missing: the log is full";

}  // namespace

RunLog::RunLog(Os& os) : os_(os), start_ms_(os.monotonic_ms()) {}

NativeString RunLog::file_name(const CivilTime& time, std::uint32_t pid) {
  // One number whose digits are "1YYYYMMDD1HHMMSS", each field in its width; the two
  // ones become the dashes.
  const std::uint64_t date =
      time.year % 10000 * 10000ull + time.month % 100 * 100u + time.day % 100;
  const std::uint64_t clock =
      time.hour % 100 * 10000u + time.minute % 100 * 100u + time.second % 100;
  const DecimalText stamp(((100000000 + date) * 10 + 1) * 1000000 + clock);
  const DecimalText id(pid);
  NativeString name(kNamePrefix);
  for (std::string_view part :
       {std::string_view(stamp), std::string_view("-"), std::string_view(id)}) {
    for (char c : part) name.push_back(static_cast<NativeChar>(c));
  }
  name.append(kNameSuffix);
  name[kDateDash] = name[kTimeDash] = QV_NATIVE('-');
  return name;
}

bool RunLog::is_file_name(NativeStringView name) {
  if (name.size() <= kPidDash + 1 + kNameSuffix.size() || !name.starts_with(kNamePrefix) ||
      !name.ends_with(kNameSuffix)) {
    return false;
  }
  for (std::size_t i = kDateDash; i < name.size() - kNameSuffix.size(); ++i) {
    const bool dash = i == kDateDash || i == kTimeDash || i == kPidDash;
    if (dash ? name[i] != QV_NATIVE('-') : name[i] < QV_NATIVE('0') || name[i] > QV_NATIVE('9')) {
      return false;
    }
  }
  return true;
}

void RunLog::add(std::string_view text, bool final) {
  // The line goes out in pieces of a stack buffer, the first starting with the
  // milliseconds right-aligned in seven places.
  char chunk[512];
  const DecimalText ms(os_.monotonic_ms() - start_ms_);
  const std::string_view digits = ms;
  std::size_t used = 0;
  while (used + digits.size() < 7) chunk[used++] = ' ';
  std::memcpy(chunk + used, digits.data(), digits.size());
  used += digits.size();
  std::memcpy(chunk + used, " ms  ", 5);
  used += 5;
  {
    MutexLock lock(mutex_);
    if (state_ == State::kOff || (cut_ && !final)) return;
    const std::size_t size = used + text.size() + 1;
    if (state_ == State::kWaiting) {
      if (size_ + size > kWaitingBytes) return;
    } else if (!final && size_ + size > kMaxFileBytes - kFinalReserve) {
      cut_ = true;
      text = kMissingLine;
    }
    if (size_ + used >= kMaxFileBytes) return;
    // As much of the text as there is room for, then the line end.
    text = text.substr(0, kMaxFileBytes - size_ - used - 1);
    bool ok = true;
    for (std::size_t i = 0; i <= text.size(); ++i) {
      if (used == sizeof chunk) {
        ok = ok && put({chunk, used});
        used = 0;
      }
      const auto byte = static_cast<unsigned char>(i < text.size() ? text[i] : '\n');
      chunk[used++] =
          i < text.size() && (byte < 0x20 || byte == 0x7f) ? ' ' : static_cast<char>(byte);
    }
    if (ok && put({chunk, used})) return;
    stop();
  }
  report(error_);
}

bool RunLog::put(std::string_view bytes) {
  if (state_ == State::kWaiting) {
    std::memcpy(waiting_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
    return true;
  }
  size_ += bytes.size();
  Result<void> written = write_all(*file_, std::as_bytes(std::span(bytes)));
  if (!written) error_ = written.error();
  return written.ok();
}

void RunLog::report(OsError error) {
  os_.write_error(os_.format(
      "Quorvex setup: cannot write the run log {}: {}",
      {path_.empty() ? LogArg("(no folder for it)") : LogArg(path_), os_.describe(error)}));
}

bool RunLog::open_in(const NativeString& dir, const NativeString& name, OsError& error) {
  // Of our files, all but the kKeptFiles - 1 newest go, so that this run's makes
  // kKeptFiles (the names sort by time). Only ours are sorted: a temporary folder may
  // hold thousands of others.
  if (Result<std::vector<DirEntry>> entries = os_.list_dir(dir)) {
    std::vector<NativeString> ours;
    for (DirEntry& entry : entries.value()) {
      if (entry.plain_file && is_file_name(entry.name)) ours.push_back(std::move(entry.name));
    }
    std::sort(ours.begin(), ours.end());
    for (std::size_t i = 0; i + kKeptFiles - 1 < ours.size(); ++i) {
      (void)os_.delete_file(join_path(dir, ours[i]));
    }
  }
  path_ = join_path(dir, name);
  Result<std::unique_ptr<WritableFile>> file = os_.create_private_file(dir, name);
  if (!file) {
    error = file.error();
    return false;
  }
  // No lock: no other thread logs yet.
  file_ = std::move(file.value());
  state_ = State::kOpen;
  const std::size_t waited = size_;
  size_ = 0;
  if (!put({waiting_, waited})) {
    stop();
    report(error_);
  }
  return true;
}

void RunLog::open(const NativeString* dir) {
  const NativeString name = file_name(os_.local_time(), os_.process_id());
  OsError error{OsError::kNotFound};
  if (dir != nullptr && open_in(*dir, name, error)) return;
  // The temporary folder may be what is broken (it is on a drive that is gone, say):
  // a log of why the setup could not start is then worth more than ever.
  std::optional<NativeString> fallback = os_.fallback_temp_dir();
  if (fallback && open_in(*fallback, name, error)) return;
  stop();
  report(error);
}

Result<void> write_all(WritableFile& file, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    Result<std::size_t> written = file.write_some(bytes);
    if (!written) return written.error();
    if (written.value() == 0) return OsError{OsError::kWriteZero};
    bytes = bytes.subspan(std::min(written.value(), bytes.size()));
  }
  return {};
}

// ---- Os: the entries that write to the log ------------------------------------------

void Os::log(std::string_view line) {
  if (run_log_ != nullptr) run_log_->write(line);
}

void Os::log_args(const char* pattern, const LogArg* args, std::size_t count) {
  if (run_log_ != nullptr) run_log_->write(format(pattern, args, count));
}

std::string Os::format(const char* pattern, const LogArg* args, std::size_t count) {
  std::string text;
  const LogArg* arg = args;
  for (const char* at = pattern;; at += 2) {
    const char* mark = std::strstr(at, "{}");
    if (mark == nullptr || arg == args + count) {
      text.append(at);
      return text;
    }
    text.append(at, static_cast<std::size_t>(mark - at));
    if (arg->kind == LogArg::Kind::kText) {
      text.append(arg->text);
    } else if (arg->kind == LogArg::Kind::kPath) {
      text.append(path_text(*arg->path));
    } else {
      text.append(DecimalText(arg->number));
    }
    ++arg;
    at = mark;
  }
}

void Os::print_error(std::string_view message) {
  write_error(message);
  log(message);
}

void Os::fatal(std::string_view message) {
  if (run_log_ != nullptr) run_log_->write_final(message);
  end_fatally(message);
  // Not reached: g++ does not carry [[noreturn]] through the virtual call.
  std::abort();
}

}  // namespace quorvex
