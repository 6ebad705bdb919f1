// Service settings fixed at start-up (and a few that test hooks may change).
#pragma once

#include "rate_limit.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace mlsync {

// What one account may keep on the service.
struct QuotaLimits {
  int64_t max_notes = 10'000;
  int64_t max_total_bytes = 500'000'000;
  int64_t max_image_bytes = 500'000'000;
};

struct ServiceConfig {
  std::string jwt_secret;            // HS256 key of every token
  std::string anon_key;              // the public client key (a token with role anon)
  std::string issuer;                // "<origin>/auth/v1"
  int64_t access_token_ttl = 3600;   // seconds
  std::string auth_email_domain = "accounts.marrowleaf.invalid";
  std::set<std::string> published_keys;  // account keys whose phrases are public
  bool test_hooks = false;
  bool cheap_password_hashes = false;     // least-cost password hashes (tests only)
  bool fake_oauth = false;                 // the stand-in OAuth provider (loopback only)
  bool account_setup_enabled = true;       // false: no new second factors (--no-account-setup)
  std::string app_origin;                  // the application's web origin (OAuth returns)
  std::vector<std::string> redirect_allow;  // further OAuth return addresses (origin and path)
  std::string custody_key;                 // 32 bytes: seals custodial phrases at rest
  size_t max_object_bytes = 50 * 1024 * 1024;
  int64_t device_limit = 2;                // active device slots per account
  QuotaLimits quota_limits;
  bool captcha = false;                    // the bot-challenge stand-in asks for tokens
  RateLimits rate_limits;
};

}  // namespace mlsync
