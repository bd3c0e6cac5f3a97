// Move-only owners for Win32 handles (Windows build only).
//
// Every OS handle the program opens has exactly one owner; the owner closes it in its
// destructor, so early returns never leak and nothing is closed by hand. Each kind of
// handle has its own traits: what counts as "no handle" (nullptr for most,
// INVALID_HANDLE_VALUE for files and find handles) and how to close it.
#pragma once

#include <windows.h>

#include <utility>

namespace quorvex::win {

template <class Traits>
class UniqueAny {
 public:
  using pointer = typename Traits::pointer;

  UniqueAny() noexcept = default;
  explicit UniqueAny(pointer p) noexcept : p_(p) {}
  UniqueAny(UniqueAny&& other) noexcept : p_(other.release()) {}
  UniqueAny& operator=(UniqueAny&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueAny(const UniqueAny&) = delete;
  UniqueAny& operator=(const UniqueAny&) = delete;
  ~UniqueAny() { reset(); }

  pointer get() const noexcept { return p_; }
  bool valid() const noexcept { return p_ != Traits::invalid(); }
  explicit operator bool() const noexcept { return valid(); }

  // Gives up ownership without closing.
  pointer release() noexcept { return std::exchange(p_, Traits::invalid()); }
  // Closes the owned handle (if any) and returns its slot for an out-parameter to fill.
  pointer* put() noexcept {
    reset();
    return &p_;
  }
  // Closes the owned handle (if any) and takes `p`.
  void reset(pointer p = Traits::invalid()) noexcept {
    pointer old = std::exchange(p_, p);
    if (old != Traits::invalid()) Traits::close(old);
  }

 private:
  pointer p_ = Traits::invalid();
};

// Kernel objects whose "none" is nullptr: processes, threads, events.
struct KernelHandleTraits {
  using pointer = HANDLE;
  static pointer invalid() noexcept { return nullptr; }
  static void close(pointer p) noexcept { ::CloseHandle(p); }
};

// CreateFileW reports failure as INVALID_HANDLE_VALUE, not nullptr.
struct FileHandleTraits {
  using pointer = HANDLE;
  static pointer invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(pointer p) noexcept { ::CloseHandle(p); }
};

struct FindHandleTraits {
  using pointer = HANDLE;
  static pointer invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(pointer p) noexcept { ::FindClose(p); }
};

struct ModuleTraits {
  using pointer = HMODULE;
  static pointer invalid() noexcept { return nullptr; }
  static void close(pointer p) noexcept { ::FreeLibrary(p); }
};

// Memory the system allocated with LocalAlloc for us (CommandLineToArgvW).
template <class T>
struct LocalMemTraits {
  using pointer = T;
  static pointer invalid() noexcept { return nullptr; }
  static void close(pointer p) noexcept { ::LocalFree(p); }
};

using UniqueHandle = UniqueAny<KernelHandleTraits>;
using UniqueFile = UniqueAny<FileHandleTraits>;
using UniqueFind = UniqueAny<FindHandleTraits>;
using UniqueModule = UniqueAny<ModuleTraits>;
template <class T>
using UniqueLocal = UniqueAny<LocalMemTraits<T>>;

}  // namespace quorvex::win
