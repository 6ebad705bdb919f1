/*
 * Checks the built-in configuration in two ways. Most tests pass a made-up Deployment to the
 * single builders or to app_config, so the expected text can be written out in full. The others
 * call build_context and compare with the settings this executable was built with. Lists and
 * policy text are compared whole and in order, so a change to them must be made here too.
 */
#include "config/app_config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "config/context.hpp"

namespace marrowleaf::config {
namespace {

// The setting ML_SYNC_PUBLIC_KEY, from the hex digits it is handed to this test in.
std::string built_key_setting() {
  // Reads two digits per byte, so "41" becomes the one character "A". The loop condition i + 1 <
  // size leaves out a last unpaired digit and makes an empty setting an empty key; std::stoi
  // throws on a pair that doesn't start with a hex digit.
  const std::string_view hex = ML_SYNC_PUBLIC_KEY_HEX;
  std::string key;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    key.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return key;
}

// Every field has a different value, so two fields swapped in a builder show up in the expected
// texts. The key holds a quote, angle brackets and an ampersand to show that the configuration
// carries it unescaped.
const Deployment kDeployment{"app.example", "https://example.app", "https://sync.example.app",
                             "https://releases.example.app", "links.example.app", "UNTRUSTEDKEY",
                             "sync-key\"<&>"};

// Also shows where the deployment's values land: connect-src ends with website, sync service and
// release host in that order, while img-src gets the website alone.
TEST(BuildContext, PolicyTextInItsOrder) {
  EXPECT_EQ(csp_text(csp_directives(kDeployment)),
            "default-src 'self'; "
            "script-src 'self' 'wasm-unsafe-eval'; "
            "style-src 'self' 'unsafe-inline'; "
            "connect-src 'self' data: blob: ipc://localhost http://ipc.localhost https://example.app "
            "https://sync.example.app https://releases.example.app; "
            "img-src 'self' data: blob: asset: http://asset.localhost https://example.app; "
            "font-src 'self' data:; "
            "media-src 'self' blob:; "
            "worker-src 'self' blob:; "
            "object-src 'none'; "
            "base-uri 'none'; "
            "form-action 'none'");
}

TEST(BuildContext, BuiltPolicyUsesTheDeploymentSettings) {
  Context ctx = build_context();
  const std::string& csp = ctx.config.content_security_policy;
  EXPECT_EQ(csp, csp_text(csp_directives(built_deployment())));
  // The expected text has one space between the settings, so it matches only if none of the three
  // is empty; csp_directives leaves an empty one out altogether.
  EXPECT_NE(csp.find(std::string("connect-src 'self' data: blob: ipc://localhost http://ipc.localhost ") +
                     ML_WEB_ORIGIN + " " + ML_SYNC_ORIGIN + " " + ML_RELEASE_HOST + ";"),
            std::string::npos)
      << csp;
  EXPECT_EQ(ctx.config.identifier, ML_APP_IDENTIFIER);
  // The key the app page is served with: the setting, byte for byte.
  EXPECT_EQ(ctx.config.sync_public_key, built_key_setting());
  // Goes through app_config directly, so the result doesn't depend on the key this executable was
  // built with.
  EXPECT_EQ(app_config(kDeployment).sync_public_key, "sync-key\"<&>");
}

// The fifth pattern is the one built from the deployment: "app.example" takes the identifier's
// place in the macOS folder.
TEST(BuildContext, AssetProtocolDenyListOrder) {
  AssetProtocolScope s = asset_protocol_scope(kDeployment);
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.allow, std::vector<std::string>{"**"});
  const std::vector<std::string> expected = {
      "$APPDATA/**",
      "$APPLOCALDATA/**",
      "$HOME/AppData/**",
      "$HOME/Library/WebKit/**",
      "$HOME/Library/Application Support/app.example/**",
      "$HOME/.ssh/**",
      "$HOME/.gnupg/**",
      "$HOME/.aws/**",
      "$HOME/.kube/**",
      "$HOME/.docker/**",
      "$HOME/.config/gh/**",
      "$HOME/.local/share/keyrings/**",
      "$APPCONFIG/**",
      "$APPCACHE/**",
      "$DATA/webkitgtk/**",
      "$CACHE/webkitgtk/**",
  };
  EXPECT_EQ(s.deny, expected);
}

TEST(BuildContext, MainWindowRecord) {
  AppConfig c = app_config(kDeployment);
  ASSERT_EQ(c.windows.size(), 1u);
  // Starts from the framework's defaults and repeats the fields main_window_config sets. Comparing
  // the JSON of both catches an option that is set there but not here.
  fw::WindowConfig defaults;
  defaults.label = "main";
  defaults.url = "index.html";
  defaults.title = "Marrowleaf";
  defaults.width = 1440;
  defaults.height = 900;
  defaults.min_width = 480;
  defaults.min_height = 480;
  defaults.create = false;
  defaults.drag_drop_enabled = false;
  // Every other option keeps the framework's default.
  EXPECT_EQ(fw::to_json(c.windows[0]), fw::to_json(defaults));
  // Pins the JSON names and the defaults that matter to the window; a size limit or position that
  // was not set is written as null.
  fw::Json j = fw::to_json(c.windows[0]);
  EXPECT_EQ(j["minWidth"], 480);
  EXPECT_EQ(j["create"], false);
  EXPECT_EQ(j["dragDropEnabled"], false);
  EXPECT_EQ(j["visible"], true);
  EXPECT_EQ(j["resizable"], true);
  EXPECT_TRUE(j["maxWidth"].is_null());
  EXPECT_TRUE(j["x"].is_null());
}

TEST(BuildContext, PluginObjects) {
  fw::Json p = plugin_config(kDeployment);
  // A new plugin object must be counted here.
  EXPECT_EQ(p.size(), 3u);
  EXPECT_EQ(p["deep-link"]["desktop"], (fw::Json{{"schemes", {"marrowleaf"}}}));
  EXPECT_EQ(p["deep-link"]["mobile"][0],
            (fw::Json{{"appLink", true}, {"host", "links.example.app"}, {"pathPrefix", {"/auth/callback", "/note"}},
                      {"scheme", {"https"}}}));
  EXPECT_EQ(p["fs"], (fw::Json{{"requireLiteralLeadingDot", true}}));
  EXPECT_EQ(p["updater"]["endpoints"], (fw::Json{"https://releases.example.app/u/{{target}}-{{arch}}/latest.json"}));
  EXPECT_EQ(p["updater"]["pubkey"], "UNTRUSTEDKEY");
}

TEST(BuildContext, IdentityPackageAndIcon) {
  Context ctx = build_context();
  EXPECT_EQ(ctx.config.product_name, "Marrowleaf");
  // Written out again instead of read from kVersion, so raising the version means changing this
  // test as well.
  EXPECT_EQ(ctx.config.version, "0.726.9");
  EXPECT_EQ(ctx.package.name, "Marrowleaf");
  EXPECT_EQ(ctx.package.version, "0.726.9");
  EXPECT_EQ(ctx.package.description, "Marrowleaf - private notes, encrypted on your device");
  EXPECT_EQ(ctx.package.package_name, "marrowleaf");
  EXPECT_EQ(ctx.default_window_icon.width, 32u);
  EXPECT_EQ(ctx.default_window_icon.height, 32u);
  // 32 x 32 pixels of 4 bytes each. ASSERT stops the test here on a wrong size, before the lines
  // below index into the buffer.
  ASSERT_EQ(ctx.default_window_icon.rgba.size(), 4096u);
  // Transparent corners, an opaque middle.
  EXPECT_EQ(ctx.default_window_icon.rgba[3], 0);
  // The alpha byte of pixel (16, 16): (16 * 32 + 16) * 4 + 3 = 2115.
  EXPECT_EQ(ctx.default_window_icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
  EXPECT_TRUE(ctx.assets.contains("/index.html"));
  EXPECT_FALSE(ctx.permissions.allowed_commands.empty());
}

TEST(BuildContext, SemanticVersions) {
  for (const char* ok : {"0.726.9", "1.0.0", "1.2.3-beta.1", "1.2.3+build.5", "10.20.30"})
    EXPECT_TRUE(is_semver(ok)) << ok;
  // These fail for different reasons: a missing patch number, a leading zero, a fourth number, a
  // "v" in front, no text, a letter for a number, and a hyphen with no pre-release after it.
  for (const char* bad : {"0.726", "01.2.3", "1.2.3.4", "v1.2.3", "", "1.2.x", "1.2.3-"})
    EXPECT_FALSE(is_semver(bad)) << bad;
}

}  // namespace
}  // namespace marrowleaf::config
