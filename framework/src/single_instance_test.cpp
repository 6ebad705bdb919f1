#include "fw/single_instance.hpp"

#include <gtest/gtest.h>

namespace fw::single_instance {
namespace {

TEST(SingleInstance, SocketPathFromIdentifier) {
  EXPECT_EQ(socket_path("app.marrowleaf"), "/tmp/app_marrowleaf_si.sock");
  EXPECT_EQ(socket_path("com.my-app.x"), "/tmp/com_my_app_x_si.sock");
}

TEST(SingleInstance, MessageRoundTrip) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"/home/u", {"/usr/bin/app", "notes.md", "list.TXT"}},
      {"/", {"/usr/bin/app"}},
      {"/w d", {"/usr/bin/app", "", "b c"}},  // an empty argument keeps its place
  };
  for (const auto& [cwd, args] : cases) {
    Bytes b = encode_message(cwd, args);
    auto m = decode_message(b);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->cwd, cwd);
    EXPECT_EQ(m->args, args);
  }
}

TEST(SingleInstance, EncodingIsWorkingDirTwoZerosThenArgs) {
  Bytes b = encode_message("/d", {"p", "a"});
  EXPECT_EQ(std::string(b.begin(), b.end()), std::string("/d\0\0p\0a", 7));
}

TEST(SingleInstance, AProbeOrGarbageIsNoMessage) {
  EXPECT_FALSE(decode_message({}));
  EXPECT_FALSE(decode_message({'/', 'x'}));
  EXPECT_FALSE(decode_message({'/', 0, 'x'}));
}

}  // namespace
}  // namespace fw::single_instance
