// Is a WebView2 runtime installed? Microsoft's documented detection: the runtime's
// EdgeUpdate client key carries its version as the value "pv". A per-machine install
// registers it under HKLM (below WOW6432Node on 64-bit Windows, as the updater is a
// 32-bit program), a per-user install (the default without elevation) under HKCU.
// A missing or empty value, or "0.0.0.0" (what an uninstall leaves behind), means no
// runtime.
#include <windows.h>

#include <string>
#include <string_view>

#include "shell/shell.h"

namespace quorvex {
namespace {

constexpr std::wstring_view kClientKey = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

struct RuntimeKey {
  HKEY root;
  const wchar_t* clients;
};

const RuntimeKey kRuntimeKeys[] = {
    {HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\"},
    {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\"},
    {HKEY_CURRENT_USER, L"Software\\Microsoft\\EdgeUpdate\\Clients\\"},
};

// The "pv" string of one client key; empty when the key or value is missing, is not
// a string, or cannot be read.
std::wstring read_version(const RuntimeKey& where) {
  std::wstring key(where.clients);
  key.append(kClientKey);
  wchar_t buffer[64] = {};  // a version is "a.b.c.d"; anything longer is no version
  DWORD bytes = sizeof buffer;
  LSTATUS status =
      ::RegGetValueW(where.root, key.c_str(), L"pv", RRF_RT_REG_SZ, nullptr, buffer, &bytes);
  if (status != ERROR_SUCCESS) return {};
  return std::wstring(buffer);
}

}  // namespace

bool web_runtime_available(Os&) {
  for (const RuntimeKey& where : kRuntimeKeys) {
    std::wstring version = read_version(where);
    if (!version.empty() && version != L"0.0.0.0") return true;
  }
  return false;
}

}  // namespace quorvex
