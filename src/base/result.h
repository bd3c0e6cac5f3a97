// Error values for everything that can fail at an OS boundary.
//
// The program never throws across module boundaries: a fallible operation returns
// Result<T>, which holds either a T or the OS error code that made it fail
// (GetLastError() on Windows, errno on POSIX). Callers decide what to do with it;
// most of the install run simply turns any error into the "failed" phase.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace quorvex {

// The system's own error number, unchanged. kWriteZero is ours: a write that
// transferred nothing although bytes were left ("failed to write whole buffer").
struct OsError {
  std::uint32_t code = 0;
  static constexpr std::uint32_t kWriteZero = 0xE0000001u;
  static constexpr std::uint32_t kNotFound = 0xE0000002u;
  static constexpr std::uint32_t kUnsafe = 0xE0000003u;  // refused: link, foreign owner
  static constexpr std::uint32_t kBusy = 0xE0000004u;    // held live by another process
  static constexpr std::uint32_t kNoExec = 0xE0000005u;  // no folder where programs may run
  friend bool operator==(OsError, OsError) = default;
};

// The fixed text of one of the program's own codes above; empty for a system code,
// which only the OS layer can describe (Os::describe).
constexpr std::string_view own_error_text(OsError error) {
  switch (error.code) {
    case OsError::kWriteZero:
      return "failed to write whole buffer";
    case OsError::kNotFound:
      return "not found";
    case OsError::kUnsafe:
      return "refused: a link, or a folder of another user";
    case OsError::kBusy:
      return "in use by another running setup";
    case OsError::kNoExec:
      return "every candidate folder is on a file system that does not allow running programs "
             "(mounted noexec)";
    default:
      return {};
  }
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(OsError error) : error_(error) {}       // NOLINT

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }

  // Preconditions: ok() for value(), !ok() for error(). Unchecked, as optional's
  // operator* is: a checked access would throw, and keeping every throw out keeps
  // the C++ runtime's exception machinery out of the Windows program.
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return *std::move(value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() & { return *value_; }
  OsError error() const { return error_; }

 private:
  std::optional<T> value_;  // empty: failed with error_
  OsError error_{};
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(OsError error) : error_(error), ok_(false) {}  // NOLINT: implicit by design

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  OsError error() const { return error_; }

 private:
  OsError error_{};
  bool ok_ = true;
};

}  // namespace quorvex
