#include "os/run_log.h"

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
constexpr std::string_view kMissingLine = "lines are missing here: the log has its size limits";

}  // namespace

RunLog::RunLog(Os& os) : os_(os), start_ms_(os.monotonic_ms()) {}

NativeString RunLog::file_name(const CivilTime& time, std::uint32_t pid) {
  // One number whose digits are "1YYYYMMDD1HHMMSS", each field in its width; the two
  // ones become the dashes.
  const std::uint64_t date =
      time.year % 10000 * 10000ull + time.month % 100 * 100u + time.day % 100;
  const std::uint64_t clock =
      time.hour % 100 * 10000u + time.minute % 100 * 100u + time.second % 100;
  NativeString name(kNamePrefix);
  append_decimal(name, ((100000000 + date) * 10 + 1) * 1000000 + clock);
  name[kDateDash] = name[kTimeDash] = QV_NATIVE('-');
  name.push_back(QV_NATIVE('-'));
  append_decimal(name, pid);
  name.append(kNameSuffix);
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

void RunLog::add(std::initializer_list<std::string_view> parts, bool final) {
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
  std::size_t size = used + 1;
  for (std::string_view part : parts) size += part.size();
  const std::initializer_list<std::string_view> missing = {kMissingLine};
  {
    MutexLock lock(mutex_);
    if (state_ == State::kOff || (cut_ && !final)) return;
    if (state_ == State::kWaiting) {
      if (size_ + size > kWaitingBytes) return;
    } else if (!final && size_ + size > kMaxFileBytes - kFinalReserve) {
      cut_ = true;
      parts = missing;
    }
    if (size_ + used >= kMaxFileBytes) return;
    std::size_t room = kMaxFileBytes - size_ - used - 1;
    bool ok = true;
    // The parts, as far as there is room, then the line end.
    for (std::size_t k = 0; k <= parts.size(); ++k) {
      const bool end = k == parts.size();
      std::string_view part = end ? std::string_view("\n") : parts.begin()[k];
      if (!end) {
        if (part.size() > room) part = {part.data(), room};
        room -= part.size();
      }
      for (char c : part) {
        if (used == sizeof chunk) {
          ok = ok && put({chunk, used});
          used = 0;
        }
        const auto byte = static_cast<unsigned char>(c);
        chunk[used++] = !end && (byte < 0x20 || byte == 0x7f) ? ' ' : c;
      }
    }
    if (ok && put({chunk, used})) return;
    stop();
  }
  report(path_, error_);
}

bool RunLog::put(std::string_view bytes) {
  if (state_ == State::kWaiting) {
    std::memcpy(waiting_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
    return true;
  }
  size_ += bytes.size();
  while (!bytes.empty()) {
    Result<std::size_t> written = file_->write_some(std::as_bytes(std::span(bytes)));
    if (!written || written.value() == 0) {
      error_ = written ? OsError{OsError::kWriteZero} : written.error();
      return false;
    }
    bytes.remove_prefix(written.value());
  }
  return true;
}

void RunLog::stop() {
  state_ = State::kOff;
  file_.reset();
}

void RunLog::report(const NativeString& path, OsError error) {
  if (path.empty()) {
    os_.write_error({"Quorvex setup: cannot write the run log: there is no folder for it"});
  } else {
    os_.write_error({"Quorvex setup: cannot write the run log ", os_.path_text(path), ": ",
                     os_.describe(error)});
  }
}

Result<void> RunLog::open_in(const NativeString& dir, const NativeString& name) {
  // The oldest of our files go first (the names sort by time), until this run's
  // makes kKeptFiles.
  if (Result<std::vector<DirEntry>> entries = os_.list_dir(dir)) {
    std::size_t ours = 0;
    for (DirEntry& entry : entries.value()) {
      entry.plain_file = entry.plain_file && is_file_name(entry.name);
      ours += entry.plain_file;
    }
    for (; ours >= kKeptFiles; --ours) {
      DirEntry* oldest = nullptr;
      for (DirEntry& entry : entries.value()) {
        if (entry.plain_file && (oldest == nullptr || entry.name < oldest->name)) oldest = &entry;
      }
      (void)os_.delete_file(join_path(dir, oldest->name));
      oldest->plain_file = false;
    }
  }
  Result<std::unique_ptr<WritableFile>> file = os_.create_private_file(dir, name);
  if (!file) return file.error();
  NativeString path = join_path(dir, name);
  bool ok = true;
  {
    MutexLock lock(mutex_);
    path_ = std::move(path);
    file_ = std::move(file.value());
    state_ = State::kOpen;
    const std::size_t waited = size_;
    size_ = 0;
    ok = put({waiting_, waited});
    if (!ok) stop();
  }
  if (!ok) report(path_, error_);
  return {};
}

void RunLog::open(const NativeString* dir) {
  const NativeString name = file_name(os_.local_time(), os_.process_id());
  NativeString first;
  Result<void> opened = OsError{OsError::kNotFound};
  if (dir != nullptr) {
    first = join_path(*dir, name);
    opened = open_in(*dir, name);
  }
  if (opened) return;
  // The temporary folder may be what is broken (it is on a drive that is gone, say):
  // a log of why the setup could not start is then worth more than ever.
  std::optional<NativeString> fallback = os_.fallback_temp_dir();
  if (fallback && (dir == nullptr || *fallback != *dir) && open_in(*fallback, name)) return;
  {
    MutexLock lock(mutex_);
    stop();
  }
  report(first, opened.error());
}

// ---- Os: the entries that write to the log ------------------------------------------

void Os::log(std::initializer_list<std::string_view> parts) {
  if (run_log_ != nullptr) run_log_->write(parts);
}

void Os::print_error(std::string_view message) {
  write_error({message});
  log(message);
}

void Os::fatal(std::string_view message) {
  if (run_log_ != nullptr) run_log_->write_final({message});
  end_fatally(message);
  // Not reached: g++ does not carry [[noreturn]] through the virtual call.
  std::abort();
}

}  // namespace quorvex
