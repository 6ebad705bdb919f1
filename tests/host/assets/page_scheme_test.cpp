/*
 * Calls the handler made by page_scheme_handler directly, with requests built by hand over the
 * fixture table, so no window is needed. Each test fixes the policy and key when it makes the
 * handler, then checks status, headers and body. Bodies are copied into strings before they are
 * compared with the table's contents.
 */
#include "page_scheme.hpp"

#include <gtest/gtest.h>

namespace marrowleaf {
const AssetTable& fixture_asset_table();
}

namespace marrowleaf {
namespace {

fw::SchemeRequest request(std::string method, std::string path) {
  fw::SchemeRequest r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.uri = "app://localhost" + r.path;
  r.window = "main";
  return r;
}

bool has_header(const fw::SchemeResponse& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return true;
  }
  return false;
}

TEST(PageScheme, AnswersGetAndHeadFromTheTable) {
  const auto handler = page_scheme_handler(EmbeddedAssets(fixture_asset_table()), "script-src 'self'", "");
  const auto get = handler(request("GET", "/some/route"));
  EXPECT_EQ(get.status, 200);
  // The handler was given an empty key, so the page must equal the stored file byte for byte.
  EXPECT_EQ(std::string(get.body.begin(), get.body.end()), *EmbeddedAssets(fixture_asset_table()).get("/index.html"));
  EXPECT_TRUE(has_header(get, "Content-Security-Policy"));

  const auto head = handler(request("HEAD", "/assets/app.js"));
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
  // Content-Type has to be the first header, and HEAD must report it even though the body is
  // empty.
  EXPECT_EQ(head.headers.front(), (std::pair<std::string, std::string>{"Content-Type", "text/javascript; charset=utf-8"}));
  EXPECT_FALSE(has_header(head, "Content-Security-Policy"));
}

TEST(PageScheme, ServesTheAppPageWithTheKeyItWasGivenAndScriptsWithout) {
  const EmbeddedAssets assets(fixture_asset_table());
  const auto handler = page_scheme_handler(assets, "script-src 'self'", "key<&>\"");
  const auto page = handler(request("GET", "/some/route"));
  const std::string body(page.body.begin(), page.body.end());
  EXPECT_EQ(body, serve_asset(assets, "/", "script-src 'self'", "key<&>\"").body);
  // Each special character must be escaped exactly once: a second pass would turn &lt; into
  // &amp;lt;.
  EXPECT_NE(body.find("<meta name=\"marrowleaf-sync-key\" content=\"key&lt;&amp;&gt;&quot;\">"), std::string::npos) << body;

  const auto script = handler(request("GET", "/assets/app.js"));
  EXPECT_EQ(std::string(script.body.begin(), script.body.end()), *assets.get("/assets/app.js"));
}

TEST(PageScheme, RefusesOtherMethods) {
  const auto handler = page_scheme_handler(EmbeddedAssets(fixture_asset_table()), "script-src 'self'", "");
  for (const char* method : {"POST", "PUT", "DELETE"}) {
    // The path names an existing file, so the 405 can only come from the method.
    const auto r = handler(request(method, "/index.html"));
    EXPECT_EQ(r.status, 405) << method;
    EXPECT_FALSE(has_header(r, "Content-Security-Policy"));
  }
}

}  // namespace
}  // namespace marrowleaf
