/*
 * Decides whether a bridge call may reach a command, using build-time tables of allowed and denied
 * rows keyed by command name. Each table is searched by command, and the row's grants are checked
 * against the caller's window label, web view label and page context with glob_match; a deny match
 * refuses before the allowed table is consulted.
 */
#include "bridge/acl.h"

#include <algorithm>

#include "bridge/acl_tables.h"

namespace quorvex {
namespace {

const AclRow* find_row(std::span<const AclRow> rows, std::string_view command) {
  // Rows must be sorted by command: lower_bound lands on the first row not less than the name, and
  // that row is a hit only when it is equal.
  const auto it =
      std::lower_bound(rows.begin(), rows.end(), command,
                       [](const AclRow& row, std::string_view c) { return row.command < c; });
  return it != rows.end() && it->command == command ? &*it : nullptr;
}

bool any_match(std::span<const std::string_view> patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](std::string_view p) { return glob_match(p, label); });
}

bool row_matches(const AclRow* row, std::string_view window_label, std::string_view webview_label,
                 bool local) {
  if (row == nullptr) return false;
  const GrantContext context = local ? GrantContext::Local : GrantContext::Remote;
  // A grant counts only for the page context it names; either a window pattern or a web view
  // pattern matching is enough.
  return std::any_of(row->grants.begin(), row->grants.end(), [&](const AclGrant& grant) {
    return grant.context == context &&
           (any_match(grant.windows, window_label) || any_match(grant.webviews, webview_label));
  });
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point: linear in practice, never recursive.
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      // After a mismatch past a star, the star absorbs one more byte and the rest of the pattern
      // is retried. For "m*n" against "mainx", the final 'x' sends p back to 2 with t at the end,
      // so p stops short of the pattern size and the match fails.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool acl_allows_in(const AclTables& tables, std::string_view command, std::string_view window_label,
                   std::string_view webview_label, bool local) {
  // With the flag clear, an own command is allowed outright, before the deny table or the page
  // context is looked at.
  if (!tables.own_commands_checked &&
      std::binary_search(tables.own_commands.begin(), tables.own_commands.end(), command)) {
    return true;
  }
  if (row_matches(find_row(tables.denied, command), window_label, webview_label, local)) {
    return false;
  }
  return row_matches(find_row(tables.allowed, command), window_label, webview_label, local);
}

bool acl_allows(std::string_view command, const CallOrigin& origin) {
  return acl_allows_in(acl_tables(), command, origin.window_label, origin.webview_label,
                       origin.local);
}

std::string acl_refusal(std::string_view command) {
  std::string text = "Command ";
  text.append(command);
  text.append(" not allowed by ACL");
  return text;
}

}  // namespace quorvex
