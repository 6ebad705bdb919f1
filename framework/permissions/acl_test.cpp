/*
 * Runs the command check over one small set of tables and a helper that fills in a call. The cases
 * cover the refusal text, pages of another origin, label patterns and the joining of scopes.
 */
#include "framework/permissions/acl.hpp"

#include <gtest/gtest.h>

using namespace fw;
using namespace fw::acl;

namespace {

// The opener command has two grants for "main", of which only the first carries a scope id, so
// joining and the case without a scope are both exercised.
PermissionTables small_tables() {
  PermissionTables t;
  t.allowed_commands["plugin:opener|open_url"] = {
      CommandGrant{{"main"}, {}, 1},
      CommandGrant{{"main"}, {}, std::nullopt},
      CommandGrant{{"about"}, {}, std::nullopt},
  };
  t.allowed_commands["plugin:window|maximize"] = {CommandGrant{{"main"}, {}, std::nullopt}};
  t.allowed_commands["plugin:window|title"] = {CommandGrant{{"tool-*"}, {}, std::nullopt}};
  t.command_scopes[1] = {{Json{{"url", "sms:*"}}}, {Json{{"url", "sms:0*"}}}};
  t.global_scopes["opener"] = {{Json{{"url", "https://*"}}}, {}};
  return t;
}

CommandCheck call(std::string key, std::string window, bool local = true) {
  CommandCheck c;
  c.key = key;
  // The prefix "plugin:" is 7 characters long. In "plugin:opener|open_url" the bar is at index 13,
  // so 13 - 7 = 6 characters from index 7 give "opener". The key must hold a bar.
  c.plugin = key.substr(7, key.find('|') - 7);
  c.window = window;
  c.webview = window;
  c.origin = local ? "app://localhost" : "https://elsewhere.example";
  c.local = local;
  return c;
}

TEST(Acl, RefusesWithTheKeyInTheText) {
  auto t = small_tables();
  auto r = check(t, call("plugin:window|maximize", "about"));
  EXPECT_FALSE(r.allowed);
  EXPECT_EQ(r.refusal, "Command plugin:window|maximize not allowed by ACL");
  // A key with no table entry gets the same wording as a key whose grants don't match.
  EXPECT_EQ(check(t, call("plugin:fs|remove", "main")).refusal, "Command plugin:fs|remove not allowed by ACL");
  EXPECT_TRUE(check(t, call("plugin:window|maximize", "main")).allowed);
}

TEST(Acl, RemotePagesGetNothing) {
  auto t = small_tables();
  EXPECT_FALSE(check(t, call("plugin:window|maximize", "main", false)).allowed);
}

TEST(Acl, WindowPatternsAreGlobs) {
  auto t = small_tables();
  EXPECT_TRUE(check(t, call("plugin:window|title", "tool-1")).allowed);
  EXPECT_FALSE(check(t, call("plugin:window|title", "main")).allowed);
}

TEST(Acl, ScopesOfEveryMatchingGrantAreJoinedWithTheGlobalScope) {
  auto t = small_tables();
  auto main = check(t, call("plugin:opener|open_url", "main"));
  ASSERT_TRUE(main.allowed);
  EXPECT_EQ(main.scope["allow"], (Json::array({Json{{"url", "sms:*"}}, Json{{"url", "https://*"}}})));
  EXPECT_EQ(main.scope["deny"], (Json::array({Json{{"url", "sms:0*"}}})));
  auto about = check(t, call("plugin:opener|open_url", "about"));
  ASSERT_TRUE(about.allowed);
  // The grant for "about" has no scope id, so only the global entry is left.
  EXPECT_EQ(about.scope["allow"], (Json::array({Json{{"url", "https://*"}}})));
  EXPECT_EQ(about.scope["deny"], Json::array());
}

}  // namespace
