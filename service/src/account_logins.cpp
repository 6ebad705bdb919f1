#include "account_logins.h"

#include "codec.h"
#include "custody.h"
#include "oauth.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace mlsync {

using nlohmann::json;

namespace {

const std::set<std::string> kSignedOperations = {"activate", "connect", "disconnect", "enroll-mfa", "unenroll-mfa"};

std::string text_member(const json& body, const char* name) {
  return body.contains(name) && body[name].is_string() ? body[name].get<std::string>() : "";
}

std::string challenge_text(const std::string& nonce_id, const Caller& caller, const std::string& operation,
                           const std::string& digest) {
  return "account-logins:" + nonce_id + ":" + caller.user_id + ":" + caller.session_id + ":" + *caller.pubkey + ":" +
         operation + ":" + digest;
}

Response oauth_step(const json& body) {
  std::string code = text_member(body, "code");
  std::string verifier = text_member(body, "codeVerifier");
  bool code_ok = !code.empty() && code.size() <= 8192 &&
                 std::none_of(code.begin(), code.end(), [](unsigned char c) { return std::isspace(c) || c < 0x20; });
  if (!code_ok || !valid_code_verifier(verifier)) throw function_error(400, "invalid_request");
  return json_response(200, {{"managed", false}});
}

}  // namespace

std::string payload_digest(const std::string& request_body) {
  auto ordered = nlohmann::ordered_json::parse(request_body, nullptr, false);
  if (ordered.is_discarded() || !ordered.is_object() || !ordered.contains("payload")) return sha256_hex("null");
  return sha256_hex(ordered["payload"].dump());
}

AccountLogins::AccountLogins(Database& db, Clock& clock, ServiceConfig& config, Auth& auth, Factors& factors,
                             Functions& functions, Procedures& procedures)
    : db_(db), clock_(clock), config_(config), auth_(auth), factors_(factors) {
  functions.add("account-logins", [this](FunctionCall& call) { return handle(call); }, true);
  procedures.add("account_status", false, [this](const Caller& caller, const json&) {
    if (!caller.authenticated) throw pg_error(403, "42501", "permission denied for function account_status");
    return status(caller);
  });
}

void AccountLogins::create_schema() {
  db_.exec(
      "CREATE TABLE IF NOT EXISTS account_nonces (id TEXT PRIMARY KEY, pubkey TEXT NOT NULL, user_id TEXT NOT NULL, "
      "session_id TEXT NOT NULL, operation TEXT NOT NULL, digest TEXT NOT NULL, expires_at BIGINT NOT NULL, used_at BIGINT)");
  db_.exec("CREATE INDEX IF NOT EXISTS account_nonces_pubkey ON account_nonces (pubkey, expires_at)");
}

void AccountLogins::clear_all() { db_.exec("DELETE FROM account_nonces"); }

json AccountLogins::status(const Caller& caller) {
  json connections = json::array();
  if (!caller.pubkey) {
    return {{"managed", false}, {"deleted", false}, {"wrong_login", false}, {"setup_enabled", config_.account_setup_enabled},
            {"custodial", nullptr}, {"canonical_uid", nullptr}, {"connections", connections}};
  }
  const std::string& pubkey = *caller.pubkey;
  auto phrase = factors_.phrase_login(pubkey);
  for (const auto& uid : logins_of_key(db_, pubkey)) {
    if (phrase && uid == phrase->id) continue;
    auto login = auth_.load_user(uid);
    if (!login || login->is_anonymous) continue;
    std::string provider = login->app_metadata.value("provider", "");
    if (provider != "google" && provider != "apple" && provider != "github") continue;
    std::string email = auth_.shown_email(*login);
    connections.push_back({{"id", uid}, {"provider", provider}, {"email", email.empty() ? json(nullptr) : json(email)}, {"active", true}});
  }
  return {{"managed", phrase.has_value()},
          {"deleted", false},
          {"wrong_login", false},
          {"setup_enabled", config_.account_setup_enabled},
          {"custodial", custodial_key(db_, pubkey)},
          {"canonical_uid", phrase ? json(phrase->id) : json(nullptr)},
          {"connections", connections}};
}

Response AccountLogins::handle(FunctionCall& call) {
  const std::string action = text_member(call.body, "action");
  if (action == "oauth") return oauth_step(call.body);
  if (call.token.state != TokenState::User) throw function_error(401, "account_session_required");
  const Caller& caller = call.token.caller;
  if (!caller.pubkey) throw function_error(403, "account_session_required");
  if (action == "nonce") return nonce(call, caller);
  if (kSignedOperations.count(action)) {
    if (auto refused = factors_.refusal(caller)) throw function_error(403, *refused);
    return signed_change(call, caller, action);
  }
  throw function_error(400, "account_setup_unavailable");
}

