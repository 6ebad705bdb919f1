/*
 * Checks how embedded files are served: which table entry a request path leads to, its content
 * type, the content security policy with its script hashes and nonces, and the sync key placed in
 * the app page. The serving tests build EmbeddedAssets over a table, call serve_asset and compare
 * the result with the table's own bytes. Where exact nonces matter, a counter replaces the random
 * source, so that two responses can be compared whole. The helpers for policies and escaping are
 * also tested directly.
 */
#include "asset_serving.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include "asset_test_support.hpp"

namespace marrowleaf {
// This has to stand outside the unnamed namespace below, where the same declaration would name a
// different function local to this file.
const AssetTable& fixture_asset_table();
}

namespace marrowleaf {
namespace {

using namespace asset_test;

constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "connect-src 'self' ipc://localhost; object-src 'none'";

// A predictable nonce source: "nonce1", "nonce2" and so on. Tests pass it with std::ref, so the
// count stays in their own object.
struct Counter {
  int n = 0;
  std::string operator()() { return "nonce" + std::to_string(++n); }
};

struct LookupCase {
  const char* path;
  const char* served;
};

// GoogleTest finds this by argument-dependent lookup, so it must share the namespace of its type;
// without it a failing case would be printed as raw bytes.
void PrintTo(const LookupCase& c, std::ostream* os) { *os << '"' << c.path << '"'; }

class Lookup : public testing::TestWithParam<LookupCase> {};

// The empty sync key adds nothing to the page, so the body can be compared byte for byte with the
// table entry.
TEST_P(Lookup, FollowsPathThenHtmlThenIndexThenAppPage) {
  const EmbeddedAssets assets(fixture_asset_table());
  const auto r = serve_asset(assets, GetParam().path, kPolicy, "");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.key, GetParam().served);
  EXPECT_EQ(r.body, *assets.get(GetParam().served));
}

// Query and fragment are cut and escapes decoded ("%2E" is ".", "%61" is "a") before the lookup.
// "/about" finds "/about.html", "/guide" finds the index page of its folder, and what matches
// nothing gets the app page with status 200, even a missing script. The last three show that case
// counts, that ".." is not resolved to a file, and that a stray "%" matches none.
INSTANTIATE_TEST_SUITE_P(Paths, Lookup, testing::Values(
    LookupCase{"/", "/index.html"},
    LookupCase{"", "/index.html"},
    LookupCase{"/index.html", "/index.html"},
    LookupCase{"/index.html?about-window=1", "/index.html"},
    LookupCase{"/some/route", "/index.html"},
    LookupCase{"/some/route/", "/index.html"},
    LookupCase{"/assets/missing.js", "/index.html"},
    LookupCase{"/assets/app.js", "/assets/app.js"},
    LookupCase{"/assets/app.js#x", "/assets/app.js"},
    LookupCase{"/assets/app%2Ejs", "/assets/app.js"},
    LookupCase{"/%61ssets/app.js", "/assets/app.js"},
    LookupCase{"/about", "/about.html"},
    LookupCase{"/guide", "/guide/index.html"},
    LookupCase{"/guide/", "/guide/index.html"},
    LookupCase{"/ASSETS/APP.JS", "/index.html"},
    LookupCase{"/assets/../assets/app.js", "/index.html"},
    LookupCase{"/assets/app.js%", "/index.html"}));

struct TypeCase {
  const char* key;
  const char* type;
};

void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.key; }

class ContentType : public testing::TestWithParam<TypeCase> {};

TEST_P(ContentType, ByExtensionThenLeadingBytes) {
  const EmbeddedAssets assets(fixture_asset_table());
  const auto r = serve_asset(assets, GetParam().key, kPolicy, "");
  // Asserted first, because a key missing from the table would get the app page and then fail with
  // a misleading HTML type.
  ASSERT_EQ(r.key, GetParam().key);
  EXPECT_EQ(r.content_type, GetParam().type);
  EXPECT_EQ(header(r, "Content-Type"), GetParam().type);
}

