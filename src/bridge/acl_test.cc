/*
 * Tests the access list: the generated tables of this build, decisions for the real setup commands
 * through acl_allows, hand-built tables for deny precedence, the own-command flag and web view
 * grants, the refusal text, and the glob matcher.
 */
#include "bridge/acl.h"

#include <gtest/gtest.h>

#include "bridge/acl_tables.h"

namespace quorvex {
namespace {

TEST(AclTablesTest, TheSetupCapabilityResolvesToFourLocalGrantsForMain) {
  const AclTables& t = acl_tables();
  // The build declares its own command permissions, so no command bypasses the list.
  EXPECT_TRUE(t.own_commands_checked);
  EXPECT_TRUE(t.denied.empty());
  // Listed in sorted order, matching the sort by command name that the allowed rows must keep.
  const std::string_view names[] = {"setup_close", "setup_retry", "setup_state", "window_minimize"};
  ASSERT_EQ(t.allowed.size(), std::size(names));
  for (std::size_t i = 0; i < t.allowed.size(); ++i) {
    EXPECT_EQ(t.allowed[i].command, names[i]);
    ASSERT_EQ(t.allowed[i].grants.size(), 1u);
    const AclGrant& g = t.allowed[i].grants[0];
    ASSERT_EQ(g.windows.size(), 1u);
    EXPECT_EQ(g.windows[0], "main");
    EXPECT_TRUE(g.webviews.empty());
    EXPECT_EQ(g.context, GrantContext::Local);
  }
}

TEST(AclTest, OnlyTheOwnCommandsFromMainOnTheOwnOriginPass) {
  struct Case {
    std::string_view command;
    std::string_view window;
    bool local;
    bool allowed;
  };
  const Case cases[] = {
      {"setup_state", "main", true, true},
      {"setup_retry", "main", true, true},
      {"setup_close", "main", true, true},
      {"window_minimize", "main", true, true},
      {"setup_state", "main", false, false},  // remote page
      {"setup_state", "other", true, false},
      {"setup_state", "main2", true, false},
      {"setup_state", "Main", true, false},
      {"setup_state", "", true, false},
      {"Setup_state", "main", true, false},
      {"setup_state ", "main", true, false},
      {"plugin:window|minimize", "main", true, false},
      {"launch_app", "main", true, false},
      {"", "main", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " from " + std::string(c.window));
    // The window label doubles as the web view label, so a case passes if either kind of pattern
    // would match; the cases show that matching is exact, case-sensitive and sensitive to white
    // space.
    EXPECT_EQ(acl_allows(c.command, {c.window, c.window, c.local}), c.allowed);
  }
}

TEST(AclTest, RefusalNamesTheCommandAsSent) {
  EXPECT_EQ(acl_refusal("plugin:window|minimize"),
            "Command plugin:window|minimize not allowed by ACL");
}

TEST(AclTest, DenyWinsAndTheFlagDecidesWhetherOwnCommandsAreChecked) {
  constexpr std::string_view kAll[] = {"*"};
  constexpr std::string_view kMain[] = {"main"};
  const AclGrant allow[] = {{kAll, {}, GrantContext::Local}};
  const AclGrant deny[] = {{kMain, {}, GrantContext::Local}};
  const AclRow allowed[] = {{"a", allow}, {"b", allow}};
  const AclRow denied[] = {{"b", deny}};
  constexpr std::string_view kOwn[] = {"a", "b", "c"};
  // With the flag set, all three own commands are checked: "b" is denied only from "main", so
  // "other" still reaches its allowed "*" grant, and "c" has no allowed row and is refused.
  AclTables t{allowed, denied, kOwn, true};
  EXPECT_TRUE(acl_allows_in(t, "a", "any", "", true));
  EXPECT_FALSE(acl_allows_in(t, "b", "main", "", true));
  EXPECT_TRUE(acl_allows_in(t, "b", "other", "", true));
  EXPECT_FALSE(acl_allows_in(t, "c", "main", "", true));
  // With the flag cleared, own command "c" passes even from a remote page, because the bypass runs
  // before any row or context check; "d" is not an own command and still has no row.
  t.own_commands_checked = false;
  EXPECT_TRUE(acl_allows_in(t, "c", "main", "", false));
  EXPECT_FALSE(acl_allows_in(t, "d", "main", "", true));
}

TEST(AclTest, WebviewPatternsGrantOnTheirOwn) {
  constexpr std::string_view kView[] = {"view-?"};
  const AclGrant grant[] = {{{}, kView, GrantContext::Local}};
  const AclRow allowed[] = {{"a", grant}};
  // The grant has only web view patterns, so the window label never matches; "view-?" takes
  // exactly one byte after the dash.
  const AclTables t{allowed, {}, {}, true};
  EXPECT_TRUE(acl_allows_in(t, "a", "x", "view-1", true));
  EXPECT_FALSE(acl_allows_in(t, "a", "view-1", "view-12", true));
}

TEST(GlobMatchTest, StarAndQuestionMarkOverWholeLabels) {
  struct Case {
    std::string_view pattern, text;
    bool match;
  };
  // Edge cases: "*" matches empty text, "?" never does, "**" acts like one star, and an empty
  // pattern matches only empty text.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "mai", false},
      {"*", "", true},
      {"*", "anything", true},
      {"m*n", "main", true},
      {"m*n", "mainx", false},
      {"m?in", "main", true},
      {"?", "", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"**", "x", true},
      {"", "", true},
      {"", "x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern;
}

}  // namespace
}  // namespace quorvex
