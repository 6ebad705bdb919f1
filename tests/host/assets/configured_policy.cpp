/*
 * Takes the page policy and the sync key from one source, config::built_deployment, on each call.
 */
#include "configured_policy.hpp"

#include "config/app_config.hpp"

namespace marrowleaf {

std::string configured_page_policy() {
  return config::csp_text(config::csp_directives(config::built_deployment()));
}

std::string configured_sync_key() { return config::built_deployment().sync_public_key; }

}  // namespace marrowleaf