// "/assets/logo", "/_headers" and "/assets/blob" have no extension, so their bytes decide the
// type.
INSTANTIATE_TEST_SUITE_P(Files, ContentType, testing::Values(
    TypeCase{"/index.html", "text/html; charset=utf-8"},
    TypeCase{"/assets/app.js", "text/javascript; charset=utf-8"},
    TypeCase{"/assets/worker.mjs", "text/javascript; charset=utf-8"},
    TypeCase{"/assets/style.css", "text/css; charset=utf-8"},
    TypeCase{"/version.json", "application/json"},
    TypeCase{"/assets/icon.svg", "image/svg+xml"},
    TypeCase{"/assets/logo", "image/png"},
    TypeCase{"/assets/glyphs.woff2", "font/woff2"},
    TypeCase{"/_headers", "text/plain; charset=utf-8"},
    TypeCase{"/assets/blob", "application/octet-stream"}));

TEST(ContentTypeSniffing, RecognisesPicturesAndFontsByLeadingBytes) {
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes, at which a plain literal would end. The AVIF literal is
  // split because "\x1c" would otherwise take the "f" of "ftyp" as another hex digit. The last two
  // differ in encoding: "\xc3\xa9" is valid UTF-8 and counts as text, a lone "\xe9" is not.
  const std::pair<std::string, const char*> cases[] = {
      {"\xff\xd8\xff\xe0\x00\x10JFIF"s, "image/jpeg"},
      {"GIF89a\x01\x00"s, "image/gif"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"\x00\x00\x00\x1c" "ftypavif\x00\x00"s, "image/avif"},
      {"wOFF\x00\x01\x00\x00"s, "font/woff"},
      {"OTTO\x00\x0a"s, "font/otf"},
      {"\x00\x01\x00\x00\x00\x0a"s, "font/ttf"},
      {"\x00\x00\x01\x00\x01\x00"s, "image/vnd.microsoft.icon"},
      {"%PDF-1.7"s, "application/pdf"},
      {"caf\xc3\xa9 au lait\n"s, "text/plain; charset=utf-8"},
      {"caf\xe9"s, "application/octet-stream"},
  };
  // "/f" has no extension, which leaves only the bytes to go by.
  for (const auto& [bytes, type] : cases) EXPECT_EQ(content_type_for("/f", bytes), type) << type;
  // The extension wins over the bytes.
  EXPECT_EQ(content_type_for("/a.JS", "\x89PNG\r\n\x1a\n"), "text/javascript; charset=utf-8");
}

TEST(PagePolicy, AppPageCarriesEveryScriptHashOnceAndNoStyleNonce) {
  const EmbeddedAssets assets(fixture_asset_table());
  for (const char* path : {"/", "/some/route", "/assets/missing.js"}) {
    // A new counter for each path, so every response starts again at "nonce1".
    Counter nonces;
    const auto r = serve_asset(assets, path, kPolicy, "", std::ref(nonces));
    const auto csp = header(r, "Content-Security-Policy");
    ASSERT_FALSE(csp.empty()) << path;

    auto script_src = directive(csp, "script-src");
    ASSERT_FALSE(script_src.empty());
    EXPECT_EQ(script_src.front(), "'self'");
    // A multiset keeps repeats, so a hash named twice in the policy makes the comparison below
    // fail.
    std::multiset<std::string> hashes;
    for (const auto& s : script_src) {
      if (s.starts_with("'sha256-")) hashes.insert(s);
    }
    // Two scripts of the site have the same bytes: their hash is named once.
    const auto listed = assets.script_hashes();
    const std::set<std::string> distinct(listed.begin(), listed.end());
    // The fixture must really hold a repeated script, or the check for single naming would prove
    // nothing.
    ASSERT_LT(distinct.size(), listed.size());
    EXPECT_EQ(hashes, std::multiset<std::string>(distinct.begin(), distinct.end()));
    EXPECT_NE(std::find(script_src.begin(), script_src.end(), "'nonce-" + r.script_nonce + "'"),
              script_src.end());
    EXPECT_EQ(r.script_nonce, "nonce1");

    // Browsers ignore 'unsafe-inline' once a nonce or hash stands beside it, so a style nonce here
    // would block the app page's inline styles.
    EXPECT_EQ(directive(csp, "style-src"), (std::vector<std::string>{"'self'", "'unsafe-inline'"})) << csp;
    EXPECT_EQ(directive(csp, "default-src"), std::vector<std::string>{"'self'"});
    EXPECT_EQ(directive(csp, "connect-src"), (std::vector<std::string>{"'self'", "ipc://localhost"}));
    EXPECT_EQ(directive(csp, "object-src"), std::vector<std::string>{"'none'"});
  }
}

