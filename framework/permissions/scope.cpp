/*
 * Matches paths and URLs against glob patterns and turns paths into one canonical spelling, so
 * that comparing text is enough to decide access. Pattern variables are replaced by escaped
 * canonical folders when a scope is built. A path then goes through canonical_path, the deny
 * patterns, the allow patterns and last the run-time entries. The file system is consulted while
 * making a path canonical, not while matching it. URLs skip these steps and are matched as plain
 * text.
 */
#include "framework/permissions/scope.hpp"

#include <climits>
#include <cstdlib>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "fw/paths.hpp"

namespace fw::scope {
namespace {

// The pieces are views into the input, which must outlive them. There is at least one piece: ""
// gives one empty piece, and "/a" gives "" and "a", so absolute patterns and paths both start with
// an empty component.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

// One component (or, without the separator rule, the whole text).
bool match_component(std::string_view pat, std::string_view text, bool literal_leading_dot) {
  // Greedy matching that remembers only the last star: star_p is the pattern position after it,
  // star_t the text position it currently reaches. For "a*c" and "abcc", the star first covers
  // nothing, grows over "b", then over the first "c" when text is left over, and the last "c"
  // completes the match.
  size_t p = 0, t = 0;
  size_t star_p = std::string_view::npos, star_t = 0;
  while (t < text.size()) {
    bool at_start = t == 0;
    // Only the first character can be guarded. A literal "." in the pattern still matches it.
    bool dot_guard = literal_leading_dot && at_start && text[t] == '.';
    if (p < pat.size() && pat[p] == '*' && !dot_guard) {
      while (p < pat.size() && pat[p] == '*') ++p;
      star_p = p;
      star_t = t;
      continue;
    }
    if (p < pat.size()) {
      char c = pat[p];
      size_t adv = 1;
      bool ok;
      // A backslash that ends the pattern has nothing to escape and is compared as an ordinary
      // character.
      if (c == '\\' && p + 1 < pat.size()) {
        ok = pat[p + 1] == text[t];
        adv = 2;
      } else if (c == '?') {
        ok = !dot_guard;
      } else {
        ok = c == text[t];
      }
      if (ok) {
        p += adv;
        ++t;
        continue;
      }
    }
    // Backtrack into the last star; a star never starts at a guarded dot, and
    // the star only ever covers characters after its own start.
    if (star_p != std::string_view::npos) {
      p = star_p;
      t = ++star_t;
      continue;
    }
    return false;
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

std::string join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text, GlobOptions options) {
  if (!options.literal_separator) {
    // "**" is just two stars here; the dot rule applies at the start only.
    return match_component(pattern, text, options.literal_leading_dot);
  }
  auto pats = split(pattern, '/');
  auto parts = split(text, '/');
  const size_t P = pats.size(), S = parts.size();
  // memo[pi * (S + 1) + si]: 0 unknown, 1 false, 2 true.
  std::vector<unsigned char> memo((P + 1) * (S + 1), 0);
  auto hidden = [&](size_t si) {
    return options.literal_leading_dot && !parts[si].empty() && parts[si][0] == '.';
  };
  // Iterative DP from the end (pi, si descending).
  auto at = [&](size_t pi, size_t si) -> unsigned char& { return memo[pi * (S + 1) + si]; };
  // Each cell reads only cells with a higher pi or si, which this order has already filled. The
  // extra row and column stand for a used-up pattern and a used-up text.
  for (size_t pi = P + 1; pi-- > 0;) {
    for (size_t si = S + 1; si-- > 0;) {
      bool r;
      if (pi == P) {
        r = si == S;
      } else if (pats[pi] == "**") {
        bool last = pi + 1 == P;
        // Zero components (not allowed for a trailing "**"), or swallow one more.
        bool zero = !last && at(pi + 1, si) == 2;
        bool more = false;
        if (si < S && !hidden(si)) {
          more = last ? (si + 1 == S || at(pi, si + 1) == 2) : at(pi, si + 1) == 2;
        }
        r = zero || more;
      } else {
        r = si < S && match_component(pats[pi], parts[si], options.literal_leading_dot) &&
            at(pi + 1, si + 1) == 2;
      }
      at(pi, si) = r ? 2 : 1;
    }
  }
  return at(0, 0) == 2;
}

std::string glob_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '*' || c == '?' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

bool glob_matches_below(std::string_view pattern, std::string_view text) {
  auto pats = split(pattern, '/');
  // Splitting "/" would give two empty components, and the second would fail against the "a" of
  // "/a". An empty text gives just the one that stands for the root.
  auto parts = split(text == "/" ? std::string_view() : text, '/');
  const size_t P = pats.size();
  // The pattern components that may come next once the text so far is matched.
  std::vector<bool> at(P + 1, false);
  // Going upward through the pattern lets a run of "**" components open one after another in a
  // single pass.
  auto close_over_empty_stars = [&] {
    // A "**" that is not last may match no component at all.
    for (size_t pi = 0; pi + 1 < P; ++pi)
      if (at[pi] && pats[pi] == "**") at[pi + 1] = true;
  };
  at[0] = true;
  close_over_empty_stars();
  for (std::string_view part : parts) {
    std::vector<bool> next(P + 1, false);
    for (size_t pi = 0; pi < P; ++pi) {
      if (!at[pi]) continue;
      // The star takes this component and stays active for the next one.
      if (pats[pi] == "**") next[pi] = true;
      else if (match_component(pats[pi], part, false)) next[pi + 1] = true;
    }
    at = std::move(next);
    close_over_empty_stars();
  }
  // Some of the pattern is left over: it stands for components below the text.
  for (size_t pi = 0; pi < P; ++pi)
    if (at[pi]) return true;
  // At most at[P] is set here, which means the pattern ended exactly at the text. "/a/b" does so
  // for the folder "/a/b" and reaches nothing below it.
  return false;
}

std::optional<std::string> PathVariables::get(std::string_view name) const {
  for (const auto& [k, v] : values)
    if (k == name) return v;
  return std::nullopt;
}

PathVariables path_variables(const UserFolders& f, std::string_view identifier) {
  PathVariables vars;
  auto put = [&](const char* name, const std::string& value) {
    // A folder that can't be made canonical keeps its given spelling.
    vars.values.emplace_back(name, canonical_path(value).value_or(value));
  };
  put("HOME", f.home);
  put("CONFIG", f.config);
  put("DATA", f.data);
  put("LOCALDATA", f.data);
  put("CACHE", f.cache);
  put("TEMP", f.temp);
  // With an empty identifier, join would give the base folder itself, and $APPDATA would then
  // cover the data of all applications.
  if (identifier.empty()) return vars;
  put("APPCONFIG", join(f.config, identifier));
  put("APPDATA", join(f.data, identifier));
  put("APPLOCALDATA", join(f.data, identifier));
  put("APPCACHE", join(f.cache, identifier));
  put("APPLOG", join(join(f.data, identifier), "logs"));
  return vars;
}

std::optional<PathVariables> linux_path_variables(std::string_view identifier) {
  auto home = paths::home_dir();
  auto config = paths::config_base(), data = paths::data_base(), cache = paths::cache_base();
  // One missing base folder gives up the whole set, so no variable is left with an empty value.
  if (!home || !config || !data || !cache) return std::nullopt;
  return path_variables({home->string(), config->string(), data->string(), cache->string(),
                         paths::temp_dir().string()},
                        identifier);
}

std::string no_home_text() {
  return "no home folder: HOME is not set to an absolute path below \"/\" and the user database gives none for "
         "this user, so the file scopes cannot be built";
}

std::optional<std::string> resolve_path_variables(std::string_view pattern, const PathVariables& vars) {
  if (pattern.empty() || pattern[0] != '$') return std::string(pattern);
  size_t end = pattern.find('/');
  std::string_view name = pattern.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
  auto value = vars.get(name);
  if (!value) return std::nullopt;
  // Escaped so that a "*" or "?" in a real folder name doesn't act as a wildcard.
  std::string out = glob_escape(*value);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  if (end != std::string_view::npos) {
    if (out == "/") out.clear();
    out += pattern.substr(end);
  }
  return out;
}

std::optional<std::string> canonical_path(std::string_view path) {
  // A zero byte would cut the text short in the C calls below, so the path examined would differ
  // from the one returned.
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string_view::npos) return std::nullopt;
  // ".." drops the name before it as written: the answer must not tell whether a name
  // exists in a folder the path climbs back out of (a denied one, say).
  std::vector<std::string_view> comps;
  for (std::string_view comp : split(path.substr(1), '/')) {
    if (comp.empty() || comp == ".") continue;
    // A ".." at the root has nothing to drop and is ignored. "/a/../b" becomes just "b", and "/a"
    // is never looked up.
    if (comp != "..") comps.push_back(comp);
    else if (!comps.empty()) comps.pop_back();
  }
  std::string resolved = "/";  // always canonical and existing
  std::vector<std::string_view> missing;  // components below `resolved` that do not exist
  for (std::string_view comp : comps) {
    // Nothing can exist below a missing component, so the rest is kept as written without further
    // lookups.
    if (!missing.empty()) {
      missing.push_back(comp);
      continue;
    }
    std::string candidate = join(resolved, comp);
    struct stat st;
    if (lstat(candidate.c_str(), &st) != 0) {
      // Other errors, such as a folder without search permission or a file used as a folder, leave
      // the real location unknown.
      if (errno != ENOENT) return std::nullopt;
      missing.push_back(comp);
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      char buf[PATH_MAX];
      if (!realpath(candidate.c_str(), buf)) {
        // A dangling link: where it points is unknown ground; refuse.
        return std::nullopt;
      }
      // realpath has followed the whole chain of links, so the next components are looked up below
      // the final target.
      resolved = buf;
    } else {
      resolved = std::move(candidate);
    }
  }
  // Appended in place: a page can send a path of millions of missing names.
  std::string out = resolved == "/" ? "" : resolved;
  for (const auto& m : missing) (out += '/') += m;
  // An empty result means the root with nothing appended.
  return out.empty() ? "/" : out;
}

std::optional<std::string> file_url_to_path(std::string_view url) {
  constexpr std::string_view scheme = "file://";
  if (!starts_with(url, scheme)) return std::nullopt;
  std::string_view rest = url.substr(scheme.size());
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view host = rest.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;
  std::string_view encoded = rest.substr(slash);
  // Cut before decoding, so an encoded "%3F" stays in the path as a "?" of the file name.
  size_t cut = encoded.find_first_of("?#");
  if (cut != std::string_view::npos) encoded = encoded.substr(0, cut);
  std::string out;
  for (size_t i = 0; i < encoded.size(); ++i) {
    char c = encoded[i];
    // Both digits must be present: "%20" gives 2 * 16 + 0 = 32, a space. An incomplete or invalid
    // escape is copied as it stands.
    if (c == '%' && i + 2 < encoded.size()) {
      int hi = hex_value(encoded[i + 1]);
      int lo = hex_value(encoded[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += c;
  }
  // Checked after decoding, since "%00" only becomes a zero byte there.
  if (out.find('\0') != std::string::npos) return std::nullopt;
  return out;
}

PathScope::PathScope(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
                     const PathVariables& vars, bool literal_leading_dot)
    : literal_leading_dot_(literal_leading_dot) {
  // An allow pattern with an unknown variable is dropped, which can only narrow the scope.
  for (const auto& a : allow)
    if (auto r = resolve_path_variables(a, vars)) allow_.push_back(*r);
  for (const auto& d : deny) {
    // A deny pattern we cannot resolve still has to deny something: keep it
    // unresolved, where it matches nothing real but is never dropped silently.
    deny_.push_back(resolve_path_variables(d, vars).value_or(d));
  }
}

bool PathScope::allow_file(std::string_view path) {
  auto c = canonical_path(path);
  if (!c) return false;
  // The canonical form is fixed at this moment. A link changed later doesn't change the entry.
  files_.push_back(*c);
  return true;
}

bool PathScope::allow_directory(std::string_view path, bool recursive) {
  auto c = canonical_path(path);
  if (!c) return false;
  dirs_.emplace_back(*c, recursive);
  return true;
}

// Copies run-time files and folders but not the other scope's patterns. This scope's own deny
// patterns still win over the copied entries.
void PathScope::add_runtime_entries(const PathScope& other) {
  files_.insert(files_.end(), other.files_.begin(), other.files_.end());
  dirs_.insert(dirs_.end(), other.dirs_.begin(), other.dirs_.end());
}

bool PathScope::is_denied(std::string_view canonical) const {
  constexpr std::string_view kBeneath = "/**";
  for (const auto& d : deny_) {
    if (glob_match(d, canonical)) return true;
    // "X/**" is there to keep X out of reach: X itself goes with it.
    std::string_view folder = d;
    if (folder.size() > kBeneath.size() && folder.substr(folder.size() - kBeneath.size()) == kBeneath &&
        glob_match(folder.substr(0, folder.size() - kBeneath.size()), canonical))
      return true;
  }
  return false;
}

bool PathScope::holds_denied(std::string_view canonical) const {
  for (const auto& d : deny_)
    if (glob_matches_below(d, canonical)) return true;
  return false;
}

std::optional<std::string> PathScope::check(std::string_view path) const {
  auto c = canonical_path(path);
  if (!c || !allows(*c)) return std::nullopt;
  return c;
}

bool PathScope::allows(std::string_view c) const {
  // Tested before the allow patterns and run-time entries, so none of them can bring a denied path
  // back.
  if (is_denied(c)) return false;
  GlobOptions opts{true, literal_leading_dot_};
  for (const auto& a : allow_)
    if (glob_match(a, c, opts)) return true;
  for (const auto& f : files_)
    if (f == c) return true;
  for (const auto& [dir, recursive] : dirs_) {
    if (c == dir) return true;
    // The closing slash keeps "/a/bc" from counting as below "/a/b". The root already ends in one.
    std::string prefix = dir == "/" ? "/" : dir + "/";
    if (!starts_with(c, prefix)) continue;
    std::string_view below = c.substr(prefix.size());
    // Without recursion only direct children pass: "x" does, "x/y" does not.
    if (!recursive && below.find('/') != std::string_view::npos) continue;
    // Looks for a leading dot in the first component and, through "/.", in the deeper ones, so
    // both ".x" and "x/.y" are passed over.
    if (literal_leading_dot_ && (below.empty() || below[0] == '.' || below.find("/.") != std::string_view::npos))
      continue;
    return true;
  }
  return false;
}

bool PathScope::allows_change(std::string_view c) const { return allows(c) && !holds_denied(c); }

bool url_in_scope(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
                  std::string_view url) {
  GlobOptions opts{false, false};
  for (const auto& d : deny)
    if (glob_match(d, url, opts)) return false;
  for (const auto& a : allow)
    if (glob_match(a, url, opts)) return true;
  return false;
}

}  // namespace fw::scope
