#pragma once
// The asset protocol: pages read local files ("asset://localhost/<percent-encoded
// absolute path>", as convertFileSrc writes them) within the asset-protocol scope.
// The scope is checked on the canonical path, after percent-decoding and resolving
// ".." and symbolic links, and the file that is read is the one that was checked.

#include <string>
#include <string_view>

#include "framework/permissions/scope.hpp"
#include "fw/app.hpp"

namespace marrowleaf {

// The absolute path a request names: the URL path percent-decoded, without the "/"
// that follows the host. Nothing when it is not an absolute path.
std::optional<std::string> asset_request_path(std::string_view url_path);

// 200 with the file's bytes and content type; 403 when the scope refuses the path (the
// answer does not tell whether the file exists); 404 when there is no such regular file.
fw::SchemeResponse serve_local_file(const fw::SchemeRequest& request, const fw::scope::PathScope& scope);

// The handler to register as the "asset" scheme. The scope is fixed for the process.
fw::SchemeHandler asset_protocol_handler(fw::scope::PathScope scope);

}  // namespace marrowleaf
