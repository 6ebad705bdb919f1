/*
 * Pins two rules down by example. device_group gives a stable 32-character group for one account
 * and fingerprint, and a different one once the account or a hash member changes;
 * challenge_exempt_origin exempts app-style schemes and keeps web origins under the challenge.
 */
#include "bot_challenge.h"
#include "devices.h"

#include <gtest/gtest.h>

namespace mlsync {

using nlohmann::json;

TEST(Devices, GroupFollowsTheAccountAndEveryFingerprintHash) {
  const std::string a(64, 'a');
  const std::string b(64, 'b');
  json fp = {{"platform_hash", "p"}, {"gpu_hash", "g"}, {"cores_hash", "c"}, {"language_hash", "l"}};
  std::string group = device_group(a, fp);
  EXPECT_EQ(group.size(), 32u);
  EXPECT_EQ(group, device_group(a, fp)) << "a reinstall with the same fingerprint shares the slot";
  EXPECT_NE(group, device_group(b, fp));
  for (const char* member : {"platform_hash", "gpu_hash", "cores_hash", "language_hash"}) {
    json other = fp;
    other[member] = "x";
    EXPECT_NE(group, device_group(a, other)) << member;
  }
  // A null hash counts as a value of its own, so losing the GPU hash moves the device to another
  // group.
  json no_gpu = fp;
  no_gpu["gpu_hash"] = nullptr;
  EXPECT_NE(group, device_group(a, no_gpu));
  // The members are kept apart: moving text from one to the next makes another group.
  json shifted = {{"platform_hash", "pg"}, {"gpu_hash", ""}, {"cores_hash", "c"}, {"language_hash", "l"}};
  // Joined without a separator, both sets of values would read "pgcl".
  json split = {{"platform_hash", "p"}, {"gpu_hash", "g"}, {"cores_hash", "c"}, {"language_hash", "l"}};
  EXPECT_NE(device_group(a, shifted), device_group(a, split));
}

TEST(BotChallenge, OnlyPagesOfOtherSchemesAreExempt) {
  // An empty origin, a missing scheme name and an upper-case HTTP must not slip through as another
  // scheme.
  for (const char* asked : {"", "null", "http://127.0.0.1:5173", "https://marrowleaf.app", "://x", "HTTP://x"})
    EXPECT_FALSE(challenge_exempt_origin(asked)) << asked;
  for (const char* exempt : {"app://localhost", "tauri://localhost"}) EXPECT_TRUE(challenge_exempt_origin(exempt)) << exempt;
}

}  // namespace mlsync
