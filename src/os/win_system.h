// Small Win32 helpers shared by the Windows OS layer and the Windows shell.
#pragma once

#include <windows.h>

#include <string>

namespace quorvex::win {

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
