// The table built from the front end of this tree, served with the configured policy.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "asset_serving.hpp"
#include "configured_policy.hpp"
#include "embedded_assets.hpp"
#include "asset_test_support.hpp"

namespace marrowleaf {
namespace {

using namespace asset_test;

TEST(ShippedTable, ListsTheHashOfEveryScriptAndNoInlineScriptOfTheAppPage) {
  const EmbeddedAssets assets(embedded_asset_table());
  const auto expected = expected_script_hashes(assets);
  // Without this, a table with no scripts would pass by comparing two empty lists.
  ASSERT_FALSE(expected.empty());
  const auto hashes = assets.script_hashes();
  EXPECT_EQ(std::vector<std::string>(hashes.begin(), hashes.end()), expected);
  // An inline script here would need a hash of its own in the policy, which the next test's exact
  // list of hashes would not match.
  EXPECT_TRUE(assets.page_hashes("/index.html").empty());
}

TEST(ShippedTable, AppPageAnswersEveryPathThatNamesNoFileWithThePolicy) {
  const EmbeddedAssets assets(embedded_asset_table());
  const auto index = assets.get("/index.html");
  ASSERT_TRUE(index.has_value());
  const std::string policy = configured_page_policy();
  for (const char* path : {"/", "/some/route", "/assets/missing.js", "/index.html"}) {
    // With an empty key nothing is added to the page, so its body can be compared with the stored
    // bytes.
    const auto r = serve_asset(assets, path, policy, "");
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body, *index) << path;
    const auto csp = header(r, "Content-Security-Policy");
    const auto script_src = directive(csp, "script-src");
    std::vector<std::string> hashes;
    std::copy_if(script_src.begin(), script_src.end(), std::back_inserter(hashes),
                 [](const std::string& s) { return s.starts_with("'sha256-"); });
    std::vector<std::string> distinct(assets.script_hashes().begin(), assets.script_hashes().end());
    // Identical files repeat a hash in script_hashes, while the policy names it once. Dropping
    // equal neighbours is enough because the list is sorted: A, A, B becomes A, B.
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_EQ(hashes, distinct);
    // The exact count catches any extra source: with 5 distinct hashes the directive must hold 8
    // entries.
    EXPECT_EQ(script_src.size(), hashes.size() + 3) << "'self', WebAssembly, the hashes and one nonce";
    // WebAssembly may be compiled (the HEIC decoder); script text never is.
    EXPECT_EQ(std::count(script_src.begin(), script_src.end(), "'wasm-unsafe-eval'"), 1) << path;
    EXPECT_EQ(std::count(script_src.begin(), script_src.end(), "'unsafe-eval'"), 0) << path;
    // Whole lists are compared, so an added source or a changed order fails as well.
    EXPECT_EQ(directive(csp, "style-src"), (std::vector<std::string>{"'self'", "'unsafe-inline'"})) << path;
    EXPECT_EQ(directive(csp, "object-src"), std::vector<std::string>{"'none'"});
  }
}

TEST(ShippedTable, ScriptsAreServedAsJavaScriptWithoutAPolicy) {
  const EmbeddedAssets assets(embedded_asset_table());
  // Counted so that the test cannot pass by finding no script to check.
  int scripts = 0;
  for (const auto key : assets.keys()) {
    if (!is_script(key)) continue;
    ++scripts;
    const auto r = serve_asset(assets, key, configured_page_policy(), "");
    EXPECT_EQ(r.key, key);
    EXPECT_TRUE(r.content_type.starts_with("text/javascript")) << key;
    // The header helper gives an empty string for a missing header, which is what passes here.
    EXPECT_TRUE(header(r, "Content-Security-Policy").empty()) << key;
  }
  EXPECT_GT(scripts, 0);
}

TEST(ShippedTable, AppPageIsServedWithTheKeyInItsHeadAndNoOtherFileIs) {
  const EmbeddedAssets assets(embedded_asset_table());
  // Holds no character that HTML escaping changes, so the tag can be put together by plain
  // concatenation and the key searched for as it stands.
  const std::string key = "eyJ0ZXN0.a2V5.c2VydmVk";
  const std::string meta = "<meta name=\"marrowleaf-sync-key\" content=\"" + key + "\">";
  const auto page = serve_asset(assets, "/", configured_page_policy(), key);
  const auto at = page.body.find(meta);
  ASSERT_NE(at, std::string::npos);
  // The first and the last occurrence share a position only if there is exactly one.
  EXPECT_EQ(page.body.find(key), page.body.rfind(key)) << "once";
  // The search from the tag's start finds its closing bracket, as the key contains none. With that
  // bracket at 100, </head> must start at 104, leaving exactly three characters between them.
  EXPECT_EQ(page.body.find("</head>"), page.body.find('>', at) + 4) << "right before the head ends";
  for (const auto name : assets.keys()) {
    if (name == "/index.html") continue;
    EXPECT_EQ(serve_asset(assets, name, configured_page_policy(), key).body.find(key), std::string::npos) << name;
  }
}

TEST(ShippedTable, NoFileOfTheBundleHoldsTheBuiltKey) {
  const std::string key = configured_sync_key();
  // scripts/build gives every build for this machine's own sync service that service's key.
  if (key.empty()) GTEST_SKIP() << "this build has no sync service key";
  const EmbeddedAssets assets(embedded_asset_table());
  // The skip above is needed for this search: an empty key would be found at position 0 of every
  // file.
  for (const auto name : assets.keys()) EXPECT_EQ(assets.get(name)->find(key), std::string::npos) << name;
}

}  // namespace
}  // namespace marrowleaf
