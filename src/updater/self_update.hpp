// Whether this program may replace its own executable: only an install the user owns in a
// folder the user can write (a per-user install, a development build). A package's or an
// administrator's install (/usr, `cmake --install` to a system prefix) is updated by the
// system's package manager, and the page offers a download instead.
#pragma once

#include <filesystem>
#include <optional>
#include <sys/types.h>

namespace ml::updater {

struct InstallFacts {
  std::filesystem::path executable;  // canonical
  uid_t owner = 0;                   // the executable's owner
  uid_t user = 0;                    // the effective user
  bool folder_writable = false;      // the user may create and rename files in its folder
};

bool can_self_update(const InstallFacts& facts);

/** The facts of the running executable; nothing when they cannot be read. */
std::optional<InstallFacts> running_install();

}  // namespace ml::updater
