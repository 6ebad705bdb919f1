#include "src/updater/self_update.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string_view>

#include "fw/paths.hpp"

namespace ml::updater {

namespace {

// Folders the system's packages own: never written by the program itself.
constexpr std::array<std::string_view, 7> kSystemPrefixes = {"/usr/", "/bin/", "/sbin/", "/lib/", "/lib64/", "/opt/", "/snap/"};

}  // namespace

bool can_self_update(const InstallFacts& facts) {
  const std::string path = facts.executable.string();
  for (auto prefix : kSystemPrefixes)
    if (path.starts_with(prefix)) return false;
  return facts.owner == facts.user && facts.folder_writable;
}

std::optional<InstallFacts> running_install(const std::filesystem::path& exe_link) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink(exe_link, ec).string();
  if (ec) return std::nullopt;
  // An update (or a rebuild) renamed a new file over the running one: the kernel marks the link
  // " (deleted)". Taken off only when the link's text does not name the running file itself.
  constexpr std::string_view kDeleted = " (deleted)";
  struct stat running {}, named {};
  const bool names_running_file = ::stat(exe_link.c_str(), &running) == 0 && ::stat(exe.c_str(), &named) == 0 &&
                                  running.st_dev == named.st_dev && running.st_ino == named.st_ino;
  if (!names_running_file && exe.size() > kDeleted.size() && exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
  const auto canonical = fw::paths::canonical_path(std::filesystem::path(exe));
  if (!canonical) return std::nullopt;
  struct stat st;
  if (::stat(canonical->c_str(), &st) != 0) return std::nullopt;
  InstallFacts facts;
  facts.executable = *canonical;
  facts.owner = st.st_uid;
  facts.user = ::geteuid();
  facts.folder_writable = ::access(canonical->parent_path().c_str(), W_OK | X_OK) == 0;
  return facts;
}

}  // namespace ml::updater
