// Small Win32 helpers shared by the Windows OS layer and the Windows shell.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

#include "os/win_handle.h"

namespace quorvex::win {

// The user of a process's token: a TOKEN_USER with room for any SID.
struct ProcessUser {
  alignas(TOKEN_USER) std::byte buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  PSID sid() const { return reinterpret_cast<const TOKEN_USER*>(buffer)->User.Sid; }
};

// Reads the user of `process` (a handle with PROCESS_QUERY_LIMITED_INFORMATION) into
// `out`. False, with GetLastError set, when its token cannot be read.
inline bool user_of(HANDLE process, ProcessUser& out) {
  UniqueHandle token;
  if (!::OpenProcessToken(process, TOKEN_QUERY, token.put())) return false;
  DWORD size = 0;
  return ::GetTokenInformation(token.get(), TokenUser, out.buffer, sizeof out.buffer, &size) != 0;
}

// A GetProcAddress result as its real type. Going through void(*)() keeps
// -Wcast-function-type quiet: that is the documented "any function" type.
template <class Fn>
Fn function_cast(FARPROC proc) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
}

// The REG_SZ value `name` (null: the key's default value) of `key` below `root`,
// without its terminator. Empty when the key or value is missing, is no string, is
// empty or cannot be read.
inline std::wstring read_registry_string(HKEY root, const wchar_t* key, const wchar_t* name) {
  DWORD bytes = 0;
  LSTATUS status = ::RegGetValueW(root, key, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes);
  std::wstring value;
  // The value may grow between the two calls: ask again with the new size.
  while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
    value.resize(bytes / sizeof(wchar_t) + 1);
    bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    status = ::RegGetValueW(root, key, name, RRF_RT_REG_SZ, nullptr, value.data(), &bytes);
    if (status == ERROR_SUCCESS) {
      value.resize(bytes / sizeof(wchar_t));
      while (!value.empty() && value.back() == L'\0') value.pop_back();
      return value;
    }
  }
  return {};
}

}  // namespace quorvex::win