Response AccountLogins::nonce(FunctionCall& call, const Caller& caller) {
  const std::string operation = text_member(call.body, "operation");
  if (!kSignedOperations.count(operation)) throw function_error(400, "invalid_request");
  if (!call.body.contains("payload") || !call.body["payload"].is_object()) throw function_error(400, "invalid_request");
  const std::string digest = payload_digest(call.request.body);
  const std::string& pubkey = *caller.pubkey;
  const int64_t now = clock_.now();
  const int64_t expires = now + kAccountNonceSeconds * 1000000;
  const std::string id = new_uuid();
  Transaction tx(db_);
  db_.lock_key(account_lock(pubkey));
  db_.run("DELETE FROM account_nonces WHERE pubkey = ? AND (expires_at < ? OR used_at IS NOT NULL)", {pubkey, now});
  auto open = db_.query("SELECT COUNT(*) FROM account_nonces WHERE pubkey = ?", {pubkey});
  if (std::get<int64_t>(open.at(0)[0]) >= kAccountNoncesOpenMax) throw function_error(429, "account_too_many_requests");
  db_.run(
      "INSERT INTO account_nonces (id, pubkey, user_id, session_id, operation, digest, expires_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
      {id, pubkey, caller.user_id, caller.session_id, operation, digest, expires});
  tx.commit();
  return json_response(200, {{"id", id}, {"expiresAt", format_timestamp(expires)}, {"challenge", challenge_text(id, caller, operation, digest)}});
}

Response AccountLogins::signed_change(FunctionCall& call, const Caller& caller, const std::string& operation) {
  const json& body = call.body;
  auto nonce_id = normalize_uuid(text_member(body, "nonceId"));
  const std::string signature = text_member(body, "signature");
  if (!nonce_id || !body.contains("payload") || !body["payload"].is_object()) throw function_error(400, "nonce_invalid");
  const json& payload = body["payload"];
  const std::string digest = payload_digest(call.request.body);
  const std::string& pubkey = *caller.pubkey;
  const int64_t now = clock_.now();
  Transaction tx(db_);
  db_.lock_key(account_lock(pubkey));
  auto rows = db_.query(
      "SELECT pubkey, user_id, session_id, operation, digest, expires_at, used_at FROM account_nonces WHERE id = ?", {*nonce_id});
  const bool valid = !rows.empty() && is_null(rows[0][6]) && std::get<int64_t>(rows[0][5]) > now &&
                     std::get<std::string>(rows[0][0]) == pubkey && std::get<std::string>(rows[0][1]) == caller.user_id &&
                     std::get<std::string>(rows[0][2]) == caller.session_id && std::get<std::string>(rows[0][3]) == operation &&
                     std::get<std::string>(rows[0][4]) == digest;
  if (!valid) throw function_error(400, "nonce_invalid");
  // Used up by this attempt, whether or not it goes through.
  db_.run("UPDATE account_nonces SET used_at = ? WHERE id = ?", {now, *nonce_id});
  tx.commit();
  if (!verify_signature(pubkey, signature, challenge_text(*nonce_id, caller, operation, digest)))
    throw function_error(403, "invalid_signature");
  // A key with a second factor changes only from a session that passed it just now.
  if (factors_.has_verified(pubkey) && !factors_.fresh_aal2(caller)) throw function_error(403, "mfa_required");

  Transaction change(db_);
  db_.lock_key(account_lock(pubkey));
  if (operation == "enroll-mfa" || operation == "unenroll-mfa") {
    auto factor_id = normalize_uuid(text_member(payload, "factorId"));
    if (!factor_id) throw function_error(400, "invalid_request");
    bool done = operation == "enroll-mfa" ? factors_.authorize_enrolment(pubkey, *factor_id) : factors_.remove(pubkey, *factor_id);
    if (!done) throw function_error(404, "mfa_factor_not_found");
  } else if (operation == "activate") {
    // The phrase login of the key must exist and take this password.
    auto phrase = factors_.phrase_login(pubkey);
    const std::string password = text_member(payload, "authPassword");
    if (!phrase || password.size() < 16 || !verify_password(phrase->pw_hash, password))
      throw function_error(403, "account_activation_refused");
  } else {
    throw function_error(400, "account_setup_unavailable");
  }
  change.commit();
  return json_response(200, status(caller));
}

}  // namespace mlsync
