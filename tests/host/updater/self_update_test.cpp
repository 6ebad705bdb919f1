// Which installs replace their own executable: the user's own in a folder they can write.
#include "src/updater/self_update.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fw/paths.hpp"

namespace {

using ml::updater::InstallFacts;
using ml::updater::can_self_update;

TEST(SelfUpdate, Table) {
  struct Case {
    const char* what;
    InstallFacts facts;
    bool updates;
  };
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
  for (const auto& c : cases) EXPECT_EQ(can_self_update(c.facts), c.updates) << c.what;
}

TEST(SelfUpdate, TheRunningTestBinaryIsReadAsItIs) {
  const auto facts = ml::updater::running_install();
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->executable, fw::paths::canonical_path(fw::paths::current_exe()));
  EXPECT_EQ(facts->user, ::geteuid());
  EXPECT_EQ(facts->folder_writable, ::access(facts->executable.parent_path().c_str(), W_OK | X_OK) == 0);
}

TEST(SelfUpdate, AnExecutableReplacedWhileItRunsIsJudgedByTheProgramNowAtItsPath) {
  // A copy of a small program runs from a folder of the test; then a new file is renamed over it.
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("self-update-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path program = dir / "marrowleaf";
  fs::copy_file("/bin/sleep", program);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(program.c_str(), program.c_str(), "30", nullptr);
    ::_exit(127);
  }
  const fs::path link = "/proc/" + std::to_string(pid) + "/exe";
  std::error_code ec;
  for (int i = 0; i < 2000 && fs::read_symlink(link, ec) != program; ++i) ::usleep(1000);
  ASSERT_EQ(fs::read_symlink(link), program);
  fs::copy_file("/bin/sleep", dir / "marrowleaf.new");
  fs::rename(dir / "marrowleaf.new", program);
  ASSERT_EQ(fs::read_symlink(link).string(), program.string() + " (deleted)");
  const auto facts = ml::updater::running_install(link);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->executable, fs::canonical(program));
  EXPECT_EQ(facts->owner, ::geteuid());
  EXPECT_TRUE(facts->folder_writable);
  EXPECT_TRUE(can_self_update(*facts));
  fs::remove_all(dir);
}

}  // namespace
