/*
 * Assembles the Context from its parts. build_context takes the built-in Deployment, has
 * app_config turn it into the configuration, and adds the assets, icon, package data and
 * permission tables; framework_info later copies out the part the framework takes. The icon is
 * computed pixel by pixel, not loaded from a file.
 */
#include "config/context.hpp"

#include <cmath>
#include <stdexcept>

namespace marrowleaf::config {

namespace {
// Used for both the configuration and the package data, so the two can't differ. A text that
// is_semver refuses makes app_config throw.
constexpr const char* kVersion = "0.726.9";
}

AppConfig app_config(const Deployment& d) {
  AppConfig c;
  c.product_name = "Marrowleaf";
  c.version = kVersion;
  if (!is_semver(c.version)) throw std::runtime_error("the version \"" + c.version + "\" is not a semantic version");
  c.identifier = d.identifier;
  c.windows = {main_window_config()};
  c.csp_directives = csp_directives(d);
  // Made from the list stored just above, so the text and the list always agree; it has to come
  // after that line.
  c.content_security_policy = csp_text(c.csp_directives);
  c.sync_public_key = d.sync_public_key;
  c.asset_protocol = asset_protocol_scope(d);
  // Filled by position in the field order of BuildValues.
  c.build = {
      "http://localhost:5173",
      "../packages/web/dist",
      {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico",
       "icons/icon.png", "icons/icon.svg"},
      "10.13",
      "Productivity",
      "Copyright the Marrowleaf developers",
  };
  c.plugins = plugin_config(d);
  return c;
}

fw::Icon default_window_icon() {
  // A light leaf with a midrib on a rounded green square.
  constexpr unsigned n = 32;
  // All zero at first, so a pixel that is never put stays fully transparent.
  fw::Icon icon{n, n, std::vector<std::uint8_t>(n * n * 4, 0)};
  auto put = [&](unsigned x, unsigned y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    auto* p = &icon.rgba[(y * n + x) * 4];
    p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
  };
  const double radius = 7;
  for (unsigned y = 0; y < n; ++y) {
    for (unsigned x = 0; x < n; ++x) {
      double cx = x + 0.5, cy = y + 0.5;
      // How far the pixel's centre lies beyond the corner circles' centre lines at 7 and 25, or 0
      // between them. Pixel (0, 0) gets 6.5 both ways, and 84.5 > 49 leaves it out; pixel (0, 16)
      // gets 6.5 and 0, and 42.25 keeps it.
      double dx = std::max({radius - cx, cx - (n - radius), 0.0});
      double dy = std::max({radius - cy, cy - (n - radius), 0.0});
      if (dx * dx + dy * dy > radius * radius) continue;
      // Leaf: an ellipse along the diagonal from bottom left to top right.
      double u = ((cx - 16) + (16 - cy)) / std::sqrt(2.0);
      // u runs along the leaf and v across it; 16 - cy turns the downward y axis up. v equals (x +
      // y - 31) / sqrt(2), in steps of about 0.71, so the 0.6 limit below keeps just the pixels
      // with x + y = 31 as midrib.
      double v = ((cx - 16) - (16 - cy)) / std::sqrt(2.0);
      bool leaf = (u * u) / (11.0 * 11.0) + (v * v) / (5.5 * 5.5) <= 1.0;
      bool rib = leaf && std::abs(v) < 0.6 && u > -9;
      if (rib) put(x, y, 0x3E, 0x7D, 0x5E);
      else if (leaf) put(x, y, 0xE6, 0xF2, 0xE9);
      else put(x, y, 0x2F, 0x6B, 0x4F);
    }
  }
  return icon;
}

Context build_context() {
  Deployment d = built_deployment();
  AppConfig config = app_config(d);
  PackageInfo package{"Marrowleaf", kVersion, "The Marrowleaf developers <developers@marrowleaf.app>",
                      "Marrowleaf - private notes, encrypted on your device", "marrowleaf"};
  // config and package are moved from here and must not be used afterwards.
  return Context{std::move(config), EmbeddedAssets(embedded_asset_table()), default_window_icon(),
                 std::move(package), permission_tables()};
}

// Copies, so the result stays valid without ctx.
fw::AppInfo framework_info(const Context& ctx) {
  fw::AppInfo info;
  info.product_name = ctx.config.product_name;
  info.version = ctx.config.version;
  info.identifier = ctx.config.identifier;
  info.windows = ctx.config.windows;
  info.icon = ctx.default_window_icon;
  info.plugins = ctx.config.plugins;
  return info;
}

}  // namespace marrowleaf::config
