/*
 * Checks the nesting bound at its edge, malformed input, and the replacement of invalid bytes on
 * output.
 */
#include "json_text.h"

#include <gtest/gtest.h>

namespace mlsync {

TEST(JsonText, RefusesDocumentsNestedPastTheBound) {
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  EXPECT_TRUE(parse_json(nested(kMaxJsonDepth)).is_array());
  EXPECT_TRUE(parse_json(nested(kMaxJsonDepth + 1)).is_discarded());
  EXPECT_TRUE(parse_json(nested(200000)).is_discarded());
  // The object is a level itself: 1 + 64 = 65, one past the bound.
  EXPECT_TRUE(parse_json("{\"a\":" + nested(kMaxJsonDepth) + "}").is_discarded());
  // Brackets inside strings do not nest.
  EXPECT_TRUE(parse_json("{\"a\":\"" + nested(500) + "\\\"[[\"}").is_object());
  EXPECT_TRUE(parse_json("{\"a\":").is_discarded());
  EXPECT_TRUE(parse_json("\"\xff\"").is_discarded());
}

TEST(JsonText, DumpsTextThatIsNotUtf8WithoutThrowing) {
  nlohmann::json message = {{"message", std::string("table \xff\xfe")}};
  // Each of the two bad bytes becomes its own U+FFFD, three bytes long in UTF-8.
  EXPECT_EQ(dump_json(message), "{\"message\":\"table \xef\xbf\xbd\xef\xbf\xbd\"}");
}

}  // namespace mlsync
