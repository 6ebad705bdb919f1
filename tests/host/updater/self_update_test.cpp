// Which installs replace their own executable: the user's own in a folder they can write.
#include "src/updater/self_update.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "fw/paths.hpp"

namespace {

using ml::updater::InstallFacts;
using ml::updater::can_self_update;

TEST(SelfUpdate, Table) {
  struct Case {
    const char* what;
    // Positional: the executable's path, its owner's uid, the running user's uid, and whether that
    // user can write the folder.
    InstallFacts facts;
    bool updates;
  };
  // Ownership and a writable folder are not enough: root's build under /root and root's copy in
  // /usr/local/bin both carry 0, 0, true, and only the path makes the second one false.
  const Case cases[] = {
      {"a development build of the user", {"/home/ann/src/marrowleaf/build/marrowleaf", 1000, 1000, true}, true},
      {"a per-user install", {"/home/ann/.local/bin/marrowleaf", 1000, 1000, true}, true},
      {"root's own build in its folder", {"/root/marrowleaf/build/marrowleaf", 0, 0, true}, true},
      {"a package's install", {"/usr/bin/marrowleaf", 0, 1000, false}, false},
      {"a package's install run by root", {"/usr/bin/marrowleaf", 0, 0, true}, false},
      {"cmake --install to /usr/local by root", {"/usr/local/bin/marrowleaf", 0, 0, true}, false},
      {"an install under /opt", {"/opt/marrowleaf/marrowleaf", 1000, 1000, true}, false},
      {"another user's executable", {"/home/bob/bin/marrowleaf", 1001, 1000, true}, false},
      {"the user's executable in a folder they cannot write", {"/srv/apps/marrowleaf", 1000, 1000, false}, false},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the row's text names the one that
  // failed.
  for (const auto& c : cases) EXPECT_EQ(can_self_update(c.facts), c.updates) << c.what;
}

TEST(SelfUpdate, TheRunningTestBinaryIsReadAsItIs) {
  const auto facts = ml::updater::running_install();
  // Stops here when there is no result, since the lines below dereference it.
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->executable, fw::paths::canonical_path(fw::paths::current_exe()));
  EXPECT_EQ(facts->user, ::geteuid());
  // Replacing a file in a folder takes both write and search permission on it.
  EXPECT_EQ(facts->folder_writable, ::access(facts->executable.parent_path().c_str(), W_OK | X_OK) == 0);
}

}  // namespace
