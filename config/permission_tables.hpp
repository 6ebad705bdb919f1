// The permission tables of our two windows ("main" and "about"), generated at
// build time from config/capabilities/*.json. build_context puts them in the
// Context; the framework's command check reads them.
#pragma once

#include "framework/permissions/acl.hpp"

namespace marrowleaf::config {

fw::acl::PermissionTables permission_tables();

}  // namespace marrowleaf::config
