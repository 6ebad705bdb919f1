// Function `account-logins`: the account's sign-in logins and its second factors' setup, changed
// only by one-time challenges signed with the account key; and the procedure `account_status`.
#pragma once

#include "auth.h"
#include "config.h"
#include "database.h"
#include "factors.h"
#include "functions.h"
#include "oauth.h"
#include "rpc.h"
#include "time_util.h"

namespace mlsync {

// Seconds a nonce of a signed account change stays usable.
constexpr int64_t kAccountNonceSeconds = 600;
// Nonces a key may hold open at once.
constexpr int64_t kAccountNoncesOpenMax = 20;

class AccountLogins {
 public:
  AccountLogins(Database& db, Clock& clock, ServiceConfig& config, Auth& auth, Factors& factors, OAuth& oauth,
                Functions& functions, Procedures& procedures);
  void create_schema();
  void clear_all();

  // The account as the caller's key stands: {managed, deleted, wrong_login, setup_enabled,
  // custodial, canonical_uid, connections}.
  nlohmann::json status(const Caller& caller);

 private:
  Response handle(FunctionCall& call);
  Response nonce(FunctionCall& call, const Caller& caller);
  Response signed_change(FunctionCall& call, const Caller& caller, const std::string& operation);
  Response oauth_step(const nlohmann::json& body);
  Response connect_proof(FunctionCall& call, const Caller& caller);
  // The OAuth logins that hold the key's claim (its connections).
  std::vector<UserRecord> connections(const std::string& pubkey);
  void end_sessions(const std::string& user_id);

  Database& db_;
  Clock& clock_;
  ServiceConfig& config_;
  Auth& auth_;
  Factors& factors_;
  OAuth& oauth_;
};

// Seconds a connect ticket stays usable.
constexpr int64_t kConnectTicketSeconds = 600;

// The hex SHA-256 of `payload` of a request body, as compact JSON with its members in the order sent.
std::string payload_digest(const std::string& request_body);

}  // namespace mlsync
