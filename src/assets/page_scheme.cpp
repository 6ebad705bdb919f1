/*
 * Answers the page scheme's requests by checking the method and passing the path to serve_asset,
 * then copying its answer into the framework's response. The handler binds the table, policy and
 * sync key once and reuses them for each request.
 */
#include "page_scheme.hpp"

#include <memory>

namespace marrowleaf {

fw::SchemeResponse serve_page_request(const fw::SchemeRequest& request, const EmbeddedAssets& assets,
                                      const std::string& policy, const std::string& sync_key) {
  fw::SchemeResponse response;
  if (request.method != "GET" && request.method != "HEAD") {
    response.status = 405;
    response.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"Allow", "GET, HEAD"}};
    const std::string_view text = "method not allowed";
    response.body.assign(text.begin(), text.end());
    return response;
  }
  AssetResponse answer = serve_asset(assets, request.path, policy, sync_key);
  response.status = answer.status;
  response.headers = std::move(answer.headers);
  // HEAD gets the same status and headers as GET, with the body left empty.
  if (request.method == "GET") response.body.assign(answer.body.begin(), answer.body.end());
  return response;
}

namespace {

struct PageState {
  EmbeddedAssets assets;
  std::string policy;
  std::string sync_key;
};

}  // namespace

fw::SchemeHandler page_scheme_handler(EmbeddedAssets assets, std::string policy, std::string sync_key) {
  // Copies of the handler share this one constant state, so it lives as long as the last copy.
  auto state = std::make_shared<const PageState>(PageState{assets, std::move(policy), std::move(sync_key)});
  return [state](const fw::SchemeRequest& request) {
    return serve_page_request(request, state->assets, state->policy, state->sync_key);
  };
}

}  // namespace marrowleaf
