#pragma once
// The user's folders on Linux (home, XDG base directories) and the application's folders
// in them, named after its identifier. The framework's one resolver of these folders:
// everything that needs the home folder or an XDG folder asks here.
#include <filesystem>
#include <optional>
#include <string>

namespace fw::paths {

// $HOME when it holds an absolute path, else the home folder of the user's passwd entry;
// nothing when neither gives one. The root folder ("/", however spelled) is no home
// folder: the file scopes stand on it.
std::optional<std::filesystem::path> home_dir();
// An XDG variable counts only when it holds an absolute path other than the root folder;
// otherwise the folder under the home folder (nothing without a home folder).
std::optional<std::filesystem::path> config_base();  // $XDG_CONFIG_HOME or ~/.config
std::optional<std::filesystem::path> data_base();    // $XDG_DATA_HOME or ~/.local/share
std::optional<std::filesystem::path> cache_base();   // $XDG_CACHE_HOME or ~/.cache
// $TMPDIR when it holds an absolute path other than "/", else /tmp.
std::filesystem::path temp_dir();

std::optional<std::filesystem::path> app_config_dir(const std::string& identifier);
std::optional<std::filesystem::path> app_data_dir(const std::string& identifier);
std::optional<std::filesystem::path> app_local_data_dir(const std::string& identifier);  // = data dir
std::optional<std::filesystem::path> app_cache_dir(const std::string& identifier);

// The running executable (readlink /proc/self/exe).
std::optional<std::filesystem::path> current_exe();

// All symbolic links and relative parts resolved; nothing when absent or unresolvable.
std::optional<std::filesystem::path> canonical_path(const std::optional<std::filesystem::path>& p);

}  // namespace fw::paths
