// Build-time tool: turns the capability files (one per window) into the C++
// permission tables compiled into the executable.
//
//   gen_permission_tables --identifier <app id> --out <file.cpp> <capability.json>...
//
// A capability file: {"identifier", "description", "windows": [labels],
// "scopes": {name: {"allow": [...], "deny": [...]}},
// "grants": [{"plugin", "commands": [...], "scope": name or {"allow", "deny"}}],
// "globalScopes": {plugin: {"allow", "deny"}}}. Every scoped grant gets a command
// scope id of its own, numbered from 1 in file order. "{identifier}" in a scope
// string becomes the application identifier.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using Json = nlohmann::json;

namespace {

struct Grant {
  std::vector<std::string> windows;
  std::optional<int> scope_id;
};
struct Scope {
  std::vector<Json> allow, deny;
};

[[noreturn]] void fail(const std::string& file, const std::string& why) {
  std::cerr << "gen_permission_tables: " << file << ": " << why << "\n";
  std::exit(1);
}

std::string cstr(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void check_keys(const std::string& file, const Json& obj, const std::set<std::string>& allowed, const std::string& what) {
  if (!obj.is_object()) fail(file, what + " must be an object");
  for (const auto& [k, v] : obj.items())
    if (!allowed.count(k)) fail(file, "unknown key \"" + k + "\" in " + what);
}

// Scope entries here are maps of strings ({"path": ...} or {"url": ...}).
Json scope_entry(const std::string& file, const Json& v, const std::string& identifier) {
  if (!v.is_object() || v.empty()) fail(file, "a scope entry must be a non-empty object");
  Json out = Json::object();
  for (const auto& [k, s] : v.items()) {
    if (k != "path" && k != "url") fail(file, "scope entries hold \"path\" or \"url\", not \"" + k + "\"");
    if (!s.is_string()) fail(file, "scope entry values must be strings");
    std::string text = s.get<std::string>();
    for (size_t pos; (pos = text.find("{identifier}")) != std::string::npos;)
      text.replace(pos, 12, identifier);
    out[k] = text;
  }
  return out;
}

Scope read_scope(const std::string& file, const Json& v, const std::string& identifier) {
  check_keys(file, v, {"allow", "deny"}, "a scope");
  Scope s;
  for (const char* side : {"allow", "deny"}) {
    if (!v.contains(side)) continue;
    if (!v[side].is_array()) fail(file, std::string(side) + " must be a list");
    for (const auto& e : v[side])
      (side[0] == 'a' ? s.allow : s.deny).push_back(scope_entry(file, e, identifier));
  }
  return s;
}

std::string emit_entries(const std::vector<Json>& entries) {
  std::string out = "{";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ", ";
    out += "Json{";
    bool first = true;
    for (const auto& [k, s] : entries[i].items()) {
      if (!first) out += ", ";
      first = false;
      out += "{" + cstr(k) + ", " + cstr(s.get<std::string>()) + "}";
    }
    out += "}";
  }
  return out + "}";
}

}  // namespace

