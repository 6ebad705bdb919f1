#include "fw/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace fw::paths {
namespace fs = std::filesystem;
namespace {
// An XDG variable counts only when it holds an absolute path.
std::optional<fs::path> xdg(const char* var, const char* fallback_under_home) {
  if (const char* v = std::getenv(var); v && v[0] == '/') return fs::path(v);
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / fallback_under_home;
}
}  // namespace

std::optional<fs::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h && h[0] == '/') return fs::path(h);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') return fs::path(pw->pw_dir);
  return std::nullopt;
}
std::optional<fs::path> config_base() { return xdg("XDG_CONFIG_HOME", ".config"); }
std::optional<fs::path> data_base() { return xdg("XDG_DATA_HOME", ".local/share"); }
std::optional<fs::path> cache_base() { return xdg("XDG_CACHE_HOME", ".cache"); }

static std::optional<fs::path> under(std::optional<fs::path> base, const std::string& id) {
  if (!base || id.empty()) return std::nullopt;
  return *base / id;
}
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

std::optional<fs::path> canonical_path(const std::optional<fs::path>& p) {
  if (!p) return std::nullopt;
  std::error_code ec;
  auto c = fs::canonical(*p, ec);
  if (ec) return std::nullopt;
  return c;
}

}  // namespace fw::paths
