#include "page_scheme.hpp"

#include <memory>

namespace marrowleaf {

fw::SchemeResponse serve_page_request(const fw::SchemeRequest& request, const EmbeddedAssets& assets,
                                      const std::string& policy) {
  fw::SchemeResponse response;
  if (request.method != "GET" && request.method != "HEAD") {
    response.status = 405;
    response.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"Allow", "GET, HEAD"}};
    const std::string_view text = "method not allowed";
    response.body.assign(text.begin(), text.end());
    return response;
  }
  AssetResponse answer = serve_asset(assets, request.path, policy);
  response.status = answer.status;
  response.headers = std::move(answer.headers);
  if (request.method == "GET") response.body.assign(answer.body.begin(), answer.body.end());
  return response;
}

fw::SchemeHandler page_scheme_handler(EmbeddedAssets assets, std::string policy) {
  auto state = std::make_shared<const std::pair<EmbeddedAssets, std::string>>(assets, std::move(policy));
  return [state](const fw::SchemeRequest& request) {
    return serve_page_request(request, state->first, state->second);
  };
}

}  // namespace marrowleaf
