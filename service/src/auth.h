// Accounts, sessions and tokens under /auth/v1 (the wire forms auth-js speaks).
#pragma once

#include "config.h"
#include "database.h"
#include "http_types.h"
#include "jwt.h"
#include "rate_limit.h"
#include "rest_engine.h"
#include "time_util.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace mlsync {

struct UserRecord {
  std::string id;
  std::optional<std::string> email;
  std::string pw_hash;  // libsodium crypto_pwhash string, empty when none
  bool is_anonymous = false;
  nlohmann::json app_metadata = nlohmann::json::object();
  int64_t created_at = 0;
  int64_t updated_at = 0;
  int64_t last_sign_in_at = 0;
};

enum class TokenState { Missing, Anon, User, Invalid, Expired, SessionGone };

struct TokenCheck {
  TokenState state = TokenState::Missing;
  Caller caller;
};

// The error form of auth endpoints: {code, error_code, msg, message}.
ApiError auth_error(int status, const std::string& code, const std::string& message);
// A used-up allowance: 429 in the auth form, saying when to come back.
ApiError auth_rate_limit_error(const std::string& code, const std::string& message, int64_t retry_after_s);

// `minimal_cost`: libsodium's least work and memory. Only a service with test hooks (loopback
// only) hashes so: suites sign up hundreds of accounts, and 64 MiB hashes on a busy machine
// outlast their tests. Checking reads the cost from the stored hash, so both kinds verify.
std::string hash_password(const std::string& password, bool minimal_cost = false);
bool verify_password(const std::string& hash, const std::string& password);

class Auth {
 public:
  Auth(Database& db, Clock& clock, ServiceConfig& config, RateLimiter& limiter);

  void create_schema();
  void clear_all();

  Response handle(const Request& req, const std::string& sub_path);

  // Reads the bearer token of a request (absent: the public key alone). Without `with_session`
  // a user's token is taken as its signature says and its caller marked session_unread: the
  // session is for the caller to read (read_session, session_state).
  TokenCheck check_bearer(const Request& req, bool with_session = true);
  // The stored session of a user's token; inside a transaction it may go out with the next
  // statement (Database::later).
  Later read_session(const Caller& user);
  // User while that session still lets the token act, else SessionGone or Expired.
  TokenState session_state(const Caller& user, const Rows& session) const;
  // The apikey header must carry a key this service issued.
  void require_apikey(const Request& req);

  std::optional<UserRecord> load_user(const std::string& id);
  std::optional<UserRecord> find_user_by_email(const std::string& email);
  void save_user(const UserRecord& user);

  // A new session of the user signed in by `method` (its amr), as the token answer.
  nlohmann::json sign_in(UserRecord& user, const std::string& method);
  nlohmann::json user_json(const UserRecord& user);
  // The address a user is shown with: its own, or for a login that shares it with an older one,
  // its identity's.
  std::string shown_email(const UserRecord& user);

  // Further grant types of POST /token (the body is parsed JSON).
  using Grant = std::function<Response(const Request& req, const nlohmann::json& body)>;
  void add_grant(const std::string& name, Grant grant) { grants_[name] = std::move(grant); }
  // Runs before a password sign-in or an anonymous sign-up; throws ApiError to refuse it.
  using SignInCheck = std::function<void(const Request& req, const nlohmann::json& body)>;
  void set_sign_in_check(SignInCheck check) { sign_in_check_ = std::move(check); }

  // The second factors of an account key, as GET /user lists them.
  void set_factor_list(std::function<nlohmann::json(const std::string& pubkey)> list) { factor_list_ = std::move(list); }
  // A token answer for an existing session (as it stands now) with a new refresh token.
  nlohmann::json reissue(const UserRecord& user, const std::string& session_id);

  // Counts one password hashing against the caller's address; the seconds to wait when its
  // allowance is used up.
  std::optional<int64_t> take_password_work(const Request& req);

 private:
  Response sign_up(const Request& req);
  Response token(const Request& req);
  Response password_sign_in(const Request& req, const nlohmann::json& body);
  Response refresh(const Request& req, const nlohmann::json& body);
  Response get_user(const Request& req);
  Response logout(const Request& req);

  nlohmann::json issue_session(const UserRecord& user, const std::string& session_id, const std::string& refresh_token);
  std::string new_session(const UserRecord& user, const std::string& method);
  // Stores the hash of a refresh token of the session; the token itself comes back.
  std::string store_refresh_token(const std::string& session_id, const std::string& token);
  std::string successor_token(const std::string& token) const;
  TokenCheck require_user(const Request& req, bool allow_expired);

  // What a token whose signature held says. Requests carry the same few tokens over and over, and
  // checking one (Base64, HMAC, JSON) cost as much as the rest of a small table read, so a token
  // is checked once and then found by its exact text; its lifetime is compared on every use.
  struct Verified {
    std::optional<double> exp;  // seconds
    std::string role;
    std::optional<Caller> user;  // role "authenticated" with a string sub and session_id
  };
  // Valid, Expired (only for a token whose signature held), or why it is neither.
  std::pair<JwtStatus, std::shared_ptr<const Verified>> verify(const std::string& token);

  Database& db_;
  Clock& clock_;
  ServiceConfig& config_;
  RateLimiter& limiter_;
  std::string stand_in_hash_;  // checked for accounts without a password, to take as long
  std::map<std::string, Grant> grants_;
  std::shared_mutex verified_mutex_;
  std::unordered_map<std::string, std::shared_ptr<const Verified>> verified_;
  SignInCheck sign_in_check_;
  std::function<nlohmann::json(const std::string& pubkey)> factor_list_;
};

}  // namespace mlsync
