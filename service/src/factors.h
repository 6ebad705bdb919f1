// Second factors (TOTP authenticators) of an account key, the sessions they raise to aal2, and
// the account-data gate that holds back aal1 sessions of a key that has one.
#pragma once

#include "auth.h"
#include "config.h"
#include "database.h"
#include "http_types.h"
#include "rpc.h"
#include "time_util.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace mlsync {

// Seconds a totp entry of a session's amr stays fresh enough for account changes.
constexpr int64_t kFreshSecondFactorSeconds = 600;

class Factors {
 public:
  Factors(Database& db, Clock& clock, ServiceConfig& config, Auth& auth, Procedures& procedures);

  void create_schema();
  void clear_all();

  // POST /factors, POST /factors/{id}/challenge, POST /factors/{id}/verify, DELETE /factors/{id}.
  Response handle(const Request& req, const std::string& sub_path);

  // The factors of a key, as GET /user lists them.
  nlohmann::json factors_json(const std::string& pubkey);
  bool has_verified(const std::string& pubkey);
  // "mfa_required" when the caller's key has a verified factor and the token is not aal2.
  std::optional<std::string> refusal(const Caller& caller);
  // Whether the caller's session passed a totp check within the last kFreshSecondFactorSeconds.
  bool fresh_aal2(const Caller& caller);

  // The phrase login of a key (its managed account), if there is one.
  std::optional<UserRecord> phrase_login(const std::string& pubkey);

  // Used by the signed "enroll-mfa": the factor may now be verified.
  bool authorize_enrolment(const std::string& pubkey, const std::string& factor_id);
  bool remove(const std::string& pubkey, const std::string& factor_id);

  // RFC 6238 code (SHA-1, 6 digits) of a Base32 secret at a 30-second step.
  static std::string totp_code(const std::string& base32_secret, int64_t step);

 private:
  Response enroll(const Request& req, const Caller& caller);
  Response challenge(const Request& req, const Caller& caller, const std::string& factor_id);
  Response verify(const Request& req, const Caller& caller, const std::string& factor_id);
  Response unenroll(const Caller& caller, const std::string& factor_id);
  Caller require_user(const Request& req);
  std::string seal(const std::string& secret);
  std::string open(const std::string& sealed);

  Database& db_;
  Clock& clock_;
  ServiceConfig& config_;
  Auth& auth_;
  std::string key_;
};

}  // namespace mlsync
