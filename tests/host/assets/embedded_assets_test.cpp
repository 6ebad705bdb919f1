/*
 * Checks EmbeddedAssets over two tables: the fixture table, and a small one built in memory whose
 * entries misstate a Brotli stream. Expected values are worked out separately, the bytes from the
 * files under ML_FIXTURE_SITE and the hashes by the shared test helpers. The fixture table must
 * come from that same folder, as keys and contents are compared in full. Adding a script to the
 * site also changes the expected hash count.
 */
#include "embedded_assets.hpp"

#include <gtest/gtest.h>
#include <brotli/encode.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include "asset_test_support.hpp"

namespace marrowleaf {
const AssetTable& fixture_asset_table();
}

namespace marrowleaf {
namespace {

using namespace asset_test;

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(EmbeddedAssets, HoldsEveryFileOfTheSiteWithItsExactBytes) {
  const EmbeddedAssets assets(fixture_asset_table());
  const fs::path site = ML_FIXTURE_SITE;
  std::vector<std::string> expected;
  for (const auto& entry : fs::recursive_directory_iterator(site)) {
    if (!entry.is_regular_file()) continue;
    // Keys are paths below the site with forward slashes and a leading one, such as
    // /assets/app.js.
    const std::string key = "/" + fs::relative(entry.path(), site).generic_string();
    expected.push_back(key);
    const auto bytes = assets.get(key);
    ASSERT_TRUE(bytes.has_value()) << key;
    EXPECT_EQ(*bytes, read_file(entry.path())) << key;
  }
  // Directory iteration has no fixed order, so the expected list is sorted. The table's keys are
  // not, which makes their sorted order part of what is checked.
  std::sort(expected.begin(), expected.end());
  const auto keys = assets.keys();
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.end()), expected);
}

TEST(EmbeddedAssets, LookupIsByExactKey) {
  const EmbeddedAssets assets(fixture_asset_table());
  for (const char* key : {"index.html", "/INDEX.HTML", "/index.html ", "/assets/app", "/assets/", "", "/"}) {
    EXPECT_FALSE(assets.get(key).has_value()) << '"' << key << '"';
  }
  EXPECT_TRUE(assets.get("/index.html").has_value());
}

TEST(EmbeddedAssets, ScriptHashesAreTheSortedHashesOfEveryScript) {
  const EmbeddedAssets assets(fixture_asset_table());
  const auto expected = expected_script_hashes(assets);
  ASSERT_EQ(expected.size(), 3u) << "one per script file, identical files alike";
  const auto hashes = assets.script_hashes();
  EXPECT_EQ(std::vector<std::string>(hashes.begin(), hashes.end()), expected);
  // The length is 8 for the opening quote and sha256-, 44 for the base64 of 32 bytes, and 1 for
  // the closing quote.
  for (const auto& h : hashes) EXPECT_EQ(h.size(), 53u) << h;
}

TEST(EmbeddedAssets, PageHashesCoverExecutedInlineScriptsOnly) {
  const EmbeddedAssets assets(fixture_asset_table());
  const auto inline_page = assets.page_hashes("/inline.html");
  ASSERT_EQ(inline_page.size(), 1u);
  // The hash covers the exact text between the tags, so even a space added to the fixture's script
  // changes it.
  EXPECT_EQ(inline_page[0], sha256_source("window.answer = 42;"));
  EXPECT_TRUE(assets.page_hashes("/index.html").empty());
  EXPECT_TRUE(assets.page_hashes("/404.html").empty());
  EXPECT_TRUE(assets.page_hashes("/nope.html").empty());
}

TEST(EmbeddedAssets, StreamThatDisagreesWithItsEntryYieldsNothing) {
  const std::string plain = "hello, hello, hello";
  std::vector<unsigned char> blob(BrotliEncoderMaxCompressedSize(plain.size()));
  std::size_t size = blob.size();
  ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, plain.size(),
                                    reinterpret_cast<const std::uint8_t*>(plain.data()), &size, blob.data()));
  blob.resize(size);
  // The numbers are offset, stored size and plain size. The text has 19 bytes, so /longer claims
  // 20 and /shorter 18; /outside reaches one byte past the blob, and /truncated cuts off the
  // stream's last two bytes.
  const AssetEntry entries[] = {
      {"/longer", 0, size, plain.size() + 1},
      {"/outside", 0, size + 1, plain.size()},
      {"/right", 0, size, plain.size()},
      {"/shorter", 0, size, plain.size() - 1},
      {"/truncated", 0, size - 2, plain.size()},
  };
  const AssetTable table{blob, entries, {}, {}};
  const EmbeddedAssets assets(table);
  // The correct entry shows that the stream itself decodes, so the other four fail because of
  // their altered numbers.
  EXPECT_EQ(assets.get("/right"), plain);
  for (const char* key : {"/longer", "/outside", "/shorter", "/truncated"}) {
    EXPECT_FALSE(assets.get(key).has_value()) << key;
  }
}

}  // namespace
}  // namespace marrowleaf