TEST(PagePolicy, ScriptsAndOtherFilesGetNoPolicy) {
  const EmbeddedAssets assets(fixture_asset_table());
  for (const char* path : {"/assets/app.js", "/assets/worker.mjs", "/assets/style.css", "/version.json"}) {
    const auto r = serve_asset(assets, path, kPolicy, "");
    EXPECT_FALSE(has_header(r, "Content-Security-Policy")) << path;
    EXPECT_TRUE(r.script_nonce.empty());
  }
}

// The script nonce is drawn first and takes "nonce1", so the style nonce is "nonce2". It must be
// the same in the body and in the policy, or the browser would refuse the style element.
TEST(PagePolicy, PageWithNoncePlaceholderGetsAFreshStyleNonceInBodyAndPolicy) {
  const EmbeddedAssets assets(fixture_asset_table());
  Counter nonces;
  const auto r = serve_asset(assets, "/404.html", kPolicy, "", std::ref(nonces));
  const auto csp = header(r, "Content-Security-Policy");
  const auto style_src = directive(csp, "style-src");
  // The two sources of kPolicy and the nonce after them.
  ASSERT_EQ(style_src.size(), 3u) << csp;
  EXPECT_EQ(style_src[2], "'nonce-nonce2'");
  EXPECT_EQ(r.body.find(kStyleNoncePlaceholder), std::string::npos);
  EXPECT_NE(r.body.find("<style nonce=\"nonce2\">"), std::string::npos) << r.body;
}

TEST(PagePolicy, InlineScriptHashOfThePageIsAdded) {
  const EmbeddedAssets assets(fixture_asset_table());
  const auto r = serve_asset(assets, "/inline.html", kPolicy, "");
  const auto script_src = directive(header(r, "Content-Security-Policy"), "script-src");
  const auto page = assets.page_hashes("/inline.html");
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(std::count(script_src.begin(), script_src.end(), std::string(page[0])), 1);
  // Only the executed inline script counts: the distinct file hashes plus it, 'self' and a nonce.
  const std::set<std::string> distinct(assets.script_hashes().begin(), assets.script_hashes().end());
  // The three are 'self', the nonce and the page's own hash: with 4 distinct file hashes the
  // directive has 7 sources.
  EXPECT_EQ(script_src.size(), distinct.size() + 3);
}

TEST(PagePolicy, NoncesAreFreshForEveryResponse) {
  const EmbeddedAssets assets(fixture_asset_table());
  std::set<std::string> seen;
  // Sixteen bytes in Base64 are five full groups (20 characters), then two characters and "==" for
  // the last byte.
  const std::regex base64_16(R"([A-Za-z0-9+/]{22}==)");
  for (int i = 0; i < 20; ++i) {
    const auto r = serve_asset(assets, "/", kPolicy, "");
    EXPECT_TRUE(std::regex_match(r.script_nonce, base64_16)) << r.script_nonce;
    seen.insert(r.script_nonce);
  }
  // The set drops repeats, so 20 entries mean that no nonce came twice.
  EXPECT_EQ(seen.size(), 20u);
}

// A script-src replaces default-src for scripts instead of adding to it. A new one therefore
// starts with the sources of default-src; otherwise 'self' and blob: would be lost as soon as a
// hash is added.
TEST(PagePolicy, MissingScriptSrcStartsFromDefaultSrc) {
  EXPECT_EQ(add_policy_sources("default-src 'self' blob:; img-src data:", "script-src", {"'sha256-x'"}),
            "default-src 'self' blob:; img-src data:; script-src 'self' blob: 'sha256-x'");
  // With no default-src to start from, the new directive holds just the added source.
  EXPECT_EQ(add_policy_sources("img-src data:", "script-src", {"'nonce-a'"}), "img-src data:; script-src 'nonce-a'");
  // An existing directive is extended where it stands, and uneven spaces around ";" are tidied.
  EXPECT_EQ(add_policy_sources(" script-src 'self' ;style-src 'self'", "style-src", {"'nonce-b'"}),
            "script-src 'self'; style-src 'self' 'nonce-b'");
}

