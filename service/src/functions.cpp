#include "functions.h"

#include "codec.h"
#include "custody.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>

namespace mlsync {

using nlohmann::json;

namespace {
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}
}  // namespace

ApiError function_error(int status, const std::string& code) { return ApiError(status, {{"error", code}}); }

bool verify_signature(const std::string& pubkey_hex, const std::string& signature_hex, const std::string& message) {
  if (!is_hex(pubkey_hex, 64) || !is_hex(signature_hex, 128)) return false;
  auto pk = hex_decode(pubkey_hex);
  auto sig = hex_decode(signature_hex);
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig->data()),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     reinterpret_cast<const unsigned char*>(pk->data())) == 0;
}

Functions::Functions(Database& db, Auth& auth, ServiceConfig& config) : db_(db), auth_(auth), config_(config) {
  add("link-pubkey", [this](FunctionCall& call) { return link_pubkey(call); });
}

TokenCheck Functions::admit(const Request& req, const std::string& name) {
  if (!handlers_.count(name)) throw ApiError(404, {{"error", "not_found"}, {"message", "Requested function was not found"}});
  if (req.method != "POST") throw function_error(405, "method_not_allowed");
  TokenCheck token = auth_.check_bearer(req);
  if (token.state == TokenState::Missing) throw function_error(401, "missing_bearer");
  bool key_only = token.state == TokenState::Anon && handlers_.at(name).key_only;
  if (token.state != TokenState::User && !key_only) throw function_error(401, "invalid or expired JWT");
  if (token.state == TokenState::User && !handlers_.at(name).rebinds && session_refusal_ && session_refusal_(token.caller))
    throw function_error(403, "device_revoked");
  return token;
}

Response Functions::handle(const Request& req, const std::string& name) {
  TokenCheck token = admit(req, name);
  json body = req.body.empty() ? json::object() : parse_json(req.body);
  if (body.is_discarded() || !body.is_object()) throw function_error(400, "invalid_body");
  FunctionCall call{req, token, std::move(body)};
  if (gate_) gate_(call, name);
  return handlers_.at(name).handler(call);
}

namespace {

// An optional text member: absent or a string of at most `max` characters.
std::string optional_text(const json& body, const char* name, size_t max) {
  if (!body.contains(name) || body[name].is_null()) return {};
  if (!body[name].is_string() || body[name].get<std::string>().size() > max) throw function_error(400, "invalid_request");
  return body[name];
}

std::string linked_key(const UserRecord& user) {
  const json& meta = user.app_metadata;
  return meta.contains("pubkey") && meta["pubkey"].is_string() ? meta["pubkey"].get<std::string>() : "";
}

}  // namespace

// A login made through an OAuth provider is no bot's sign-up, and its sign-in has no challenge
// widget to give a token: its link is not asked for one.
bool Functions::oauth_login(const std::string& uid) {
  auto user = auth_.load_user(uid);
  if (!user || user->is_anonymous) return false;
  const json& meta = user->app_metadata;
  if (!meta.contains("provider") || !meta["provider"].is_string()) return false;
  const std::string provider = meta["provider"];
  return provider != "email" && provider != "anonymous";
}

