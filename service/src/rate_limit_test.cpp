/*
 * Drives the limiter with hand-made times on an in-memory database, so refills are exact and
 * nothing sleeps. The second test feeds the parser good and malformed limit texts.
 */
#include "rate_limit.h"

#include <gtest/gtest.h>

namespace mlsync {

constexpr int64_t kSecond = 1000000;

TEST(RateLimit, ABucketEmptiesAndRefillsEvenly) {
  SqliteDatabase db(":memory:");
  RateLimiter limiter(db);
  limiter.create_schema();
  const RateLimit three_a_minute{3, 60};
  int64_t t = 1000 * kSecond;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(limiter.take("a", three_a_minute, t)) << i;
  EXPECT_EQ(limiter.take("a", three_a_minute, t), 20) << "one request comes back every 20 s";
  EXPECT_FALSE(limiter.take("b", three_a_minute, t)) << "another key has its own bucket";
  // Refused takes cost nothing: 15 s bring back 0.75 of a request, and the missing quarter needs 5
  // s more.
  EXPECT_EQ(limiter.take("a", three_a_minute, t + 15 * kSecond), 5);
  EXPECT_FALSE(limiter.take("a", three_a_minute, t + 20 * kSecond));
  EXPECT_TRUE(limiter.take("a", three_a_minute, t + 20 * kSecond));
  // A clock set back refills nothing, and refills stop at the bucket's size.
  EXPECT_TRUE(limiter.take("a", three_a_minute, t));
  // An hour would refill 180 requests, but the bucket holds three, so the fourth take is refused.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(limiter.take("a", three_a_minute, t + 3600 * kSecond)) << i;
  EXPECT_TRUE(limiter.take("a", three_a_minute, t + 3600 * kSecond));
  limiter.clear();
  EXPECT_FALSE(limiter.take("a", three_a_minute, t + 3600 * kSecond));
}

TEST(RateLimit, ReadsLimitsFromTheCommandLineForm) {
  RateLimits limits;
  std::string error;
  ASSERT_TRUE(set_rate_limit(limits, "sign-up=1000/60", error)) << error;
  EXPECT_EQ(limits.sign_up.count, 1000);
  EXPECT_EQ(limits.sign_up.seconds, 60);
  ASSERT_TRUE(set_rate_limit(limits, "account=5/1", error)) << error;
  EXPECT_EQ(limits.account.count, 5);
  // Covers missing parts, zeros, a sign, an unknown kind, a second slash and a trailing letter.
  for (const char* bad : {"sign-up", "sign-up=", "sign-up=10", "sign-up=10/", "sign-up=0/60", "sign-up=10/0",
                          "sign-up=-1/60", "signup=10/60", "=10/60", "password=1/2/3", "refresh=10/6x"}) {
    // The copy shows that a refused text leaves the sign-up limit as it was.
    RateLimits before = limits;
    EXPECT_FALSE(set_rate_limit(limits, bad, error)) << bad;
    EXPECT_EQ(limits.sign_up.count, before.sign_up.count) << bad;
  }
}

}  // namespace mlsync
