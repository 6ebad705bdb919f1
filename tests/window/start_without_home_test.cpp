// Started by a user without any home folder, the application builds no file scopes
// (which would otherwise stand on "/" for "$HOME") and says why before it stops.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "framework/permissions/testing/temp_home.hpp"

extern char** environ;

namespace {

TEST(StartWithoutHome, StopsAndSaysWhy) {
  char log[] = "/tmp/ml-no-home-XXXXXX";
  int fd = ::mkstemp(log);
  ASSERT_GE(fd, 0);
  // Opened while this process is still its own user: the user without a home may not be let
  // through the folders above the build (a clone under /root, or in a folder of mktemp -d),
  // and the launch must not depend on where the clone stands.
  int exe = ::open(ML_EXECUTABLE, O_RDONLY | O_CLOEXEC);
  ASSERT_GE(exe, 0) << ML_EXECUTABLE << ": " << std::strerror(errno);
  auto status = fw::testing::run_without_home([fd, exe] {
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::alarm(60);  // carried over by exec: a launch that wrongly goes on ends here
    char* argv[] = {const_cast<char*>(ML_EXECUTABLE), nullptr};
    ::fexecve(exe, argv, environ);
    std::fprintf(stderr, "cannot start %s: %s\n", ML_EXECUTABLE, std::strerror(errno));
    return 127;
  });
  ::close(exe);
  ::close(fd);
  std::ifstream in(log);
  std::stringstream output;
  output << in.rdbuf();
  ::unlink(log);
  if (!status) GTEST_SKIP() << "no way to become a user without a home folder here (neither root nor user namespaces)";
  EXPECT_EQ(*status, 101) << output.str();
  EXPECT_EQ(output.str(), "error while building Marrowleaf: " + fw::scope::no_home_text() + "\n");
}

}  // namespace
