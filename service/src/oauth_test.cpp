/*
 * Tests the free functions of the OAuth code without a database or server: how return addresses
 * are parsed and allowed, the PKCE string forms, and HTML escaping. The two address tests are
 * tables run by a loop, and each failure prints its URL, so a new case needs only a new row.
 */
#include "oauth.h"

#include <gtest/gtest.h>

namespace mlsync {

TEST(OAuthReturn, ParsesOriginAndPath) {
  struct Case {
    const char* url;
    const char* origin;  // nullptr: refused
    const char* path;
  };
  // The accepted rows come first and show the normal form: lowercase scheme and host, default port
  // dropped, "/" for an empty path, query removed. The refused rows fail at different checks.
  // "javascript:alert(1)" has no "://", "%2e" is not a host character, "54321.evil.test" is too
  // long for a port, and "054321" has six digits where five are the limit.
  const Case cases[] = {
      {"http://127.0.0.1:54321/auth/desktop", "http://127.0.0.1:54321", "/auth/desktop"},
      {"HTTPS://App.Example.org:443/auth/callback?next=1", "https://app.example.org", "/auth/callback"},
      {"http://example.org:80", "http://example.org", "/"},
      {"https://example.org?x=1", "https://example.org", "/"},
      {"http://[::1]:8080/auth/connect", "http://[::1]:8080", "/auth/connect"},
      {"https://example.org/auth/desktop#code=1", nullptr, nullptr},   // fragment
      {"https://user@example.org/auth/desktop", nullptr, nullptr},     // user info
      {"https://a:b@example.org/", nullptr, nullptr},                  // user and password
      {"marrowleaf://auth/desktop", nullptr, nullptr},                 // not http(s)
      {"javascript:alert(1)", nullptr, nullptr},
      {"https://exa mple.org/", nullptr, nullptr},                     // white space
      {"https://example.org:99999/", nullptr, nullptr},                // port out of range
      {"https://example.org:/", nullptr, nullptr},
      {"https:///auth/desktop", nullptr, nullptr},                     // no host
      {"https://example.org\\@evil.test/", nullptr, nullptr},
      {"http://127.0.0.1:54321/auth\\desktop", nullptr, nullptr},     // a backslash anywhere
      {"http:127.0.0.1:54321/auth/desktop", nullptr, nullptr},         // no authority
      {"//127.0.0.1:54321/auth/desktop", nullptr, nullptr},            // scheme-relative
      {"http://127.0.0.1:54321\t/auth/desktop", nullptr, nullptr},     // a control character
      {"http://127.0.0.1%2eevil.test:54321/", nullptr, nullptr},       // encoded host
      {"http://127.0.0.1:54321:54321/", nullptr, nullptr},
      {"http://127.0.0.1:54321.evil.test/", nullptr, nullptr},
      {"http://127.0.0.1:054321/auth/desktop", nullptr, nullptr},      // a padded port
  };
  for (const auto& c : cases) {
    auto a = parse_return_address(c.url);
    if (!c.origin) {
      EXPECT_FALSE(a) << c.url;
      // A refused row has no origin or path to compare, and the optional must not be read.
      continue;
    }
    ASSERT_TRUE(a) << c.url;
    EXPECT_EQ(a->origin, c.origin) << c.url;
    EXPECT_EQ(a->path, c.path) << c.url;
  }
}

TEST(OAuthReturn, AllowsTheApplicationsPagesAndTheConfiguredOnes) {
  ServiceConfig config;
  config.app_origin = "http://127.0.0.1:54321";
  config.redirect_allow = {"https://app.example.org/welcome"};
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:54321/", true},
      {"http://127.0.0.1:54321/auth/desktop", true},
      {"http://127.0.0.1:54321/auth/desktop?lang=de", true},
      {"http://127.0.0.1:54321/auth/callback", true},
      {"http://127.0.0.1:54321/auth/connect", true},
      {"https://app.example.org/welcome", true},
      {"http://127.0.0.1:54321/auth/desktop/", false},        // another path
      {"http://127.0.0.1:54321/settings", false},
      {"http://127.0.0.1:54322/auth/desktop", false},         // another port
      {"https://127.0.0.1:54321/auth/desktop", false},        // another scheme
      {"http://127.0.0.1.evil.test:54321/auth/desktop", false},  // look-alike host
      {"https://app.example.org/welcome/x", false},
      {"https://app.example.org.evil.test/welcome", false},
      {"http://127.0.0.1:54321/auth/desktop.evil", false},     // a path prefix
      {"http://127.0.0.1:54321/auth//desktop", false},
      {"http://127.0.0.1:54321/auth/desktop;evil", false},
      {"http://127.0.0.1:54321/auth/desktop/..%2f..%2fevil", false},
      {"http://127.0.0.1:54321/auth/%64esktop", false},        // only the plain form
      {"http://localhost:54321/auth/desktop", false},          // the same machine under another name
      {"http://127.1:54321/auth/desktop", false},
  };
  for (const auto& [url, allowed] : cases) {
    auto a = parse_return_address(url);
    // ASSERT stops the test at this row, which keeps the next line from reading an empty optional.
    ASSERT_TRUE(a) << url;
    EXPECT_EQ(allowed_return(config, *a), allowed) << url;
  }
}

TEST(OAuthPkce, ChallengeAndVerifierForms) {
  // RFC 7636, appendix B.
  EXPECT_EQ(s256_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_TRUE(valid_code_challenge("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
  // 128 and 129, together with 42 below, pin both ends of the allowed length.
  EXPECT_TRUE(valid_code_challenge(std::string(128, 'a')));
  EXPECT_FALSE(valid_code_challenge(std::string(42, 'a')));
  EXPECT_FALSE(valid_code_challenge(std::string(129, 'a')));
  // This string and the next keep the valid length of 43, so only the "+" and the "=" can be the
  // cause of the refusal.
  EXPECT_FALSE(valid_code_challenge("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw+cM"));  // base64, not base64url
  EXPECT_FALSE(valid_code_challenge("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-c="));
  // 45 characters, with the two that a verifier may contain and a challenge may not.
  EXPECT_TRUE(valid_code_verifier(std::string(43, 'x') + ".~"));
  EXPECT_FALSE(valid_code_verifier(std::string(42, 'x')));
  // 44 characters is a valid length, so it is the space that is refused.
  EXPECT_FALSE(valid_code_verifier(std::string(43, 'x') + " "));
}

TEST(OAuthPage, EscapesMarkup) {
  // Covers all five replaced characters in one string. The expected text also shows that the "&"
  // of a new entity is not escaped a second time.
  EXPECT_EQ(html_escape("<a href=\"x\">O'Neil & co</a>"), "&lt;a href=&quot;x&quot;&gt;O&#39;Neil &amp; co&lt;/a&gt;");
}

}  // namespace mlsync
