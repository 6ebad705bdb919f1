// The table built from the front end of this tree, served with the configured policy.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <sstream>

#include "asset_serving.hpp"
#include "configured_policy.hpp"
#include "embedded_assets.hpp"

namespace marrowleaf {
namespace {

// Formats a digest the way a policy lists it. The 32 digest bytes become 4 * 11 = 44 base64
// characters; EVP_EncodeBlock also writes a closing NUL, which lands on the string's own
// terminator.
std::string sha256_source(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string b64(44, '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + b64 + "'";
}

bool is_script(std::string_view key) { return key.ends_with(".js") || key.ends_with(".mjs"); }

// Gives the first header with exactly this spelling, or an empty string when there is none.
std::string header(const AssetResponse& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return {};
}

// Splits the policy at semicolons and returns the words after the directive's name: "script-src
// 'self'; object-src 'none'" asked for object-src gives just 'none'. A missing directive and one
// without values both come back empty.
std::vector<std::string> directive(const std::string& policy, const std::string& name) {
  std::vector<std::string> out;
  std::stringstream parts(policy);
  for (std::string part; std::getline(parts, part, ';');) {
    std::stringstream words(part);
    std::string first;
    words >> first;
    if (first != name) continue;
    for (std::string w; words >> w;) out.push_back(w);
  }
  return out;
}

TEST(ShippedTable, ListsTheHashOfEveryScriptAndNoInlineScriptOfTheAppPage) {
  const EmbeddedAssets assets(embedded_asset_table());
  std::vector<std::string> expected;
  for (const auto key : assets.keys()) {
    if (is_script(key)) expected.push_back(sha256_source(*assets.get(key)));
  }
  // The keys come in path order while the table lists its hashes in hash order, so the expected
  // list has to be sorted before the comparison. Duplicates stay: two scripts with equal bytes
  // must appear twice.
  std::sort(expected.begin(), expected.end());
  // Without this, a table without scripts would match an empty hash list and pass.
  ASSERT_FALSE(expected.empty());
  const auto hashes = assets.script_hashes();
  EXPECT_EQ(std::vector<std::string>(hashes.begin(), hashes.end()), expected);
  EXPECT_TRUE(assets.page_hashes("/index.html").empty());
}

TEST(ShippedTable, AppPageAnswersEveryPathThatNamesNoFileWithThePolicy) {
  const EmbeddedAssets assets(embedded_asset_table());
  const auto index = assets.get("/index.html");
  ASSERT_TRUE(index.has_value());
  const std::string policy = configured_page_policy();
  // Two routes, a missing file that looks like a script, and the page's own name must all give the
  // same page with status 200.
  for (const char* path : {"/", "/some/route", "/assets/missing.js", "/index.html"}) {
    const auto r = serve_asset(assets, path, policy);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body, *index) << path;
    const auto csp = header(r, "Content-Security-Policy");
    const auto script_src = directive(csp, "script-src");
    std::vector<std::string> hashes;
    std::copy_if(script_src.begin(), script_src.end(), std::back_inserter(hashes),
                 [](const std::string& s) { return s.starts_with("'sha256-"); });
    // The served policy is expected to name each hash once, although the table repeats the hash of
    // identical files. std::unique drops only neighbours, which is enough because the list is
    // sorted.
    std::vector<std::string> distinct(assets.script_hashes().begin(), assets.script_hashes().end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_EQ(hashes, distinct);
    // With 3 distinct hashes, script-src must hold 5 entries; one more or less means a source was
    // added or lost.
    EXPECT_EQ(script_src.size(), hashes.size() + 2) << "'self', the hashes and one nonce";
    EXPECT_EQ(directive(csp, "style-src"), (std::vector<std::string>{"'self'", "'unsafe-inline'"})) << path;
    EXPECT_EQ(directive(csp, "object-src"), std::vector<std::string>{"'none'"});
  }
}

TEST(ShippedTable, ScriptsAreServedAsJavaScriptWithoutAPolicy) {
  const EmbeddedAssets assets(embedded_asset_table());
  // Counted so that the test cannot pass on a table without scripts.
  int scripts = 0;
  for (const auto key : assets.keys()) {
    if (!is_script(key)) continue;
    ++scripts;
    const auto r = serve_asset(assets, key, configured_page_policy());
    // The key shows that the script itself was served and not the app page that stands in for
    // unknown paths.
    EXPECT_EQ(r.key, key);
    EXPECT_TRUE(r.content_type.starts_with("text/javascript")) << key;
    EXPECT_TRUE(header(r, "Content-Security-Policy").empty()) << key;
  }
  EXPECT_GT(scripts, 0);
}

}  // namespace
}  // namespace marrowleaf