// A key that would end the attribute and open a script if it went in as it is.
constexpr std::string_view kHostileKey = "ey.J\"><script>alert('k')</script>&amp;\t<!--";
// The tab becomes "&#9;", and the "&amp;" already in the key becomes "&amp;amp;", so a browser
// decoding the attribute gets the exact key back.
constexpr std::string_view kHostileKeyEscaped =
    "ey.J&quot;&gt;&lt;script&gt;alert(&#39;k&#39;)&lt;/script&gt;&amp;amp;&#9;&lt;!--";

// The table's page with `element` put right before its "</head>", worked out here.
std::string page_with_before_head_end(const EmbeddedAssets& assets, std::string_view key, std::string_view element) {
  // ASSERT_NE works only in functions returning void, so the helper uses EXPECT_NE; if the tag is
  // missing, insert then throws on npos and the test still fails. The line break and two spaces
  // after the element are part of the expected body.
  std::string page = *assets.get(key);
  const auto at = page.find("</head>");
  EXPECT_NE(at, std::string::npos);
  page.insert(at, std::string(element) + "\n  ");
  return page;
}

// Counts matches that do not overlap: "aa" is found once in "aaa". `part` must not be empty, since
// the search would then never move on.
std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST(SyncKey, AppPageCarriesItEscapedInOneMetaElementBeforeTheHeadEnds) {
  const EmbeddedAssets assets(fixture_asset_table());
  const std::string meta = "<meta name=\"marrowleaf-sync-key\" content=\"" + std::string(kHostileKeyEscaped) + "\">";
  // Every path below falls back to the app page, so one expected body serves them all.
  const std::string expected = page_with_before_head_end(assets, "/index.html", meta);
  for (const char* path : {"/", "/index.html", "/some/route", "/assets/missing.js"}) {
    const auto r = serve_asset(assets, path, kPolicy, kHostileKey);
    EXPECT_EQ(r.key, "/index.html") << path;
    EXPECT_EQ(r.body, expected) << path;
    EXPECT_EQ(count_of(r.body, "marrowleaf-sync-key"), 1u) << path;
    // Nothing of the key opens an element: the page has the table's one script tag still.
    EXPECT_EQ(count_of(r.body, "<script"), count_of(*assets.get("/index.html"), "<script")) << path;
    EXPECT_EQ(r.body.find(kHostileKey), std::string::npos) << path;
  }
}

TEST(SyncKey, NoOtherFileCarriesIt) {
  const EmbeddedAssets assets(fixture_asset_table());
  // Counted so that the test cannot pass with a loop that compared next to nothing.
  int others = 0;
  for (const auto key : assets.keys()) {
    if (key == "/index.html") continue;
    ++others;
    // Two counters starting alike give both responses the same nonces, so even a page with a style
    // nonce in its body must come out equal.
    Counter with_key, without_key;
    const auto keyed = serve_asset(assets, key, kPolicy, "KEY-of-the-service", std::ref(with_key));
    const auto plain = serve_asset(assets, key, kPolicy, "", std::ref(without_key));
    // Makes sure the file itself was served and not the app page, which does carry the key.
    ASSERT_EQ(keyed.key, key);
    EXPECT_EQ(keyed.body, plain.body) << key;
    EXPECT_EQ(keyed.body.find("KEY-of-the-service"), std::string::npos) << key;
    EXPECT_EQ(keyed.body.find("marrowleaf-sync-key"), std::string::npos) << key;
  }
  // Other pages (404.html and inline.html with a head of their own), scripts and the rest.
  EXPECT_GE(others, 10);
}

