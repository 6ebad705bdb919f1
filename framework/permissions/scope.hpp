// Scopes: which paths and URLs a plugin (or the asset protocol) may touch.
//
// The whole API:
//
//   glob_match(pattern, text, options)
//       Our own glob. A pattern is split at "/" into components:
//         "**"  a whole component: zero or more path components (one or more
//               when it is the last component, so "a/**" is everything beneath
//               "a" but not "a" itself);
//         "*"   any run of characters inside one component;
//         "?"   one character inside one component;
//         "\x"  the character x taken literally.
//       Every other character stands for itself ("[" and "{" included).
//       options.literal_leading_dot: no wildcard matches a "." at the start of
//       a component, so "$HOME/**" does not reach "$HOME/.config/x".
//       options.literal_separator = false matches the text as one string in
//       which "*" and "**" stand for any text, "/" included (URL patterns).
//
//   glob_escape(text)          text made into a pattern that matches only itself.
//
//   PathVariables / linux_path_variables(identifier)
//       The values of "$HOME", "$APPDATA", ... for this user (XDG folders).
//   resolve_path_variables(pattern, vars)
//       A pattern that begins with "$NAME" ("$HOME/**") with the variable's
//       value put in, escaped; nothing for an unknown variable. Values are
//       canonical paths (see canonical_path), so they compare with paths.
//
//   canonical_path(path)
//       The absolute path with ".", "..", repeated "/" and every symbolic link
//       resolved. For a path that does not exist yet, its deepest existing
//       ancestor is resolved and the missing rest appended (a ".." that climbs
//       back out of the missing rest is resolved against the real folders
//       again). Nothing for a relative path, a loop of links, a component that
//       cannot be read, or a zero byte.
//
//   file_url_to_path(url)
//       "file:///a%20b" -> "/a b" (host empty or "localhost"; query and
//       fragment dropped); nothing for any other URL.
//
//   PathScope
//       Allow and deny patterns (path variables resolved at construction) plus
//       files and folders allowed at run time. check(path) answers the
//       canonical path when it matches no deny pattern and at least one allow
//       pattern or run-time entry; a deny pattern always wins. Callers must
//       then use the answered canonical path, not their own spelling of it.
//       allows(canonical) is the same test for a path already made canonical
//       (a caller that must not follow the last link, such as lstat, resolves
//       only the parent folder itself).
//
//   url_in_scope(allow, deny, url)
//       URL patterns ("mailto:*", "https://*"): "*" stands for any text.
//
// Everything here is plain data and free functions; PathScope is not locked
// (the framework uses it from the main thread).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fw::scope {

struct GlobOptions {
  bool literal_separator = true;
  bool literal_leading_dot = false;
};

bool glob_match(std::string_view pattern, std::string_view text, GlobOptions options = {});
std::string glob_escape(std::string_view text);

struct PathVariables {
  // Variable name without "$" -> absolute folder.
  std::vector<std::pair<std::string, std::string>> values;
  std::optional<std::string> get(std::string_view name) const;
};

// $HOME, $CONFIG, $DATA, $LOCALDATA, $CACHE, $TEMP and the application's own
// $APPCONFIG, $APPDATA, $APPLOCALDATA, $APPCACHE, $APPLOG (each the folder named
// after the identifier inside the XDG base folder; APPLOG is APPLOCALDATA/logs).
PathVariables linux_path_variables(std::string_view identifier);

std::optional<std::string> resolve_path_variables(std::string_view pattern, const PathVariables& vars);

std::optional<std::string> canonical_path(std::string_view path);

std::optional<std::string> file_url_to_path(std::string_view url);

class PathScope {
 public:
  PathScope() = default;
  PathScope(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
            const PathVariables& vars, bool literal_leading_dot);

  // Run-time additions; the path is canonicalised first (false when it cannot be).
  bool allow_file(std::string_view path);
  bool allow_directory(std::string_view path, bool recursive);
  // Adds every run-time entry of another scope.
  void add_runtime_entries(const PathScope& other);

  std::optional<std::string> check(std::string_view path) const;
  bool allows(std::string_view canonical) const;
  bool is_denied(std::string_view canonical) const;

 private:
  std::vector<std::string> allow_, deny_;
  std::vector<std::string> files_;
  std::vector<std::pair<std::string, bool>> dirs_;  // folder, recursive
  bool literal_leading_dot_ = false;
};

bool url_in_scope(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
                  std::string_view url);

}  // namespace fw::scope
