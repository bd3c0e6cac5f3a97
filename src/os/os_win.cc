// The Windows OS layer: Win32 calls only (no iostreams, no std::filesystem, no locale
// machinery: they would pull megabytes of runtime into a small downloaded program).
//
// A work folder is marked live by the file "quorvex-setup.lock" inside it, held open
// with delete access and no sharing at all for as long as the setup runs, and
// deleted when that handle closes (FILE_FLAG_DELETE_ON_CLOSE), however the process
// ends. While it is held nobody else can open or delete the file, and so nobody can
// remove the folder; a folder whose mark can be opened belongs to no running setup.
#include <windows.h>
// windows.h first: these need its types.
#include <ntsecapi.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/decimal.h"
#include "base/native.h"
#include "base/result.h"
#include "os/os.h"
#include "os/single_setup_win.h"
#include "os/win_command_line.h"
#include "os/win_handle.h"
#include "os/win_system.h"
#include "os/win_text.h"

// The embedded installer, placed in .rdata by the payload's assembly file
// (quorvex_embed_payload).
extern "C" const unsigned char quorvex_payload_start[];
extern "C" const unsigned char quorvex_payload_end[];

namespace quorvex {
namespace {

using win::function_cast;
using win::UniqueFile;
using win::UniqueFind;
using win::UniqueHandle;

OsError last_error() { return OsError{::GetLastError()}; }

// Attributes of `path` itself; a link or junction reports FILE_ATTRIBUTE_REPARSE_POINT
// and is not followed.
std::optional<DWORD> own_attributes(const std::wstring& path) {
  DWORD attrs = ::GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  return attrs;
}

// Attributes of whatever `path` finally names, following links and junctions.
// GetFileAttributesW would describe the link itself, so open the target (no access
// rights needed for that, and every sharing mode, so files in use still answer).
std::optional<DWORD> target_attributes(const std::wstring& path) {
  UniqueFile file(::CreateFileW(path.c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  return info.dwFileAttributes;
}

bool is_directory_following(const std::wstring& path) {
  auto attrs = target_attributes(path);
  return attrs && (*attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool is_drive_root(std::wstring_view path) {
  return path.size() == 3 && path[1] == L':' && is_path_separator(path[2]);
}

std::wstring without_trailing_separators(std::wstring path) {
  while (path.size() > 1 && is_path_separator(path.back()) && !is_drive_root(path)) {
    path.pop_back();
  }
  return path;
}

// The folder that contains `path`, or empty when there is none ("C:\x" -> "C:\").
std::wstring parent_path(const std::wstring& path) {
  std::size_t pos = path.find_last_of(L"\\/");
  if (pos == std::wstring::npos) return {};
  if (pos == 2 && path[1] == L':') return path.substr(0, 3);
  return without_trailing_separators(path.substr(0, pos));
}

// CreateDirectoryW for `path` and every missing parent; an existing folder (or a
// link to one: these are the user's own parents, not our private leaf) is fine.
Result<void> create_dir_all(const std::wstring& path) {
  if (::CreateDirectoryW(path.c_str(), nullptr)) return {};
  DWORD err = ::GetLastError();
  if (is_directory_following(path)) return {};  // exists, or a drive root refusing creation
  if (err != ERROR_PATH_NOT_FOUND) return OsError{err};
  std::wstring parent = parent_path(path);
  if (parent.empty() || parent.size() >= path.size()) return OsError{err};
  if (auto made = create_dir_all(parent); !made) return made;
  if (::CreateDirectoryW(path.c_str(), nullptr) || is_directory_following(path)) return {};
  return last_error();
}

// Creates the private leaf folder. An existing entry is accepted only as a real
// folder: a link or junction planted under our name is refused, a file is an error.
Result<void> create_leaf_dir(const std::wstring& path) {
  if (::CreateDirectoryW(path.c_str(), nullptr)) return {};
  DWORD err = ::GetLastError();
  if (err != ERROR_ALREADY_EXISTS) return OsError{err};
  auto attrs = own_attributes(path);
  if (!attrs) return last_error();
  if (*attrs & FILE_ATTRIBUTE_REPARSE_POINT) return OsError{OsError::kUnsafe};
  if (!(*attrs & FILE_ATTRIBUTE_DIRECTORY)) return OsError{ERROR_ALREADY_EXISTS};
  return {};
}

// Clears the read-only attribute of `path` itself (never of a link's target: the
// handle is opened on the reparse point), so that it can be deleted.
bool clear_read_only(const std::wstring& path, DWORD attrs) {
  UniqueFile file(::CreateFileW(
      path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return false;
  FILE_BASIC_INFO info{};  // zero times: left unchanged
  info.FileAttributes = attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return ::SetFileInformationByHandle(file.get(), FileBasicInfo, &info, sizeof info) != 0;
}

// Removes one entry that is not to be descended into: a file, or a link/junction
// (a directory link is removed with RemoveDirectoryW, which never touches its target).
Result<void> remove_entry(const std::wstring& path, DWORD attrs) {
  auto remove = [&] {
    return (attrs & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(path.c_str())
                                              : ::DeleteFileW(path.c_str());
  };
  if (remove()) return {};
  DWORD err = ::GetLastError();
  if (err == ERROR_ACCESS_DENIED && (attrs & FILE_ATTRIBUTE_READONLY) &&
      clear_read_only(path, attrs) && remove()) {
    return {};
  }
  return OsError{err};
}

// Calls visit(name, attributes) for every entry of `dir` but "." and "..", with the
// entry's own attributes (links not followed). A drive root has no "." entry:
// "nothing found" there means empty, not an error.
template <class Visit>
Result<void> for_each_entry(const std::wstring& dir, Visit visit) {
  WIN32_FIND_DATAW found{};
  UniqueFind find(::FindFirstFileExW(join_path(dir, L"*").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0));
  if (!find) {
    DWORD err = ::GetLastError();
    return err == ERROR_FILE_NOT_FOUND ? Result<void>{} : Result<void>{OsError{err}};
  }
  do {
    std::wstring_view name(found.cFileName);
    if (name != L"." && name != L"..") visit(name, found.dwFileAttributes);
  } while (::FindNextFileW(find.get(), &found));
  return {};
}

// How deep a tree removal goes below its top. A work folder holds the installer and a
// web view profile a dozen levels deep; anything much deeper is no folder of ours, and
// walking a tree by path costs time that grows with the square of its depth (minutes
// under Wine at a few thousand levels). What lies deeper stays, with the folders
// above it.
constexpr std::size_t kMaxTreeDepth = 256;

// One folder on the way down a tree being removed.
struct TreeLevel {
  std::wstring path;
  DWORD attrs = 0;
  std::vector<std::pair<std::wstring, DWORD>> entries;  // still to be removed
};

// Removes `path`, whose own attributes (links not followed) are `attrs`, and
// everything below it. Depth-first without recursion: the folders on the way down
// live in a heap vector, each listed in full (one find handle at a time) before
// anything below it is touched. Goes on after a failure so that as much as possible
// is gone; returns the first error.
Result<void> remove_tree_at(const std::wstring& path, DWORD attrs) {
  Result<void> first{};
  auto note = [&first](Result<void> result) {
    if (!result && first) first = result;
  };
  std::vector<TreeLevel> levels;
  auto visit = [&](std::wstring entry, DWORD entry_attrs) {
    bool real_dir =
        (entry_attrs & FILE_ATTRIBUTE_DIRECTORY) && !(entry_attrs & FILE_ATTRIBUTE_REPARSE_POINT);
    if (!real_dir) return note(remove_entry(entry, entry_attrs));
    if (levels.size() == kMaxTreeDepth) return note(OsError{ERROR_FILENAME_EXCED_RANGE});
    TreeLevel level{std::move(entry), entry_attrs, {}};
    note(for_each_entry(level.path, [&level](std::wstring_view name, DWORD name_attrs) {
      level.entries.emplace_back(name, name_attrs);
    }));
    levels.push_back(std::move(level));
  };
  visit(path, attrs);
  while (!levels.empty()) {
    TreeLevel& level = levels.back();
    if (level.entries.empty()) {
      note(remove_entry(level.path, level.attrs));
      levels.pop_back();
      continue;
    }
    auto [name, name_attrs] = std::move(level.entries.back());
    level.entries.pop_back();
    visit(join_path(level.path, name), name_attrs);
  }
  return first;
}

// Removes `path` and everything below it (Os::remove_tree).
Result<void> remove_tree_path(const std::wstring& path) {
  std::wstring top = without_trailing_separators(path);
  auto attrs = own_attributes(top);
  if (!attrs) {
    DWORD err = ::GetLastError();
    bool missing = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
    return OsError{missing ? OsError::kNotFound : err};
  }
  // A plain file is not a tree: refuse rather than delete something that only
  // happens to carry the name.
  if (!(*attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    return OsError{ERROR_DIRECTORY};
  }
  return remove_tree_at(top, *attrs);
}

constexpr wchar_t kLiveMarkName[] = L"quorvex-setup.lock";

// Opens or creates this setup's live mark in the folder `dir`. A link planted under the
// mark's name is opened itself, never its target: delete-on-close would delete that.
UniqueFile open_own_live_mark(const std::wstring& dir) {
  return UniqueFile(::CreateFileW(
      join_path(dir, kLiveMarkName).c_str(), DELETE, /*dwShareMode=*/0, nullptr, OPEN_ALWAYS,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// Holds the existing mark in another setup's folder `dir` against every other opener,
// which fails only while its setup holds it. Whatever stands under the mark's name (a
// file, a folder, a link), nothing is deleted through this handle: what it names goes
// with the tree removal, which never follows a link.
UniqueFile hold_stale_live_mark(const std::wstring& dir) {
  return UniqueFile(::CreateFileW(join_path(dir, kLiveMarkName).c_str(), DELETE,
                                  /*dwShareMode=*/0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr));
}

// What a failure to open the live mark means. Held by another process: a sharing
// violation, or access denied while the file waits for its last handle to close.
OsError live_mark_error(DWORD err) {
  if (err == ERROR_SHARING_VIOLATION || err == ERROR_ACCESS_DENIED) return OsError{OsError::kBusy};
  if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) {
    return OsError{OsError::kNotFound};
  }
  return OsError{err};
}

class WinWorkDirClaim final : public WorkDirClaim {
 public:
  // `mark`: the open live mark; invalid when the folder has none (a link, or a folder
  // whose setup has ended).
  WinWorkDirClaim(std::wstring path, UniqueFile mark)
      : path_(std::move(path)), mark_(std::move(mark)) {}

  Result<void> remove() override {
    // Everything but the mark goes while the mark still keeps other setups out; then
    // the mark (our own goes as its handle closes) and the folder, empty by now.
    if (mark_) (void)remove_tree_path(path_);
    mark_.reset();
    return remove_tree_path(path_);
  }

 private:
  std::wstring path_;
  UniqueFile mark_;
};

std::unique_ptr<WorkDirClaim> make_claim(std::wstring path, UniqueFile mark) {
  return std::make_unique<WinWorkDirClaim>(std::move(path), std::move(mark));
}

// A program that was written a moment ago cannot always be started at once: a virus
// scanner may still hold the new file (ERROR_SHARING_VIOLATION), and Wine fails
// CreateProcessW with ERROR_INTERNAL_ERROR when the new process dies while it starts
// (seen about once in 5,000 starts on Wine 8). Both pass; anything else is final.
constexpr int kSpawnAttempts = 3;
constexpr DWORD kSpawnRetryPauseMs = 100;

bool is_passing_spawn_failure(DWORD err) {
  return err == ERROR_SHARING_VIOLATION || err == ERROR_INTERNAL_ERROR;
}

class WinChildProcess final : public ChildProcess {
 public:
  explicit WinChildProcess(UniqueHandle process) : process_(std::move(process)) {}

  WaitResult wait(std::uint32_t timeout_ms) override { return wait_for(timeout_ms); }
  WaitResult wait_forever() override { return wait_for(INFINITE); }

  Result<std::uint32_t> exit_code() override {
    DWORD code = 0;
    if (!::GetExitCodeProcess(process_.get(), &code)) return last_error();
    return std::uint32_t{code};
  }

  std::uint32_t id() const override { return ::GetProcessId(process_.get()); }

 private:
  WaitResult wait_for(DWORD timeout_ms) {
    switch (::WaitForSingleObject(process_.get(), timeout_ms)) {
      case WAIT_OBJECT_0:
        return WaitResult::Exited;
      case WAIT_TIMEOUT:
        return WaitResult::TimedOut;
      default:
        return WaitResult::Failed;
    }
  }

  UniqueHandle process_;
};

class WinWritableFile final : public WritableFile {
 public:
  explicit WinWritableFile(UniqueFile file) : file_(std::move(file)) {}

  Result<std::size_t> write_some(std::span<const std::byte> bytes) override {
    // WriteFile takes a DWORD count; larger buffers go in several calls.
    constexpr std::size_t kMaxChunk = 1u << 30;
    DWORD chunk = static_cast<DWORD>(bytes.size() < kMaxChunk ? bytes.size() : kMaxChunk);
    DWORD written = 0;
    if (!::WriteFile(file_.get(), bytes.data(), chunk, &written, nullptr)) return last_error();
    return std::size_t{written};
  }

 private:
  UniqueFile file_;
};

DWORD WINAPI run_body(LPVOID param) {
  (*static_cast<std::function<void()>*>(param))();
  return 0;
}

DWORD WINAPI thread_entry(LPVOID param) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(param));
  (*body)();
  return 0;
}

// The raw value of an environment variable, or nullopt when it is not set (an empty
// value is set).
std::optional<std::wstring> environment_value(const wchar_t* name) {
  ::SetLastError(ERROR_SUCCESS);
  DWORD needed = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (needed == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::wstring{};
  }
  std::wstring value;
  for (;;) {
    value.resize(needed);
    DWORD got = ::GetEnvironmentVariableW(name, value.data(), needed);
    if (got == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring{};
    }
    if (got < needed) {  // success: `got` excludes the terminator
      value.resize(got);
      return value;
    }
    needed = got;  // grew in between: `got` is the new size with terminator
  }
}

// Whether `path` names one place whatever the current folder and drive are: a drive
// letter with its root (C:\x), or a UNC or device path (\\server\share, \\?\C:\x).
// Not: x, \x (the current drive's root), C:x (drive C's current folder).
bool is_absolute_path(std::wstring_view path) {
  if (path.size() >= 3 && path[1] == L':' && is_path_separator(path[2])) {
    const wchar_t drive = path[0];
    return (drive >= L'A' && drive <= L'Z') || (drive >= L'a' && drive <= L'z');
  }
  return path.size() >= 2 && is_path_separator(path[0]) && is_path_separator(path[1]);
}

// The user's Local AppData known folder (FOLDERID_LocalAppData), where the installer
// puts the application whatever LOCALAPPDATA says; nullopt when the system cannot tell.
// shell32 is loaded from System32 here rather than imported: importing it would load
// user32 and gdi32 into every start (see command_line_arguments).
std::optional<std::wstring> local_app_data_known_folder() {
  // {F1B32785-6FBA-4FCF-9D55-7B8E7F157091}
  static constexpr GUID kLocalAppData = {
      0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};
  using KnownFolderFn = HRESULT(WINAPI*)(const GUID&, DWORD, HANDLE, PWSTR*);
  using FreeFn = void(WINAPI*)(void*);
  win::UniqueModule shell(::LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  win::UniqueModule ole(::LoadLibraryExW(L"ole32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  FARPROC known = shell ? ::GetProcAddress(shell.get(), "SHGetKnownFolderPath") : nullptr;
  FARPROC free = ole ? ::GetProcAddress(ole.get(), "CoTaskMemFree") : nullptr;
  if (known == nullptr || free == nullptr) return std::nullopt;
  PWSTR path = nullptr;
  const HRESULT hr = function_cast<KnownFolderFn>(known)(kLocalAppData, 0, nullptr, &path);
  std::optional<std::wstring> out;
  if (SUCCEEDED(hr) && path != nullptr && is_absolute_path(path)) out.emplace(path);
  // Freed also on failure: the function may hand out a buffer either way.
  function_cast<FreeFn>(free)(path);
  return out;
}

// The temporary folder by GetTempPathW's documented rule: the first of TMP, TEMP and
// USERPROFILE that is set, else the Windows folder; as a full path ending in a
// backslash. Each length is asked of the system, so no path is too long for it.
Result<std::wstring> long_temp_dir() {
  std::wstring dir;
  for (const wchar_t* name : {L"TMP", L"TEMP", L"USERPROFILE"}) {
    if (std::optional<std::wstring> value = environment_value(name); value && !value->empty()) {
      dir = std::move(*value);
      break;
    }
  }
  if (dir.empty()) {
    dir.resize(::GetWindowsDirectoryW(nullptr, 0));
    DWORD got = ::GetWindowsDirectoryW(dir.data(), static_cast<DWORD>(dir.size()));
    if (got == 0 || got >= dir.size()) return last_error();
    dir.resize(got);
  }
  std::wstring full(::GetFullPathNameW(dir.c_str(), 0, nullptr, nullptr), L'\0');
  DWORD got =
      ::GetFullPathNameW(dir.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (got == 0 || got >= full.size()) return last_error();
  full.resize(got);
  if (!is_path_separator(full.back())) full.push_back(L'\\');
  return full;
}

// The environment the setup was started with, taken before wWinMain runs; children
// are given this one. The window mode sets a variable for the web view runtime alone
// (its default background colour), which would otherwise reach the installer and the
// application started while it is set. Kept for the whole process; null when the
// system could not copy it (children then inherit the current one).
const LPWCH g_start_environment = ::GetEnvironmentStringsW();

class WinOs final : public Os {
 public:
  std::uint32_t process_id() override { return ::GetCurrentProcessId(); }

  std::span<const std::byte> payload() override {
    // Read-only data of the mapped image, valid for the whole process, and written to
    // disk straight from there.
    const auto* begin = reinterpret_cast<const std::byte*>(quorvex_payload_start);
    const auto* end = reinterpret_cast<const std::byte*>(quorvex_payload_end);
    return {begin, static_cast<std::size_t>(end - begin)};
  }

  Result<NativeString> temp_dir() override {
    // GetTempPath2W gives SYSTEM processes a private folder; Wine and Windows before
    // 10 build 20348 lack it, so look it up instead of importing it.
    using TempPathFn = DWORD(WINAPI*)(DWORD, LPWSTR);
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    FARPROC proc = kernel ? ::GetProcAddress(kernel, "GetTempPath2W") : nullptr;
    const TempPathFn temp_path = proc ? function_cast<TempPathFn>(proc) : &::GetTempPathW;
    std::wstring path(MAX_PATH + 1, L'\0');
    for (;;) {
      // Cleared first: a failure may come without an error of its own (Wine, for a TMP
      // of blanks), and the failed lookup above left "procedure not found".
      ::SetLastError(ERROR_SUCCESS);
      DWORD got = temp_path(static_cast<DWORD>(path.size()), path.data());
      if (got == 0) {
        // Some systems (Wine among them) refuse a folder longer than MAX_PATH
        // whatever the buffer: then the documented rule, asking each length.
        DWORD err = ::GetLastError();
        if (err == ERROR_FILENAME_EXCED_RANGE) return long_temp_dir();
        return OsError{err != ERROR_SUCCESS ? err : static_cast<DWORD>(ERROR_BAD_PATHNAME)};
      }
      if (got < path.size()) {
        path.resize(got);
        return path;
      }
      path.resize(got + 1);
    }
  }

  std::optional<NativeString> app_data_dir() override {
    std::optional<std::wstring> value = environment_value(L"LOCALAPPDATA");
    if (!value || is_absolute_path(*value)) return value;
    // Set, but empty or relative: taken as it stands it would be looked up from the
    // current folder, usually the one the setup was downloaded to, where anyone could
    // have put a program of that name. The installer used the known folder.
    return local_app_data_known_folder();
  }

  std::optional<NativeString> install_location_record() override {
    std::wstring value =
        win::read_registry_string(HKEY_CURRENT_USER, L"Software\\Quorvex\\Quorvex", nullptr);
    // The installer records a full path; anything else would be looked up from the
    // current folder.
    if (!is_absolute_path(value)) return std::nullopt;
    return value;
  }

  Result<void> create_work_dir(const NativeString& path) override {
    std::wstring leaf = without_trailing_separators(path);
    auto made = create_leaf_dir(leaf);
    if (made || made.error().code != ERROR_PATH_NOT_FOUND) return made;
    std::wstring parent = parent_path(leaf);
    if (parent.empty()) return made;
    if (auto parents = create_dir_all(parent); !parents) return parents;
    return create_leaf_dir(leaf);
  }

  Result<std::unique_ptr<WorkDirClaim>> try_claim_work_dir(const NativeString& path) override {
    if (auto made = create_work_dir(path); !made) return made.error();
    std::wstring dir = without_trailing_separators(path);
    UniqueFile mark = open_own_live_mark(dir);
    if (!mark) return live_mark_error(::GetLastError());
    return make_claim(std::move(dir), std::move(mark));
  }

  Result<std::unique_ptr<WorkDirClaim>> try_claim_stale_work_dir(
      const NativeString& path) override {
    std::wstring dir = without_trailing_separators(path);
    auto attrs = own_attributes(dir);
    if (!attrs) return live_mark_error(::GetLastError());
    // A link or junction is no work folder: nothing to hold, and only the link goes.
    if (*attrs & FILE_ATTRIBUTE_REPARSE_POINT) return make_claim(std::move(dir), UniqueFile());
    UniqueFile mark = hold_stale_live_mark(dir);
    // No mark at all: the setup that made the folder has ended, and its mark with it.
    if (!mark && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
      return live_mark_error(::GetLastError());
    }
    return make_claim(std::move(dir), std::move(mark));
  }

  Result<std::unique_ptr<WritableFile>> create_file(const NativeString& path) override {
    UniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return last_error();
    return std::unique_ptr<WritableFile>(std::make_unique<WinWritableFile>(std::move(file)));
  }

  Result<void> delete_file(const NativeString& path) override {
    if (!::DeleteFileW(path.c_str())) return last_error();
    return {};
  }

  Result<void> remove_tree(const NativeString& path) override { return remove_tree_path(path); }

  Result<std::vector<DirEntry>> list_dir(const NativeString& path) override {
    std::vector<DirEntry> entries;
    Result<void> listed = for_each_entry(path, [&](std::wstring_view name, DWORD attrs) {
      constexpr DWORD kNotPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
      entries.push_back(DirEntry{NativeString(name), (attrs & kNotPlain) == 0});
    });
    if (!listed) return listed.error();
    return entries;
  }

  bool is_regular_file(const NativeString& path) override {
    auto attrs = target_attributes(path);
    return attrs && (*attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }

  // The temporary folder is the user's own: no ownership test on Windows.
  bool is_own_directory(const NativeString& path) override { return is_directory_following(path); }

  Result<std::unique_ptr<ChildProcess>> spawn(const NativeString& program,
                                              std::span<const NativeStringView> args) override {
    // The explicit application name means the system never searches for the program;
    // the command line is only what the child sees as its arguments.
    std::wstring command_line;
    command_line.reserve(program.size() + 8);
    command_line.push_back(L'"');
    command_line.append(program);
    command_line.push_back(L'"');
    for (NativeStringView arg : args) {
      command_line.push_back(L' ');
      command_line.append(arg);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    for (int attempt = 1;; ++attempt) {
      if (::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr,
                           /*bInheritHandles=*/FALSE, CREATE_UNICODE_ENVIRONMENT,
                           g_start_environment, nullptr, &startup, &info)) {
        break;
      }
      const DWORD err = ::GetLastError();
      if (attempt == kSpawnAttempts || !is_passing_spawn_failure(err)) return OsError{err};
      ::Sleep(kSpawnRetryPauseMs);
    }
    UniqueHandle thread(info.hThread);  // not needed: closed right here
    return std::unique_ptr<ChildProcess>(
        std::make_unique<WinChildProcess>(UniqueHandle(info.hProcess)));
  }

  Result<void> start_thread(std::function<void()> body, std::size_t stack_size) override {
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    DWORD id = 0;
    UniqueHandle thread(::CreateThread(nullptr, stack_size, &thread_entry, owned.get(),
                                       stack_size ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, &id));
    if (!thread) return last_error();
    owned.release();  // the thread owns it now
    return {};        // closing our handle detaches the thread
  }

  Result<void> run_on_thread(std::function<void()> body, std::size_t stack_size) override {
    // The caller waits, so the body can stay on the caller's stack frame.
    DWORD id = 0;
    UniqueHandle thread(::CreateThread(nullptr, stack_size, &run_body, &body,
                                       stack_size ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, &id));
    if (!thread) return last_error();
    ::WaitForSingleObject(thread.get(), INFINITE);
    return {};
  }

  void sleep_ms(std::uint32_t ms) override { ::Sleep(ms); }

  Result<void> random_bytes(std::span<std::byte> out) override {
    // RtlGenRandom lives in advapi32, a KnownDLL: unlike bcrypt.dll it can never be
    // loaded from the folder the setup was downloaded to.
    while (!out.empty()) {
      ULONG chunk = static_cast<ULONG>(out.size() < 0x10000000u ? out.size() : 0x10000000u);
      if (!::RtlGenRandom(out.data(), chunk)) return OsError{ERROR_GEN_FAILURE};
      out = out.subspan(chunk);
    }
    return {};
  }

  std::string describe(OsError error) override {
    if (std::string_view own = own_error_text(error); !own.empty()) return std::string(own);
    wchar_t buffer[512];
    DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, error.code, 0, buffer, 512, nullptr);
    // The system's texts end with ".\r\n"; the caller adds its own punctuation.
    while (length > 0 && (buffer[length - 1] == L'\n' || buffer[length - 1] == L'\r' ||
                          buffer[length - 1] == L'.' || buffer[length - 1] == L' ')) {
      --length;
    }
    std::string text = length > 0 ? win::to_utf8({buffer, length}) : "unknown error";
    text.append(" (os error ");
    append_decimal(text, error.code);
    text.push_back(')');
    return text;
  }

  std::string path_text(NativeStringView path) override { return win::to_utf8(path); }

  std::optional<NativeString> fallback_temp_dir() override {
    // Asked at every start, for the stale clean-up too: the variable, which Windows
    // sets from the known folder, spares loading shell32 (and user32 with it) into
    // the direct modes; only where it is no full path is the known folder asked.
    std::optional<std::wstring> local = environment_value(L"LOCALAPPDATA");
    if (!local || !is_absolute_path(*local)) local = local_app_data_known_folder();
    if (local) *local = join_path(*local, L"Temp");
    return local;
  }

  Result<std::unique_ptr<SingleSetupClaim>> try_claim_single_setup() override {
    return win::claim_single_setup();
  }

  Result<ShownSetup> show_running_setup(std::uint32_t timeout_ms) override {
    return win::show_running_setup(timeout_ms);
  }

  std::uint64_t monotonic_ms() override { return ::GetTickCount64(); }

  CivilTime local_time() override {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    return {now.wYear,
            static_cast<std::uint8_t>(now.wMonth),
            static_cast<std::uint8_t>(now.wDay),
            static_cast<std::uint8_t>(now.wHour),
            static_cast<std::uint8_t>(now.wMinute),
            static_cast<std::uint8_t>(now.wSecond)};
  }

  const NativeString* run_log_dir(const NativeString* temp_dir) override { return temp_dir; }

  Result<std::unique_ptr<WritableFile>> create_private_file(const NativeString& dir,
                                                            NativeStringView name) override {
    // Open to the user alone: one ACE for the user's SID, none handed down from the
    // folder (a protected DACL).
    win::ProcessUser user;
    alignas(ACL) std::byte acl[sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE];
    if (!win::user_of(::GetCurrentProcess(), user) ||
        !::InitializeAcl(reinterpret_cast<ACL*>(acl), sizeof acl, ACL_REVISION) ||
        !::AddAccessAllowedAce(reinterpret_cast<ACL*>(acl), ACL_REVISION, FILE_ALL_ACCESS,
                               user.sid())) {
      return last_error();
    }
    SECURITY_DESCRIPTOR descriptor{SECURITY_DESCRIPTOR_REVISION,
                                   0,
                                   SE_DACL_PRESENT | SE_DACL_PROTECTED,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   reinterpret_cast<ACL*>(acl)};
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
    // CREATE_NEW: whatever stands under the name, a link included, makes it fail.
    UniqueFile file(::CreateFileW(join_path(dir, name).c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return last_error();
    return std::unique_ptr<WritableFile>(std::make_unique<WinWritableFile>(std::move(file)));
  }

  void write_error(std::string_view message) override {
    HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    if (err != nullptr && err != INVALID_HANDLE_VALUE) {
      std::string line(message);
      line.push_back('\n');
      DWORD written = 0;
      ::WriteFile(err, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
  }

  [[noreturn]] void end_fatally(std::string_view message) override {
    write_error(message);
    // Fail-fast skips every handler (and the exit clean-up) and ends the process at
    // once. TerminateProcess is only there in case a system ignores the request.
    ::RaiseFailFastException(nullptr, nullptr, 0);
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(STATUS_STACK_BUFFER_OVERRUN));
    for (;;) ::Sleep(INFINITE);
  }
};

// Constant-initialised: no lock-guarded first use (which would bring the C++
// runtime's thread machinery into the program).
constinit WinOs g_os;

}  // namespace

std::vector<NativeString> win::command_line_arguments() {
  std::vector<NativeString> out;
  // The C runtime has already split the command line for wWinMain; taking its copy
  // avoids loading shell32 (and with it user32 and gdi32) just for
  // CommandLineToArgvW, which costs tens of milliseconds under Wine.
  if (__wargv != nullptr) {
    out.reserve(static_cast<std::size_t>(__argc));
    for (int i = 0; i < __argc; ++i) out.emplace_back(__wargv[i]);
    return out;
  }
  // Fallback: shell32 loaded from System32 here rather than imported. Importing it
  // would load it with user32 before wWinMain runs, and Wine's user32 imports
  // version.dll, which the loader would then take from the setup's own folder.
  using ArgvFn = LPWSTR*(WINAPI*)(LPCWSTR, int*);
  win::UniqueModule shell(::LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  FARPROC proc = shell ? ::GetProcAddress(shell.get(), "CommandLineToArgvW") : nullptr;
  if (!proc) return out;
  int count = 0;
  win::UniqueLocal<LPWSTR*> argv(function_cast<ArgvFn>(proc)(::GetCommandLineW(), &count));
  if (!argv) return out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) out.emplace_back(argv.get()[i]);
  return out;
}

Os& native_os() { return g_os; }

}  // namespace quorvex
