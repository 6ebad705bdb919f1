#pragma once
// The framework's page scheme (app://localhost/...) answered from the embedded table.

#include <string>

#include "asset_serving.hpp"
#include "embedded_assets.hpp"
#include "fw/app.hpp"

namespace marrowleaf {

// One request of the page scheme: GET and HEAD are answered by serve_asset.
fw::SchemeResponse serve_page_request(const fw::SchemeRequest& request, const EmbeddedAssets& assets,
                                      const std::string& policy, const std::string& sync_key);

// The handler for fw::Builder::page_handler. `policy` is the configuration's content
// security policy, `sync_key` the sync service's public client key the app page is served
// with. The table is read-only, so the handler is safe on any thread.
fw::SchemeHandler page_scheme_handler(EmbeddedAssets assets, std::string policy, std::string sync_key);

}  // namespace marrowleaf
