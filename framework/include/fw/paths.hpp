#pragma once
// The application's folders on Linux (XDG base directories), named after its identifier.
#include <filesystem>
#include <optional>
#include <string>

namespace fw::paths {

std::optional<std::filesystem::path> home_dir();
std::optional<std::filesystem::path> config_base();  // $XDG_CONFIG_HOME or ~/.config
std::optional<std::filesystem::path> data_base();    // $XDG_DATA_HOME or ~/.local/share
std::optional<std::filesystem::path> cache_base();   // $XDG_CACHE_HOME or ~/.cache

std::optional<std::filesystem::path> app_config_dir(const std::string& identifier);
std::optional<std::filesystem::path> app_data_dir(const std::string& identifier);
std::optional<std::filesystem::path> app_local_data_dir(const std::string& identifier);  // = data dir
std::optional<std::filesystem::path> app_cache_dir(const std::string& identifier);

// The running executable (readlink /proc/self/exe).
std::optional<std::filesystem::path> current_exe();

// All symbolic links and relative parts resolved; nothing when absent or unresolvable.
std::optional<std::filesystem::path> canonical_path(const std::optional<std::filesystem::path>& p);

}  // namespace fw::paths
