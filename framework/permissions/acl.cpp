/*
 * Answers a command call from lookup tables alone and changes none of them. The grants kept for
 * the caller add their command scopes to two lists, the plugin's global scope is added last, and
 * both lists leave as one JSON object.
 */
#include "framework/permissions/acl.hpp"

#include "framework/permissions/scope.hpp"

namespace fw::acl {
namespace {

bool any_matches(const std::vector<std::string>& patterns, const std::string& label) {
  for (const auto& p : patterns)
    if (scope::glob_match(p, label, {false, false})) return true;
  return false;
}

void append(Json& list, const std::vector<Json>& entries) {
  for (const auto& e : entries) list.push_back(e);
}

}  // namespace

std::string not_allowed_text(const std::string& key) { return "Command " + key + " not allowed by ACL"; }

std::string plugin_not_found_text(const std::string& name) { return "plugin " + name + " not found"; }

CheckResult check(const PermissionTables& tables, const CommandCheck& call) {
  auto it = tables.allowed_commands.find(call.key);
  if (it == tables.allowed_commands.end()) return CheckResult::refuse(not_allowed_text(call.key));
  Json allow = Json::array(), deny = Json::array();
  bool kept = false;
  for (const auto& grant : it->second) {
    if (grant.context == ExecutionContext::Local && !call.local) continue;
    // Either list is enough. An empty list matches nothing, so a grant with both lists empty is
    // never kept.
    if (!any_matches(grant.windows, call.window) && !any_matches(grant.webviews, call.webview)) continue;
    kept = true;
    if (grant.scope_id) {
      auto s = tables.command_scopes.find(*grant.scope_id);
      // A scope id missing from the table adds no entries, but the grant still counts as kept.
      if (s != tables.command_scopes.end()) {
        append(allow, s->second.allow);
        append(deny, s->second.deny);
      }
    }
  }
  if (!kept) return CheckResult::refuse(not_allowed_text(call.key));
  // Joined after the loop, so several kept grants don't repeat the global entries.
  if (auto g = tables.global_scopes.find(call.plugin); g != tables.global_scopes.end()) {
    append(allow, g->second.allow);
    append(deny, g->second.deny);
  }
  return CheckResult::allow(Json{{"allow", std::move(allow)}, {"deny", std::move(deny)}});
}

}  // namespace fw::acl
