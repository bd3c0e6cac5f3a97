// The resolved access list as generated at build time by tools/gen_acl.py from the
// capability and permission files in capabilities/. Read-only for the whole run.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quorvex {

enum class GrantContext : std::uint8_t { Local, Remote };

// One way a command may be reached: from a window whose label matches one of
// `windows`, or a web view whose label matches one of `webviews` (glob patterns with
// "*" and "?"), on a page of the given context. No command carries a scope.
struct AclGrant {
  std::span<const std::string_view> windows;
  std::span<const std::string_view> webviews;
  GrantContext context = GrantContext::Local;
};

struct AclRow {
  std::string_view command;
  std::span<const AclGrant> grants;
};

struct AclTables {
  std::span<const AclRow> allowed;  // sorted by command name
  std::span<const AclRow> denied;   // sorted by command name
  // The commands the program declares permissions for, sorted.
  std::span<const std::string_view> own_commands;
  // Set when the program declares its own command permissions: its own commands are
  // then checked like every other; when clear they bypass the list.
  bool own_commands_checked = false;
};

// The tables of this build.
const AclTables& acl_tables();

// Checks `command` against explicit tables (acl_allows uses acl_tables()).
bool acl_allows_in(const AclTables& tables, std::string_view command, std::string_view window_label,
                   std::string_view webview_label, bool local);

// Glob match of a whole label: "*" any run of bytes, "?" any one byte.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace quorvex
