#pragma once
// How the page scheme (and the loopback test server) answers a request from the
// embedded front end: lookup order, content types, the page's security policy and the
// deployment's values the app page is served with.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "embedded_assets.hpp"

namespace marrowleaf {

// An inline style that carries this text in its nonce attribute (the 404 page's does)
// gets a fresh style nonce in its place, and only such a page gets a style nonce in its
// policy: a nonce in style-src makes browsers ignore 'unsafe-inline', which the style
// attributes written by the editor and rendered Markdown need.
inline constexpr std::string_view kStyleNoncePlaceholder = "__MARROWLEAF_STYLE_NONCE__";

// The app page, the one file served with the sync service's public key (as the meta element
// of kSyncKeyMetaName, which the front end's serviceConfig reads): the bundle carries no key,
// so a new key rebuilds nothing of the front end.
inline constexpr std::string_view kAppPageKey = "/index.html";
inline constexpr std::string_view kSyncKeyMetaName = "marrowleaf-sync-key";

struct AssetResponse {
  int status = 200;  // 200, or 404 when not even "index.html" exists
  std::string key;   // the table key that was served (empty for 404)
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type first
  std::string body;
  // The nonce added to script-src of a page, for scripts the framework injects into it.
  std::string script_nonce;
};

// Fresh nonce: 16 random bytes from the system's CSPRNG in standard Base64.
std::string fresh_nonce();

// Answers one request. `path` is the request's path as it arrived (percent-encoded;
// anything from "?" or "#" on is ignored). `policy` is the configuration's content
// security policy. `sync_key` is the sync service's public client key, put into the app
// page before its head ends ("": none, the page then has no such element). `make_nonce`
// gives the nonces (fresh_nonce unless a test pins them).
AssetResponse serve_asset(const EmbeddedAssets& assets, std::string_view path, std::string_view policy,
                          std::string_view sync_key, const std::function<std::string()>& make_nonce = fresh_nonce);

// `text` as an HTML attribute value between double quotes: &, <, >, " and ' and the
// control characters as character references, everything else as it is.
std::string html_attribute_escape(std::string_view text);

// The table key for a request path, before the fallbacks: percent-decoded, one
// trailing "/" dropped, "" meaning "index.html".
std::string asset_key_for_path(std::string_view path);

// The content type by the key's extension, else by the file's leading bytes.
std::string content_type_for(std::string_view key, std::string_view bytes);

// `policy` with `sources` appended to `directive` (created from default-src's sources
// when the policy lacks it).
std::string add_policy_sources(std::string_view policy, std::string_view directive,
                               const std::vector<std::string>& sources);

std::string percent_decode(std::string_view text);

}  // namespace marrowleaf
