/*
 * Builds the base Content-Security-Policy of the front end's pages as one string of directives
 * separated by semicolons. The ML_ macros must expand to string literals, since adjacent literals
 * are joined at compile time.
 */
#include "configured_policy.hpp"

namespace marrowleaf {

std::string configured_page_policy() {
  return "default-src 'self'; "
         "script-src 'self'; "
         "style-src 'self' 'unsafe-inline'; "
         "connect-src 'self' data: blob: ipc://localhost http://ipc.localhost " ML_WEB_ORIGIN " " ML_SYNC_ORIGIN
         " " ML_RELEASE_HOST "; "
         "img-src 'self' data: blob: asset: http://asset.localhost " ML_WEB_ORIGIN "; "
         "font-src 'self' data:; "
         "media-src 'self' blob:; "
         "worker-src 'self' blob:; "
         "object-src 'none'; "
         "base-uri 'none'; "
         "form-action 'none'";
}

}  // namespace marrowleaf
