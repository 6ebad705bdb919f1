/*
 * Decides whether the running executable may be replaced in place. running_install collects the
 * facts from the system, and can_self_update judges only the facts it is handed.
 */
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
  // The prefixes end in "/", so "/optional/app" is not taken for "/opt/". They are tested before
  // ownership, so root is refused under /usr too.
  for (auto prefix : kSystemPrefixes)
    if (path.starts_with(prefix)) return false;
  return facts.owner == facts.user && facts.folder_writable;
}

std::optional<InstallFacts> running_install() {
  const auto exe = fw::paths::current_exe();
  if (!exe) return std::nullopt;
  const auto canonical = fw::paths::canonical_path(*exe);
  if (!canonical) return std::nullopt;
  struct stat st;
  if (::stat(canonical->c_str(), &st) != 0) return std::nullopt;
  InstallFacts facts;
  facts.executable = *canonical;
  facts.owner = st.st_uid;
  facts.user = ::geteuid();
  // Creating or renaming entries in a folder needs both write and search permission.
  facts.folder_writable = ::access(canonical->parent_path().c_str(), W_OK | X_OK) == 0;
  return facts;
}

}  // namespace ml::updater
