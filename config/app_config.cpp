/*
 * Turns a Deployment's build-time values into the parts of the built-in configuration: page
 * policy, main window, asset scope and plugin objects. The functions share no changing state, so
 * their order matters only for the policy, where csp_directives makes the list that csp_text then
 * joins into one string. Values that differ between deployments come in through the Deployment
 * argument; the rest are constants here.
 */
#include "config/app_config.hpp"

#include <algorithm>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace marrowleaf::config {

// config/page-policy.json as it was built in (page_policy.cpp, generated).
extern const std::string_view kPagePolicyJson;
// The setting ML_SYNC_PUBLIC_KEY (sync_public_key.cpp, generated).
extern const std::string_view kSyncPublicKey;

// Filled by position, so the order must match the fields of Deployment. They are all strings, and
// a swapped pair would still compile.
Deployment built_deployment() {
  return {ML_APP_IDENTIFIER, ML_WEB_ORIGIN,     ML_SYNC_ORIGIN, ML_RELEASE_HOST,
          ML_APP_LINK_HOST,  ML_UPDATER_PUBKEY, std::string(kSyncPublicKey)};
}

// The directives live in config/page-policy.json, which the web build's meta policy is
// made from as well; "$NAME" sources stand for the deployment's values (an empty value
// adds nothing).
std::vector<CspDirective> csp_directives(const Deployment& d) {
  // Points into d instead of copying; the table must not outlive the call.
  const std::pair<std::string_view, const std::string*> values[] = {
      {"$WEB_ORIGIN", &d.web_origin}, {"$SYNC_ORIGIN", &d.sync_origin}, {"$RELEASE_HOST", &d.release_host}};
  std::vector<CspDirective> out;
  // Each entry is an array: element 0 is the directive's name, the others its sources, kept in
  // file order.
  for (const auto& entry : fw::Json::parse(kPagePolicyJson)) {
    CspDirective directive{entry.at(0).get<std::string>(), {}};
    for (size_t i = 1; i < entry.size(); ++i) {
      std::string source = entry.at(i).get<std::string>();
      // The whole source must equal a key: "$WEB_ORIGIN/x" throws just as an unknown name does, so
      // no "$" text gets into the policy.
      if (source.starts_with('$')) {
        const auto* value = std::find_if(std::begin(values), std::end(values), [&](const auto& v) { return v.first == source; });
        if (value == std::end(values)) throw std::logic_error("unknown page policy value " + source);
        source = *value->second;
      }
      // A dropped source doesn't drop its directive, which stays in the list even with no sources
      // left.
      if (!source.empty()) directive.sources.push_back(std::move(source));
    }
    out.push_back(std::move(directive));
  }
  return out;
}

// The separator goes in front of each directive but the first, so nothing trails: img-src with
// 'self' and data:, then object-src with 'none', gives "img-src 'self' data:; object-src 'none'".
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

// The allow pattern matches everything, so a folder is kept out only by a line in the deny list.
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
  // The double braces are plain text here and stay in the endpoint as they are; only the host is
  // filled in.
  updater["endpoints"] = {d.release_host + "/u/{{target}}-{{arch}}/latest.json"};
  updater["pubkey"] = d.updater_pubkey;
  plugins["updater"] = updater;
  return plugins;
}

// Numbers may not start with an extra zero, so "01.2.3" and "1.2.3-01" fail, while "1.2.3-0a"
// passes because a letter makes that part a word. Build parts have no such rule: "1.2.3+001"
// passes.
bool is_semver(const std::string& text) {
  static const std::regex re(
      R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(-((0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*)(\.(0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*))*))?(\+[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?$)");
  return std::regex_match(text, re);
}

}  // namespace marrowleaf::config
