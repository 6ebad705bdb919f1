/*
 * Finds the user's base folders and an application's folders below them, and the path of the
 * running program. A variable counts only when it names an absolute folder below the root;
 * otherwise the search falls back from the XDG variable to a folder under the home, and from $HOME
 * to the password database. A failed search travels to the caller as an empty optional, while
 * temp_dir ends at /tmp. No folder is created here.
 */
#include "fw/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace fw::paths {
namespace fs = std::filesystem;
namespace {

// An absolute folder other than the root folder itself, however spelled ("/", "//",
// "/usr/..", a link to "/"): a home of "/" would make "$HOME/**" every path there is.
bool below_root(const fs::path& p) {
  if (!p.is_absolute()) return false;
  std::error_code ec;
  // Resolves links in the part that exists, so a folder not made yet still passes; if that fails,
  // the spelling alone decides.
  fs::path real = fs::weakly_canonical(p, ec);
  return !(ec ? p.lexically_normal() : real).relative_path().empty();
}

// Returns the path as spelled, not resolved. An empty or relative value counts as unset.
std::optional<fs::path> absolute_env(const char* var) {
  if (const char* v = std::getenv(var); v && below_root(v)) return fs::path(v);
  return std::nullopt;
}

std::optional<fs::path> xdg(const char* var, const char* fallback_under_home) {
  if (auto v = absolute_env(var)) return v;
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / fallback_under_home;
}

// getpwuid_r: the folders are asked for from any thread.
std::optional<fs::path> passwd_home() {
  // sysconf gives -1 when there is no fixed limit, hence the 16384 fallback.
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == ERANGE) buf.resize(buf.size() * 2);
  if (!found || !found->pw_dir || !below_root(found->pw_dir)) return std::nullopt;
  return fs::path(found->pw_dir);
}

// An empty id would otherwise yield the base folder shared by all applications.
std::optional<fs::path> under(std::optional<fs::path> base, const std::string& id) {
  if (!base || id.empty()) return std::nullopt;
  return *base / id;
}

}  // namespace

std::optional<fs::path> home_dir() {
  if (auto h = absolute_env("HOME")) return h;
  return passwd_home();
}
std::optional<fs::path> config_base() { return xdg("XDG_CONFIG_HOME", ".config"); }
std::optional<fs::path> data_base() { return xdg("XDG_DATA_HOME", ".local/share"); }
std::optional<fs::path> cache_base() { return xdg("XDG_CACHE_HOME", ".cache"); }
fs::path temp_dir() { return absolute_env("TMPDIR").value_or("/tmp"); }

std::optional<fs::path> app_config_dir(const std::string& id) { return under(config_base(), id); }
std::optional<fs::path> app_data_dir(const std::string& id) { return under(data_base(), id); }
std::optional<fs::path> app_local_data_dir(const std::string& id) { return under(data_base(), id); }
std::optional<fs::path> app_cache_dir(const std::string& id) { return under(cache_base(), id); }

std::optional<fs::path> current_exe() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

// Unlike the check in below_root, this needs the path to exist.
std::optional<fs::path> canonical_path(const std::optional<fs::path>& p) {
  if (!p) return std::nullopt;
  std::error_code ec;
  auto c = fs::canonical(*p, ec);
  if (ec) return std::nullopt;
  return c;
}

}  // namespace fw::paths
