/*
 * Signs and checks compact HS256 tokens of three base64url parts joined by dots. jwt_sign computes
 * an HMAC over "header.payload", and jwt_verify computes it again over the same bytes as received,
 * so the JSON is never serialized a second time for the comparison. Parsing and the claim checks
 * come after the signature check.
 */
#include "jwt.h"

#include "codec.h"
#include "json_text.h"

namespace mlsync {

using nlohmann::json;

std::string jwt_sign(const json& claims, const std::string& secret) {
  static const std::string header = base64url_encode(R"({"alg":"HS256","typ":"JWT"})");
  std::string signing_input = header + "." + base64url_encode(claims.dump());
  return signing_input + "." + base64url_encode(hmac_sha256(secret, signing_input));
}

JwtResult jwt_verify(const std::string& token, const std::string& secret, int64_t now_seconds) {
  size_t first = token.find('.');
  size_t second = first == std::string::npos ? first : token.find('.', first + 1);
  // Exactly two dots are needed: "a.b" and "a.b.c.d" are both Malformed.
  if (second == std::string::npos || token.find('.', second + 1) != std::string::npos)
    return {JwtStatus::Malformed, {}};
  auto header_bytes = base64url_decode(std::string_view(token).substr(0, first));
  auto payload_bytes = base64url_decode(std::string_view(token).substr(first + 1, second - first - 1));
  auto signature = base64url_decode(std::string_view(token).substr(second + 1));
  if (!header_bytes || !payload_bytes || !signature) return {JwtStatus::Malformed, {}};
  // The signature first: nothing a stranger wrote reaches the JSON parser.
  std::string expected = hmac_sha256(secret, std::string_view(token).substr(0, second));
  if (!constant_time_equal(expected, *signature)) return {JwtStatus::BadSignature, {}};
  json header = parse_json(*header_bytes);
  json claims = parse_json(*payload_bytes);
  if (!header.is_object() || !claims.is_object()) return {JwtStatus::Malformed, {}};
  if (header["alg"] != "HS256") return {JwtStatus::BadSignature, {}};
  if (claims.contains("exp")) {
    // The bound is exclusive: with exp 2000 a token is Valid at 1999 and Expired at 2000. A
    // non-numeric exp counts as Expired, while a missing one sets no limit.
    if (!claims["exp"].is_number() || claims["exp"].get<double>() <= static_cast<double>(now_seconds))
      return {JwtStatus::Expired, claims};
  }
  return {JwtStatus::Valid, claims};
}

}  // namespace mlsync
