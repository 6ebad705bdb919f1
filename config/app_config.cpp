#include "config/app_config.hpp"

#include <regex>

namespace marrowleaf::config {

Deployment built_deployment() {
  return {ML_APP_IDENTIFIER, ML_WEB_ORIGIN, ML_SYNC_ORIGIN, ML_RELEASE_HOST, ML_APP_LINK_HOST, ML_UPDATER_PUBKEY};
}

std::vector<CspDirective> csp_directives(const Deployment& d) {
  return {
      {"default-src", {"'self'"}},
      {"script-src", {"'self'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"connect-src",
       {"'self'", "data:", "blob:", "ipc://localhost", "http://ipc.localhost", d.web_origin, d.sync_origin,
        d.release_host}},
      {"img-src", {"'self'", "data:", "blob:", "asset:", "http://asset.localhost", d.web_origin}},
      {"font-src", {"'self'", "data:"}},
      {"media-src", {"'self'", "blob:"}},
      {"worker-src", {"'self'", "blob:"}},
      {"object-src", {"'none'"}},
      {"base-uri", {"'none'"}},
      {"form-action", {"'none'"}},
  };
}

std::string csp_text(const std::vector<CspDirective>& directives) {
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) out += " " + s;
  }
  return out;
}

fw::WindowConfig main_window_config() {
  fw::WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = "Marrowleaf";
  w.width = 1440;
  w.height = 900;
  w.min_width = 480;
  w.min_height = 480;
  w.create = false;
  w.drag_drop_enabled = false;
  return w;
}

AssetProtocolScope asset_protocol_scope(const Deployment& d) {
  AssetProtocolScope s;
  s.enabled = true;
  s.allow = {"**"};
  s.deny = {
      "$APPDATA/**",
      "$APPLOCALDATA/**",
      "$HOME/AppData/**",
      "$HOME/Library/WebKit/**",
      "$HOME/Library/Application Support/" + d.identifier + "/**",
      "$HOME/.ssh/**",
      "$HOME/.gnupg/**",
      "$HOME/.aws/**",
      "$HOME/.kube/**",
      "$HOME/.docker/**",
      "$HOME/.config/gh/**",
      "$HOME/.local/share/keyrings/**",
      // Linux: the application's configuration and cache folders (its data folder is
      // $APPDATA above) and WebKitGTK's own data and cache folders.
      "$APPCONFIG/**",
      "$APPCACHE/**",
      "$DATA/webkitgtk/**",
      "$CACHE/webkitgtk/**",
  };
  return s;
}

fw::Json plugin_config(const Deployment& d) {
  fw::Json plugins = fw::Json::object();
  fw::Json mobile_link = fw::Json::object();
  mobile_link["appLink"] = true;
  mobile_link["host"] = d.app_link_host;
  mobile_link["pathPrefix"] = {"/auth/callback", "/note"};
  mobile_link["scheme"] = {"https"};
  fw::Json deep_link = fw::Json::object();
  deep_link["desktop"] = {{"schemes", {"marrowleaf"}}};
  deep_link["mobile"] = fw::Json::array({mobile_link});
  plugins["deep-link"] = deep_link;
  plugins["fs"] = {{"requireLiteralLeadingDot", true}};
  fw::Json updater = fw::Json::object();
  updater["endpoints"] = {d.release_host + "/u/{{target}}-{{arch}}/latest.json"};
  updater["pubkey"] = d.updater_pubkey;
  plugins["updater"] = updater;
  return plugins;
}

bool is_semver(const std::string& text) {
  static const std::regex re(
      R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(-((0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*)(\.(0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*))*))?(\+[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?$)");
  return std::regex_match(text, re);
}

}  // namespace marrowleaf::config
