// The Context: everything the native host is configured with, built once at start-up.
#pragma once

#include <string>

#include "config/app_config.hpp"
#include "config/permission_tables.hpp"
#include "fw/app.hpp"
#include "src/assets/embedded_assets.hpp"

namespace marrowleaf::config {

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct Context {
  AppConfig config;
  EmbeddedAssets assets;
  fw::Icon default_window_icon;  // 32 x 32 RGBA
  PackageInfo package;
  fw::acl::PermissionTables permissions;
};

// Straight-line construction of the built-in values. Throws std::runtime_error when the
// version is not a semantic version (it always is with the values compiled in).
Context build_context();

// The configuration alone, for a deployment (build_context uses built_deployment()).
AppConfig app_config(const Deployment& d);

// The default window icon: 32 x 32 pixels, RGBA, rows top to bottom (4,096 bytes).
fw::Icon default_window_icon();

// What the framework needs of the configuration.
fw::AppInfo framework_info(const Context& ctx);

}  // namespace marrowleaf::config
