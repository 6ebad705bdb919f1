/*
 * Runs the two percent-decoders side by side over one table of inputs, then checks the escaping of
 * log text. Each row holds the result expected of each decoder, nullopt standing for refused
 * input.
 */
#include "codec.h"

#include <gtest/gtest.h>

namespace mlsync {

TEST(Codec, DecodesAddressesOnlyToUtf8) {
  struct Case {
    const char* text;
    std::optional<std::string> path, query;
  };
  // The %00 row builds its expectation with std::string(1, '\0') because a "\0" literal would
  // convert to an empty string.
  const std::vector<Case> cases = {
      {"notes", "notes", "notes"},
      {"a+b%20c", "a+b c", "a b c"},
      {"%E2%82%AC", "\xe2\x82\xac", "\xe2\x82\xac"},           // the euro sign
      {"%F0%9F%98%80", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},  // four bytes
      {"%00", std::string(1, '\0'), std::string(1, '\0')},
      {"%FF", std::nullopt, std::nullopt},
      {"%C0%AF", std::nullopt, std::nullopt},      // overlong '/'
      {"%ED%A0%80", std::nullopt, std::nullopt},   // a surrogate
      {"%F4%90%80%80", std::nullopt, std::nullopt},  // past U+10FFFF
      {"%E2%82", std::nullopt, std::nullopt},      // cut short
      {"\xff", std::nullopt, std::nullopt},        // raw, not escaped
      {"%", std::nullopt, std::nullopt},
      {"%2", std::nullopt, std::nullopt},
      {"%G1", std::nullopt, std::nullopt},
      {"ok%zz", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_decode(c.text), c.path) << printable(c.text);
    EXPECT_EQ(url_decode(c.text), c.query) << printable(c.text);
  }
}

TEST(Codec, LogTextIsPrintable) {
  EXPECT_EQ(printable("/rest/v1/notes"), "/rest/v1/notes");
  // The backslash is escaped too, so a logged \x0a can't be mistaken for those four characters in
  // the input.
  EXPECT_EQ(printable("a\nb\\\xff"), "a\\x0ab\\x5c\\xff");
}

}  // namespace mlsync
