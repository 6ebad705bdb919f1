// Started by a user without any home folder, the application builds no file scopes
// (which would otherwise stand on "/" for "$HOME") and says why before it stops.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "framework/permissions/testing/temp_home.hpp"

namespace {

TEST(StartWithoutHome, StopsAndSaysWhy) {
  char log[] = "/tmp/ml-no-home-XXXXXX";
  int fd = ::mkstemp(log);
  ASSERT_GE(fd, 0);
  auto status = fw::testing::run_without_home([fd] {
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::alarm(60);  // carried over by exec: a launch that wrongly goes on ends here
    ::execl(ML_EXECUTABLE, ML_EXECUTABLE, static_cast<char*>(nullptr));
    return 127;
  });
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
