// The application's built-in configuration: compiled in, never read from disk.
#pragma once

#include <string>
#include <vector>

#include "fw/json.hpp"
#include "fw/window.hpp"

namespace marrowleaf::config {

// The deployment's values (CMake cache settings at build time). None is a secret.
struct Deployment {
  std::string identifier;      // application identifier, e.g. "app.marrowleaf"
  std::string web_origin;      // the product website
  std::string sync_origin;     // the sync service
  std::string release_host;    // where updates are published
  std::string app_link_host;   // host of application links
  std::string updater_pubkey;  // minisign public key (Base64) that update archives are signed with
  std::string sync_public_key; // the sync service's public client key ("": sign-in is not configured)
};

// The values this executable was built with.
Deployment built_deployment();

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

struct AssetProtocolScope {
  bool enabled = true;
  std::vector<std::string> allow;
  std::vector<std::string> deny;  // a deny pattern wins over the allow pattern
};

// Used only when building and packaging the application.
struct BuildValues {
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  std::string minimum_macos_version;
  std::string category;
  std::string copyright;
};

struct AppConfig {
  // identity
  std::string product_name;
  std::string version;
  std::string identifier;
  // windows
  std::vector<fw::WindowConfig> windows;
  // security
  std::vector<CspDirective> csp_directives;
  std::string content_security_policy;  // the directives as one text
  // The sync service's public client key, which the app page is served with (serve_asset).
  std::string sync_public_key;
  AssetProtocolScope asset_protocol;
  // plugins: plugin name -> its JSON object
  fw::Json plugins = fw::Json::object();
  // build
  BuildValues build;
};

// The directives of the page policy, in order.
std::vector<CspDirective> csp_directives(const Deployment& d);
// Directives joined with "; ", sources of one directive with single spaces.
std::string csp_text(const std::vector<CspDirective>& directives);

// The window "main".
fw::WindowConfig main_window_config();

// The asset-protocol scope: allow "**", the deny list in its order, then the Linux
// folders that stand for the macOS ones it names.
AssetProtocolScope asset_protocol_scope(const Deployment& d);

// deep-link, fs, updater.
fw::Json plugin_config(const Deployment& d);

// Whether a text is a semantic version (major.minor.patch, optional pre-release and build).
bool is_semver(const std::string& text);

}  // namespace marrowleaf::config