// The key sits in a meta element, which is neither script nor style, so the policy needs no
// further source. Equal headers also show that the key changes neither the number nor the order of
// nonces drawn.
TEST(SyncKey, PolicyAndNoncesAreThoseOfThePageWithoutIt) {
  const EmbeddedAssets assets(fixture_asset_table());
  for (const char* path : {"/", "/some/route"}) {
    Counter with_key, without_key;
    const auto keyed = serve_asset(assets, path, kPolicy, kHostileKey, std::ref(with_key));
    const auto plain = serve_asset(assets, path, kPolicy, "", std::ref(without_key));
    EXPECT_EQ(keyed.headers, plain.headers) << path;
    EXPECT_EQ(keyed.script_nonce, plain.script_nonce) << path;
  }
}

TEST(SyncKey, AKeyHoldingThePagesStyleNoncePlaceholderIsDataAndAddsNoNonce) {
  const EmbeddedAssets assets(fixture_asset_table());
  // If the key were inserted before the placeholder is searched for, this part of it would be
  // replaced by a nonce and the policy would gain a style source. The expected body therefore
  // holds the key unchanged.
  const std::string key = "ey." + std::string(kStyleNoncePlaceholder) + ".sig";
  Counter with_key, without_key;
  const auto keyed = serve_asset(assets, "/", kPolicy, key, std::ref(with_key));
  const auto plain = serve_asset(assets, "/", kPolicy, "", std::ref(without_key));
  EXPECT_EQ(keyed.body, page_with_before_head_end(assets, "/index.html",
                                                  "<meta name=\"marrowleaf-sync-key\" content=\"" + key + "\">"));
  // The app page has no style nonce of its own, and the key gives it none.
  EXPECT_EQ(keyed.headers, plain.headers);
}

TEST(SyncKey, WithoutAKeyThePageHasNoElementForIt) {
  const EmbeddedAssets assets(fixture_asset_table());
  const auto r = serve_asset(assets, "/", kPolicy, "");
  // An empty key leaves the page exactly as in the table, without even an empty element.
  EXPECT_EQ(r.body, *assets.get("/index.html"));
  EXPECT_EQ(r.body.find("marrowleaf-sync-key"), std::string::npos);
}

TEST(SyncKey, AttributeEscapingLeavesNothingThatEndsTheValue) {
  EXPECT_EQ(html_attribute_escape("eyJhbGciOiJI.UzI1-NiJ9_x"), "eyJhbGciOiJI.UzI1-NiJ9_x");
  EXPECT_EQ(html_attribute_escape(""), "");
  EXPECT_EQ(html_attribute_escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&#39;f");
  // Text that looks escaped already is data like any other and is escaped again.
  EXPECT_EQ(html_attribute_escape("&amp;"), "&amp;amp;");
  // The explicit length brings the zero byte in. Control characters become decimal references,
  // "\x7f" being 127.
  EXPECT_EQ(html_attribute_escape(std::string_view("\r\n\x7f\0", 4)), "&#13;&#10;&#127;&#0;");
  // Bytes above 127 pass unchanged, which keeps UTF-8 text whole.
  EXPECT_EQ(html_attribute_escape("caf\xc3\xa9 \xe2\x9c\x93"), "caf\xc3\xa9 \xe2\x9c\x93");
  EXPECT_EQ(html_attribute_escape(kHostileKey), kHostileKeyEscaped);
}

TEST(Serving, WithoutAnAppPageNamesTheMissingAsset) {
  // The only entry is a script, so there is no app page to fall back to.
  static const AssetEntry none[] = {{"/only.js", 0, 0, 0}};
  const AssetTable table{{}, none, {}, {}};
  const EmbeddedAssets assets(table);
  const auto r = serve_asset(assets, "/some%20route/", kPolicy, "");
  EXPECT_EQ(r.status, 404);
  // The message names the path decoded and without its outer slashes: "/some%20route/" becomes
  // "some route".
  EXPECT_EQ(r.body, "asset not found: some route");
  EXPECT_FALSE(has_header(r, "Content-Security-Policy"));
}

}  // namespace
}  // namespace marrowleaf
