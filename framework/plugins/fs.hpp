// The file-system plugin "fs": scoped file access for pages.
//
// Every path argument is checked against the scope the permission check
// granted (path patterns such as {"path": "$HOME/**"}) plus the files and
// folders allowed at run time; a deny pattern always wins, and matching is done
// on the canonical path, so no spelling ("..", links, file:// URLs with
// percent-escapes, a zero byte) gets past a deny entry. The command then works
// on the canonical path it checked, reached one folder at a time without
// following a link, so a link swapped in after the check (a page can rename one
// that came with a folder) is refused too. Only regular files are read or
// written, and a listing holds only the names the scope allows. Refusal:
// "forbidden path: <path>". Folders and files allowed at run time follow the
// same rules (see PathScope). Commands that create or move entries (mkdir,
// rename) also refuse an entry that holds a denied path below it; any later
// command that creates, copies, moves or removes entries must check with
// PathScope::allows_change the same way.
//
// Open file handles belong to the window that opened them: only it can write
// to or close them, at most kMaxOpenFiles at a time, and they are closed when
// the window loads another page or goes away.
//
// Configuration object: {"requireLiteralLeadingDot": bool} (wildcards do not
// match a leading "." of a path component). Set-up throws fw::Error when the
// user has no home folder (the scopes stand on it).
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

// Open file handles one window may hold at a time.
inline constexpr size_t kMaxOpenFiles = 256;
std::string too_many_open_files_text(std::string_view window);

// The plugin's state: run-time scope additions and open file handles.
// Thread-safe: commands run on the blocking pool.
class Service {
 public:
  Service(scope::PathVariables vars, bool literal_leading_dot);
  ~Service();

  bool allow_file(std::string_view path);
  bool allow_directory(std::string_view path, bool recursive);
  // What the user chose in a dialog the page opened (see allow_chosen below).
  bool allow_chosen(std::string_view path, bool directory, bool recursive);
  // The canonical path when the run-time entries alone allow it (with the leading-dot
  // rule): what the user chose in a dialog or the application allowed, not the patterns
  // of any command's scope.
  std::optional<std::string> granted(std::string_view path) const;

  // Runs one command for the window labelled `window`. Nothing when the plugin
  // has no such command.
  std::optional<Answer> call(const std::string& window, const std::string& command, const Json& args,
                             const Json& scope);

  // Closes a handle the window opened; false when it has none of that id.
  bool close(const std::string& window, std::uint64_t rid);
  // Closes every handle the window opened.
  void close_all(const std::string& window);

 private:
  struct OpenFile;
  scope::PathScope scope_of(const Json& scope) const;
  Answer run(const std::string& window, const std::string& command, const Json& args, const Json& scope);

  scope::PathVariables vars_;
  bool literal_leading_dot_;
  mutable std::mutex mu_;
  scope::PathScope runtime_;  // only its run-time entries are used
  std::map<std::uint64_t, std::shared_ptr<OpenFile>> files_;
  std::uint64_t next_rid_ = 1;
};

Plugin plugin();

// The scope of the running plugin (false when no fs plugin has been set up).
bool allow_file(std::string_view path);
bool allow_directory(std::string_view path, bool recursive);
// A file or folder the user chose in a dialog the page opened: added as above, except
// that under the leading-dot rule nothing hidden is (false). The page opens the dialog
// where it likes (a defaultPath inside ~/.mozilla pre-selects it) and a link in a folder
// can dress a hidden one up as a visible one, so one click would hand over what the rule
// keeps out.
bool allow_chosen(std::string_view path, bool directory, bool recursive);
// Service::granted of the running plugin (nothing when no fs plugin has been set up).
std::optional<std::string> granted(std::string_view path);
// The running plugin's service, for the resources plugin and tests.
std::shared_ptr<Service> service();

}  // namespace fw::fs