int main(int argc, char** argv) {
  std::string identifier, out_path;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--identifier" && i + 1 < argc) identifier = argv[++i];
    else if (a == "--out" && i + 1 < argc) out_path = argv[++i];
    else files.push_back(a);
  }
  if (identifier.empty() || out_path.empty() || files.empty()) {
    std::cerr << "usage: gen_permission_tables --identifier ID --out FILE capability.json...\n";
    return 2;
  }
  const std::regex plugin_re("[a-z][a-z0-9-]*"), command_re("[a-z][a-z0-9_]*"), label_re("[A-Za-z0-9_*?-]+");

  std::map<std::string, std::vector<Grant>> allowed;
  std::map<int, Scope> command_scopes;
  std::map<std::string, Scope> global_scopes;
  std::set<std::string> capability_ids;
  int next_scope = 1;

  for (const auto& file : files) {
    std::ifstream in(file);
    if (!in) fail(file, "cannot be read");
    Json cap;
    try {
      cap = Json::parse(in);
    } catch (const std::exception& e) {
      fail(file, e.what());
    }
    check_keys(file, cap, {"identifier", "description", "windows", "scopes", "grants", "globalScopes"}, "the capability");
    if (!cap.contains("identifier") || !cap["identifier"].is_string()) fail(file, "identifier missing");
    if (!capability_ids.insert(cap["identifier"].get<std::string>()).second) fail(file, "identifier used twice");
    if (!cap.contains("windows") || !cap["windows"].is_array() || cap["windows"].empty())
      fail(file, "windows must be a non-empty list");
    std::vector<std::string> windows;
    for (const auto& w : cap["windows"]) {
      if (!w.is_string() || !std::regex_match(w.get<std::string>(), label_re)) fail(file, "bad window label");
      windows.push_back(w.get<std::string>());
    }
    std::map<std::string, Scope> named;
    if (cap.contains("scopes")) {
      if (!cap["scopes"].is_object()) fail(file, "scopes must be an object");
      for (const auto& [name, v] : cap["scopes"].items()) named[name] = read_scope(file, v, identifier);
    }
    if (!cap.contains("grants") || !cap["grants"].is_array()) fail(file, "grants must be a list");
    for (const auto& g : cap["grants"]) {
      check_keys(file, g, {"plugin", "commands", "scope"}, "a grant");
      if (!g.contains("plugin") || !g["plugin"].is_string() || !std::regex_match(g["plugin"].get<std::string>(), plugin_re))
        fail(file, "a grant needs a plugin name");
      if (!g.contains("commands") || !g["commands"].is_array() || g["commands"].empty())
        fail(file, "a grant needs a non-empty command list");
      Grant grant{windows, std::nullopt};
      if (g.contains("scope")) {
        Scope s;
        if (g["scope"].is_string()) {
          auto it = named.find(g["scope"].get<std::string>());
          if (it == named.end()) fail(file, "unknown scope " + g["scope"].dump());
          s = it->second;
        } else {
          s = read_scope(file, g["scope"], identifier);
        }
        grant.scope_id = next_scope;
        command_scopes[next_scope++] = std::move(s);
      }
      for (const auto& c : g["commands"]) {
        if (!c.is_string() || !std::regex_match(c.get<std::string>(), command_re)) fail(file, "bad command " + c.dump());
        allowed["plugin:" + g["plugin"].get<std::string>() + "|" + c.get<std::string>()].push_back(grant);
      }
    }
    if (cap.contains("globalScopes")) {
      if (!cap["globalScopes"].is_object()) fail(file, "globalScopes must be an object");
      for (const auto& [plugin, v] : cap["globalScopes"].items()) {
        Scope s = read_scope(file, v, identifier);
        auto& joined = global_scopes[plugin];
        joined.allow.insert(joined.allow.end(), s.allow.begin(), s.allow.end());
        joined.deny.insert(joined.deny.end(), s.deny.begin(), s.deny.end());
      }
    }
  }

  std::ostringstream o;
  o << "// Generated from config/capabilities by gen_permission_tables. Do not edit.\n"
    << "#include \"config/permission_tables.hpp\"\n\n"
    << "namespace marrowleaf::config {\n\n"
    << "fw::acl::PermissionTables permission_tables() {\n"
    << "  using fw::Json;\n  using fw::acl::CommandGrant;\n"
    << "  fw::acl::PermissionTables t;\n  auto& a = t.allowed_commands;\n";
  for (const auto& [key, grants] : allowed) {
    o << "  a[" << cstr(key) << "] = {";
    for (size_t i = 0; i < grants.size(); ++i) {
      if (i) o << ", ";
      o << "CommandGrant{{";
      for (size_t w = 0; w < grants[i].windows.size(); ++w) o << (w ? ", " : "") << cstr(grants[i].windows[w]);
      o << "}, {}, ";
      if (grants[i].scope_id) o << *grants[i].scope_id;
      else o << "std::nullopt";
      o << "}";
    }
    o << "};\n";
  }
  for (const auto& [id, s] : command_scopes)
    o << "  t.command_scopes[" << id << "] = {" << emit_entries(s.allow) << ", " << emit_entries(s.deny) << "};\n";
  for (const auto& [plugin, s] : global_scopes)
    o << "  t.global_scopes[" << cstr(plugin) << "] = {" << emit_entries(s.allow) << ", " << emit_entries(s.deny) << "};\n";
  o << "  return t;\n}\n\n}  // namespace marrowleaf::config\n";

  // Only touch the output when it changes, so dependants are not rebuilt for nothing.
  std::string text = o.str();
  {
    std::ifstream old(out_path);
    std::stringstream prev;
    prev << old.rdbuf();
    if (old && prev.str() == text) return 0;
  }
  std::ofstream out(out_path);
  out << text;
  return out ? 0 : 1;
}
