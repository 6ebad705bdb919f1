// HS256 JSON Web Tokens.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace mlsync {

std::string jwt_sign(const nlohmann::json& claims, const std::string& secret);

enum class JwtStatus { Valid, Malformed, BadSignature, Expired };

struct JwtResult {
  JwtStatus status;
  nlohmann::json claims;  // set when Valid (and when Expired, for diagnostics)
};

// Checks shape, algorithm, signature and "exp" (seconds) against now_seconds.
JwtResult jwt_verify(const std::string& token, const std::string& secret, int64_t now_seconds);

}  // namespace mlsync
