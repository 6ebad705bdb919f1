#include "functions.h"

#include "codec.h"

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
  if (token.state != TokenState::User) throw function_error(401, "invalid or expired JWT");
  return token;
}

Response Functions::handle(const Request& req, const std::string& name) {
  TokenCheck token = admit(req, name);
  json body = req.body.empty() ? json::object() : parse_json(req.body);
  if (body.is_discarded() || !body.is_object()) throw function_error(400, "invalid_body");
  FunctionCall call{req, token, std::move(body)};
  return handlers_.at(name)(call);
}

Response Functions::link_pubkey(FunctionCall& call) {
  const json& body = call.body;
  std::string pubkey = lower(body.value("pubkey", ""));
  std::string signature = lower(body.value("signature", ""));
  if (!is_hex(pubkey, 64) || !is_hex(signature, 128)) throw function_error(400, "invalid_request");
  if (config_.published_keys.count(pubkey)) throw function_error(403, "phrase_refused");
  const std::string& uid = call.token.caller.user_id;
  if (!verify_signature(pubkey, signature, "link:" + uid)) throw function_error(403, "invalid_signature");

  std::string auth_password;
  if (body.contains("authPassword")) {
    if (!body["authPassword"].is_string() || body["authPassword"].get<std::string>().size() < 16)
      throw function_error(400, "invalid_request");
    auth_password = body["authPassword"];
  }
  if (auth_password.empty()) return link(uid, pubkey, "");
  if (auto wait = auth_.take_password_work(call.request)) {
    ApiError e = function_error(429, "over_request_rate_limit");
    e.headers.emplace_back("Retry-After", std::to_string(*wait));
    throw e;
  }
  // Hashing is slow and needs neither the database nor a lock.
  auto pw_hash = std::make_shared<std::string>();
  return offloaded([auth_password, pw_hash] { *pw_hash = hash_password(auth_password); },
                   [this, uid, pubkey, pw_hash] { return link(uid, pubkey, *pw_hash); });
}

Response Functions::link(const std::string& uid, const std::string& pubkey, const std::string& pw_hash) {
  auto user = auth_.load_user(uid);
  if (!user) throw function_error(401, "invalid or expired JWT");
  bool converted = false;

  Transaction tx(db_);
  int64_t now = system_micros();
  user->app_metadata["pubkey"] = pubkey;
  if (!pw_hash.empty() && user->is_anonymous) {
    std::string email = pubkey + "@" + config_.auth_email_domain;
    auto canonical = auth_.find_user_by_email(email);
    if (canonical && canonical->id != user->id) {
      // The key's password account exists already; the signature proves the phrase, whose
      // derived password this is, so the account takes it.
      canonical->pw_hash = pw_hash;
      canonical->app_metadata["pubkey"] = pubkey;
      canonical->updated_at = now;
      auth_.save_user(*canonical);
    } else {
      user->email = email;
      user->pw_hash = pw_hash;
      user->is_anonymous = false;
      user->app_metadata["provider"] = "email";
      user->app_metadata["providers"] = json::array({"email"});
      converted = true;
    }
  }
  user->updated_at = now;
  auth_.save_user(*user);
  tx.commit();
  return json_response(200, {{"ok", true}, {"pubkey", pubkey}, {"converted", converted}});
}

}  // namespace mlsync
