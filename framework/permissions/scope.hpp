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
//   glob_matches_below(pattern, text)
//       Whether the pattern (path rules, no leading-dot rule) matches some path
//       strictly below the folder `text`: "/a/b/**" and "/a/b/c" both reach
//       below "/a", "/a/b" and "/a/b/x"; "/a/b" reaches below "/a" only.
//
//   UserFolders / path_variables(folders, identifier)
//       The values of "$HOME", "$CONFIG", "$APPDATA", ... for these folders.
//   linux_path_variables(identifier)
//       The same for this user, from the framework's resolver (fw/paths.hpp).
//       Nothing when the user has no home folder: the scopes stand on "$HOME",
//       and "/" in its place would widen "$HOME/**" to "/**" (no_home_text()
//       says so, for the start-up error).
//   resolve_path_variables(pattern, vars)
//       A pattern that begins with "$NAME" ("$HOME/**") with the variable's
//       value put in, escaped; nothing for an unknown variable. Values are
//       canonical paths (see canonical_path), so they compare with paths.
//
//   canonical_path(path)
//       The absolute path with ".", "..", repeated "/" and every symbolic link
//       resolved. A ".." drops the name before it as written, before any link
//       is followed (as the page's own path functions do), so the answer does
//       not tell whether a name exists in a folder the path climbs back out
//       of (a denied one, say). For a path that does not exist yet, its
//       deepest existing ancestor is resolved and the missing rest appended.
//       Nothing for a relative path, a loop of links, a component that cannot
//       be read, or a zero byte.
//
//   file_url_to_path(url)
//       "file:///a%20b" -> "/a b" (host empty or "localhost"; query and
//       fragment dropped); nothing for any other URL.
//
//   PathScope
//       Allow and deny patterns (path variables resolved at construction) plus
//       files and folders allowed at run time. check(path) answers the
//       canonical path when it is not denied and matches at least one allow
//       pattern or run-time entry; a deny pattern always wins. Callers must
//       then use the answered canonical path, not their own spelling of it.
//       allows(canonical) is the same test for a path already made canonical
//       (a caller that must not follow the last link, such as lstat, resolves
//       only the parent folder itself).
//       Denied: a path a deny pattern matches, and the folder X of a pattern
//       "X/**" itself (so it cannot be listed, or moved out of its name).
//       Deny patterns are matched without the leading-dot rule: the rule
//       narrows what is allowed, never what is denied.
//       A run-time folder follows the rules of the patterns: deny patterns
//       win inside it, and with the leading-dot rule nothing below it whose
//       name starts with "." is allowed (the folder itself may be hidden: the
//       user chose it). A run-time file is that file alone.
//       allows_change(canonical): for entries that are created, moved or
//       removed: allowed, and no denied path lies below it (moving a folder
//       that holds a denied one would carry it out of its name).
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
bool glob_matches_below(std::string_view pattern, std::string_view text);

struct PathVariables {
  // Variable name without "$" -> absolute folder.
  std::vector<std::pair<std::string, std::string>> values;
  std::optional<std::string> get(std::string_view name) const;
};

// Absolute folders: the home folder, the XDG base folders and the temporary folder.
struct UserFolders {
  std::string home, config, data, cache, temp;
};

// $HOME, $CONFIG, $DATA, $LOCALDATA, $CACHE, $TEMP and the application's own
// $APPCONFIG, $APPDATA, $APPLOCALDATA, $APPCACHE, $APPLOG (each the folder named
// after the identifier inside the XDG base folder; APPLOG is APPLOCALDATA/logs;
// none of these five for an empty identifier).
PathVariables path_variables(const UserFolders& folders, std::string_view identifier);
std::optional<PathVariables> linux_path_variables(std::string_view identifier);
std::string no_home_text();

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
  bool allows_change(std::string_view canonical) const;
  bool is_denied(std::string_view canonical) const;
  bool holds_denied(std::string_view canonical) const;  // a denied path lies below it

 private:
  std::vector<std::string> allow_, deny_;
  std::vector<std::string> files_;
  std::vector<std::pair<std::string, bool>> dirs_;  // folder, recursive
  bool literal_leading_dot_ = false;
};

bool url_in_scope(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
                  std::string_view url);

}  // namespace fw::scope
