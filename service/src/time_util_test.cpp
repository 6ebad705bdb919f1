/*
 * Checks parsing through the formatted result, the refusal of malformed text, and that stamps keep
 * rising when the clock is shifted back.
 */
#include "time_util.h"

#include <gtest/gtest.h>

namespace mlsync {

TEST(TimeUtil, ParsesOffsetsAsInstants) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"2026-12-15T07:12:15.123456+00:00", "2026-12-15T07:12:15.123456+00:00"},
      {"2026-12-15T07:12:15.123Z", "2026-12-15T07:12:15.123000+00:00"},
      {"2026-12-15T09:12:15+02:00", "2026-12-15T07:12:15.000000+00:00"},
      {"2026-12-15 01:42:15.5-05:30", "2026-12-15T07:12:15.500000+00:00"},
      {"2024-02-29T00:00:00", "2024-02-29T00:00:00.000000+00:00"},
      {"1969-12-31T23:59:59.999999Z", "1969-12-31T23:59:59.999999+00:00"},
      {"2026-12-15T07:12:15.123456789Z", "2026-12-15T07:12:15.123456+00:00"},
      {"2026-12-15", "2026-12-15T00:00:00.000000+00:00"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_timestamp(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(format_timestamp(*parsed), c.expected) << c.text;
    // Parsing the formatted text must give the same instant, which catches any loss between the
    // two directions.
    EXPECT_EQ(parse_timestamp(format_timestamp(*parsed)), parsed) << c.text;
  }
}

TEST(TimeUtil, RefusesMalformedTimes) {
  // 2023 is not a leap year. The last four have a fraction without digits, trailing text, a space
  // where the offset's sign belongs, and a one-digit offset hour.
  for (const char* bad : {"", "yesterday", "2023-02-29T00:00:00Z", "2026-13-01T00:00:00Z", "2026-12-15T25:00:00Z",
                          "2026-12-15T07:12:15.Z", "2026-12-15T07:12:15Zjunk", "2026-12-15T07:12:15 00:00",
                          "2026-12-15T07:12:15+0"}) {
    EXPECT_FALSE(parse_timestamp(bad)) << bad;
  }
}

TEST(TimeUtil, StampsIncreaseEvenWhenTheClockGoesBack) {
  Clock clock;
  int64_t a = clock.next_stamp();
  // An hour back puts now() below a, so b and c have to come from last + 1.
  clock.set_offset(-3600LL * 1000000);
  int64_t b = clock.next_stamp();
  int64_t c = clock.next_stamp();
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
}

}  // namespace mlsync
