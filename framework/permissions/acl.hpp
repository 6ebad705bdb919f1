// The command check: which plugin commands a window may call, and with what scope.
//
// Tables are plain data built once (the application compiles its own in) and
// read-only afterwards. `check` is what the framework's permission hook runs for
// every "plugin:<name>|<command>" call:
//   1. look the key up in the allowed-command table;
//   2. keep the grants whose execution context matches (local: the page comes
//      from the framework's own page scheme) and one of whose window patterns
//      (or webview patterns) matches the caller's label (glob, "*" any text);
//   3. none kept: refuse with not_allowed_text(key);
//   4. otherwise accept with the resolved scope {"allow": [...], "deny": [...]}:
//      every kept grant's command scope joined with the plugin's global scope.
// The plugin then applies the scope to its arguments (a deny entry always wins).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fw/ipc.hpp"
#include "fw/json.hpp"

namespace fw::acl {

enum class ExecutionContext { Local };  // pages of the framework's own page scheme only

struct CommandGrant {
  std::vector<std::string> windows;   // window label patterns
  std::vector<std::string> webviews;  // webview label patterns
  std::optional<int> scope_id;        // key into PermissionTables::command_scopes
  ExecutionContext context = ExecutionContext::Local;
};

// Scope entries are JSON values; the plugins read maps such as {"path": "$HOME/**"}
// or {"url": "https://*"}.
struct CommandScope {
  std::vector<Json> allow;
  std::vector<Json> deny;
};
using GlobalScope = CommandScope;

// Command key "plugin:<name>|<command>" -> its grants.
using AllowedCommandTable = std::map<std::string, std::vector<CommandGrant>>;

struct PermissionTables {
  AllowedCommandTable allowed_commands;
  std::map<int, CommandScope> command_scopes;
  std::map<std::string, GlobalScope> global_scopes;  // plugin name -> scope
};

// "Command <key> not allowed by ACL"
std::string not_allowed_text(const std::string& key);
// "plugin <name> not found" (the framework's answer for a plugin nobody registered)
std::string plugin_not_found_text(const std::string& name);

CheckResult check(const PermissionTables& tables, const CommandCheck& call);

}  // namespace fw::acl
