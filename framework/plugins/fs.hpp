// The file-system plugin "fs": scoped file access for pages.
//
// Every path argument is checked against the scope the permission check
// granted (path patterns such as {"path": "$HOME/**"}) plus the files and
// folders allowed at run time; a deny pattern always wins, and matching is done
// on the canonical path, so no spelling ("..", links, file:// URLs with
// percent-escapes) gets past a deny entry. The command then works on the
// canonical path it checked. Refusal: "forbidden path: <path>".
//
// Configuration object: {"requireLiteralLeadingDot": bool} (wildcards do not
// match a leading "." of a path component).
//
// Commands and arguments (camelCase, as the page sends them) are listed in
// framework/plugins/README.md.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framework/permissions/scope.hpp"
#include "fw/app.hpp"

namespace fw::fs {

std::string forbidden_text(std::string_view path);

// The plugin's state: run-time scope additions and open file handles.
// Thread-safe: commands run on the blocking pool.
class Service {
 public:
  Service(scope::PathVariables vars, bool literal_leading_dot);
  ~Service();

  bool allow_file(std::string_view path);
  bool allow_directory(std::string_view path, bool recursive);

  // Runs one command. Nothing when the plugin has no such command.
  std::optional<Answer> call(const std::string& command, const Json& args, const Json& scope);

  // Closes an open file handle; false when there is none of that id.
  bool close(std::uint64_t rid);

 private:
  struct Checked;
  std::optional<std::string> check(const Json& scope, const std::string& path, bool entry) const;
  Answer run(const std::string& command, const Json& args, const Json& scope);

  scope::PathVariables vars_;
  bool literal_leading_dot_;
  mutable std::mutex mu_;
  scope::PathScope runtime_;  // only its run-time entries are used
  std::map<std::uint64_t, int> files_;
  std::uint64_t next_rid_ = 1;
};

Plugin plugin();

// The scope of the running plugin (false when no fs plugin has been set up).
bool allow_file(std::string_view path);
bool allow_directory(std::string_view path, bool recursive);
// The running plugin's service, for the resources plugin and tests.
std::shared_ptr<Service> service();

}  // namespace fw::fs