Response Functions::link_pubkey(FunctionCall& call) {
  const json& body = call.body;
  std::string pubkey = lower(body.value("pubkey", ""));
  std::string signature = lower(body.value("signature", ""));
  if (!is_hex(pubkey, 64) || !is_hex(signature, 128)) throw function_error(400, "invalid_request");
  std::string auth_password = optional_text(body, "authPassword", 1024);
  if (!auth_password.empty() && auth_password.size() < 16) throw function_error(400, "invalid_request");
  optional_text(body, "captchaToken", 4096);
  if (link_check_ && !oauth_login(call.token.caller.user_id)) link_check_(call.request, body);
  // Accepted for the client's sake; this service keeps no referral.
  optional_text(body, "channel", 64);
  optional_text(body, "source", 256);
  if (config_.published_keys.count(pubkey)) throw function_error(403, "phrase_refused");
  const std::string& uid = call.token.caller.user_id;
  if (!verify_signature(pubkey, signature, "link:" + uid)) throw function_error(403, "invalid_signature");

  if (auth_password.empty()) return link(uid, pubkey, "");
  if (auto wait = auth_.take_password_work(call.request)) {
    ApiError e = function_error(429, "over_request_rate_limit");
    e.headers.emplace_back("Retry-After", std::to_string(*wait));
    throw e;
  }
  // Hashing is slow and needs neither the database nor a lock.
  auto pw_hash = std::make_shared<std::string>();
  return offloaded([auth_password, pw_hash, cheap = config_.cheap_password_hashes] { *pw_hash = hash_password(auth_password, cheap); },
                   [this, uid, pubkey, pw_hash] { return link(uid, pubkey, *pw_hash); });
}

// Binds an account key to the caller's login. A key may be held by several logins (an OAuth
// login and the phrase login); the rules keep one login from taking another's key or data.
Response Functions::link(const std::string& uid, const std::string& pubkey, const std::string& pw_hash) {
  const std::string phrase_email = pubkey + "@" + config_.auth_email_domain;
  auto answer = [&](bool converted) {
    return json_response(200, {{"ok", true}, {"pubkey", pubkey}, {"converted", converted}});
  };

  Transaction tx(db_);
  // The login is read under its lock: another process may be linking it at the same moment.
  db_.lock_key(account_lock(pubkey));
  db_.lock_key(user_lock(uid));
  auto user = auth_.load_user(uid);
  if (!user) throw function_error(401, "invalid or expired JWT");
  int64_t now = system_micros();
  std::string current = linked_key(*user);
  if (current == pubkey) return answer(false);
  if (!current.empty()) {
    // Moving a login to another key: never the phrase login, never away from data.
    bool phrase_login = user->email && user->email->ends_with("@" + lower(config_.auth_email_domain));
    bool has_notes = !db_.query("SELECT 1 FROM notes WHERE user_pubkey = ? LIMIT 1", {current}).empty();
    if (phrase_login || has_notes) throw function_error(409, "account_alias_conflict");
  }
  auto phrase = auth_.find_user_by_email(phrase_email);
  bool held = !logins_of_key(db_, pubkey).empty();
  if (held || (phrase && phrase->id != uid)) {
    // Another login holds the key: only the phrase login may join it.
    if (pw_hash.empty()) throw function_error(409, "account_alias_conflict");
    if (phrase && phrase->id != uid) {
      // The phrase login may be signing in on another process, which writes its row back: read
      // again under its lock.
      db_.lock_key(user_lock(phrase->id));
      phrase = auth_.load_user(phrase->id);
      if (!phrase) throw function_error(409, "account_alias_conflict");
      // The signature proves the key, so its phrase login takes the password; the caller stays
      // as it is and signs in by password.
      phrase->pw_hash = pw_hash;
      phrase->app_metadata["pubkey"] = pubkey;
      phrase->updated_at = now;
      auth_.save_user(*phrase);
      tx.commit();
      return answer(false);
    }
    if (!user->is_anonymous) throw function_error(409, "account_alias_conflict");
  }
  bool converted = false;
  if (!pw_hash.empty() && user->is_anonymous) {
    user->email = phrase_email;
    user->pw_hash = pw_hash;
    user->is_anonymous = false;
    user->app_metadata["provider"] = "email";
    user->app_metadata["providers"] = json::array({"email"});
    converted = true;
  }
  user->app_metadata["pubkey"] = pubkey;
  if (custodial_key(db_, pubkey)) user->app_metadata["custodial"] = true;
  else user->app_metadata.erase("custodial");
  user->updated_at = now;
  auth_.save_user(*user);
  tx.commit();
  return answer(converted);
}

}  // namespace mlsync
