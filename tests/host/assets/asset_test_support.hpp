// Small readers shared by the asset tests: response headers, policy directives
// and the CSP source of a script's hash, worked out independently of the code
// under test.
#pragma once

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "asset_serving.hpp"
#include "embedded_assets.hpp"

namespace marrowleaf::asset_test {

inline std::string header(const AssetResponse& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return {};
}

inline bool has_header(const AssetResponse& r, std::string_view name) {
  return std::any_of(r.headers.begin(), r.headers.end(), [&](const auto& h) { return h.first == name; });
}

// The sources of one directive of a policy, in order.
inline std::vector<std::string> directive(const std::string& policy, const std::string& name) {
  std::vector<std::string> out;
  std::stringstream parts(policy);
  for (std::string part; std::getline(parts, part, ';');) {
    std::stringstream words(part);
    std::string first;
    words >> first;
    if (first != name) continue;
    for (std::string w; words >> w;) out.push_back(w);
  }
  return out;
}

inline std::string sha256_source(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string b64(44, '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + b64 + "'";
}

inline bool is_script(std::string_view key) { return key.ends_with(".js") || key.ends_with(".mjs"); }

// The hash source of every script file of the table, sorted.
inline std::vector<std::string> expected_script_hashes(const EmbeddedAssets& assets) {
  std::vector<std::string> expected;
  for (const auto key : assets.keys()) {
    if (is_script(key)) expected.push_back(sha256_source(*assets.get(key)));
  }
  std::sort(expected.begin(), expected.end());
  return expected;
}

}  // namespace marrowleaf::asset_test
