/*
 * Manages which OAuth logins are attached to an account key, and lets the key's owner change that
 * or the second factors by signing a challenge. A change takes two calls: nonce stores a one-time
 * row and returns the text to sign, then signed_change uses the row up, checks the signature and
 * applies the operation. Connecting a login needs connect_proof before that, which turns an OAuth
 * code into a ticket that the signed change redeems. A login belongs to a key through the pubkey
 * member of its app_metadata. Work on a key runs under account_lock, and a login's row is changed
 * under user_lock, taken after it.
 */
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

// Checked both when a nonce is asked for and when the change arrives. A name added here also needs
// a branch in signed_change, or it ends in account_setup_unavailable there.
const std::set<std::string> kSignedOperations = {"activate", "connect", "disconnect", "enroll-mfa", "unenroll-mfa"};

// A missing member and one of another type both give an empty string, so callers need to test just
// for that.
std::string text_member(const json& body, const char* name) {
  return body.contains(name) && body[name].is_string() ? body[name].get<std::string>() : "";
}

// Built once when the nonce is issued and again when the signature is checked, so both calls must
// give the same bytes; changing the format makes challenges already handed out unverifiable.
// Dereferences caller.pubkey, so the caller must hold a key.
std::string challenge_text(const std::string& nonce_id, const Caller& caller, const std::string& operation,
                           const std::string& digest) {
  return "account-logins:" + nonce_id + ":" + caller.user_id + ":" + caller.session_id + ":" + *caller.pubkey + ":" +
         operation + ":" + digest;
}

// Callers pass an empty string for a login without a provider member, and that is refused here
// like an unknown name.
bool oauth_provider(const std::string& provider) { return provider == "google" || provider == "apple" || provider == "github"; }

}  // namespace

std::string payload_digest(const std::string& request_body) {
  // Parsed again from the raw text because the ordinary json type sorts members by name: a payload
  // {"b":1,"a":2} would be hashed as {"a":2,"b":1}. Text that does not parse, or has no payload,
  // gets the digest of the word null instead of an error.
  auto ordered = nlohmann::ordered_json::parse(request_body, nullptr, false);
  if (ordered.is_discarded() || !ordered.is_object() || !ordered.contains("payload")) return sha256_hex("null");
  return sha256_hex(ordered["payload"].dump());
}

AccountLogins::AccountLogins(Database& db, Clock& clock, ServiceConfig& config, Auth& auth, Factors& factors, OAuth& oauth,
                             Functions& functions, Procedures& procedures)
    : db_(db), clock_(clock), config_(config), auth_(auth), factors_(factors), oauth_(oauth) {
  functions.add("account-logins", [this](FunctionCall& call) { return handle(call); }, true);
  procedures.add("account_status", false, [this](const Caller& caller, const json&) {
    // Checked here because status does not look at authentication: it would answer a caller
    // without a key with an unmanaged account.
    if (!caller.authenticated) throw pg_error(403, "42501", "permission denied for function account_status");
    return status(caller);
  });
}

void AccountLogins::create_schema() {
  // In both tables a NULL used_at means not used yet, and times are clock microseconds. The digest
  // column ties a nonce to one exact payload.
  db_.exec(
      "CREATE TABLE IF NOT EXISTS account_nonces (id TEXT PRIMARY KEY, pubkey TEXT NOT NULL, user_id TEXT NOT NULL, "
      "session_id TEXT NOT NULL, operation TEXT NOT NULL, digest TEXT NOT NULL, expires_at BIGINT NOT NULL, used_at BIGINT)");
  db_.exec("CREATE INDEX IF NOT EXISTS account_nonces_pubkey ON account_nonces (pubkey, expires_at)");
  db_.exec(
      "CREATE TABLE IF NOT EXISTS account_tickets (id TEXT PRIMARY KEY, pubkey TEXT NOT NULL, login_id TEXT NOT NULL, "
      "provider TEXT NOT NULL, expires_at BIGINT NOT NULL, used_at BIGINT)");
}

void AccountLogins::clear_all() {
  db_.exec("DELETE FROM account_tickets");
  db_.exec("DELETE FROM account_nonces");
}

// Starts from all logins of the key and drops the phrase login, anonymous users and those of other
// providers. The oldest login comes first. The signed operations look up their targets in this
// list, so a login left out here can be neither replaced nor disconnected.
std::vector<UserRecord> AccountLogins::connections(const std::string& pubkey) {
  std::vector<UserRecord> out;
  auto phrase = factors_.phrase_login(pubkey);
  for (const auto& uid : logins_of_key(db_, pubkey)) {
    if (phrase && uid == phrase->id) continue;
    auto login = auth_.load_user(uid);
    if (!login || login->is_anonymous || !oauth_provider(login->app_metadata.value("provider", ""))) continue;
    out.push_back(std::move(*login));
  }
  std::sort(out.begin(), out.end(), [](const UserRecord& a, const UserRecord& b) { return a.created_at < b.created_at; });
  return out;
}

// Revoking the row stops access tokens when their session is next read, and deleting the refresh
// tokens stops new ones. It opens no transaction of its own; the callers run it inside the one
// that removes the login's key, so both take effect together.
void AccountLogins::end_sessions(const std::string& user_id) {
  const int64_t now = clock_.now();
  for (const auto& row : db_.query("SELECT id FROM auth_sessions WHERE user_id = ? AND revoked_at IS NULL", {user_id})) {
    const std::string& sid = std::get<std::string>(row[0]);
    db_.run("UPDATE auth_sessions SET revoked_at = ? WHERE id = ?", {now, sid});
    db_.run("DELETE FROM auth_refresh_tokens WHERE session_id = ?", {sid});
  }
}

// A managed account's connected login signs in through the service (aal1, that login); the code
// is used up only then. Anything else leaves the code to the client's own exchange.
Response AccountLogins::oauth_step(const json& body) {
  std::string code = text_member(body, "code");
  std::string verifier = text_member(body, "codeVerifier");
  // Whitespace and control characters are refused anywhere in the code, as are codes over 8192
  // bytes. The lambda takes unsigned char because isspace is undefined for negative values.
  bool code_ok = !code.empty() && code.size() <= 8192 &&
                 std::none_of(code.begin(), code.end(), [](unsigned char c) { return std::isspace(c) || c < 0x20; });
  if (!code_ok || !valid_code_verifier(verifier)) throw function_error(400, "invalid_request");
  const json unmanaged = {{"managed", false}};
  std::string login_id;
  try {
    // A look at the code that does not use it up (the last argument is false), so an unmanaged
    // answer leaves it valid for the client.
    login_id = oauth_.code_login(code, verifier, false);
  } catch (const ApiError&) {
    return json_response(200, unmanaged);
  }
  auto login = auth_.load_user(login_id);
  if (!login || !oauth_provider(login->app_metadata.value("provider", ""))) return json_response(200, unmanaged);
  // Managed means that the login carries a key and that this key has a phrase login; either one
  // missing gives the unmanaged answer.
  const std::string pubkey = login->app_metadata.value("pubkey", "");
  if (pubkey.empty() || !factors_.phrase_login(pubkey)) return json_response(200, unmanaged);
  Transaction tx(db_);
  try {
    // Now the code is really taken. Another request may have used it since the first look, and
    // that too is answered as unmanaged.
    oauth_.code_login(code, verifier, true);
  } catch (const ApiError&) {
    return json_response(200, unmanaged);
  }
  // The login is loaded again under its lock because sign_in saves the whole row: the copy read
  // earlier could overwrite a change made in between.
  db_.lock_key(user_lock(login_id));
  login = auth_.load_user(login_id);
  if (!login) return json_response(200, unmanaged);
  json session = auth_.sign_in(*login, "oauth");
  tx.commit();
  return json_response(200, {{"managed", true}, {"session", session}});
}

// Proves that the caller can sign in to an OAuth login, but attaches nothing. It uses the code up
// and stores a ticket bound to the caller's key; the login gets the key only when a signed connect
// names that ticket.
Response AccountLogins::connect_proof(FunctionCall& call, const Caller& caller) {
  const std::string code = text_member(call.body, "code");
  const std::string verifier = text_member(call.body, "codeVerifier");
  if (code.empty() || code.size() > 8192 || !valid_code_verifier(verifier)) throw function_error(400, "invalid_request");
  const std::string& pubkey = *caller.pubkey;
  Transaction tx(db_);
  db_.lock_key(account_lock(pubkey));
  std::string login_id;
  try {
    login_id = oauth_.code_login(code, verifier, true);
  } catch (const ApiError&) {
    throw function_error(400, "account_proof_invalid");
  }
  auto login = auth_.load_user(login_id);
  const std::string provider = login ? login->app_metadata.value("provider", "") : "";
  if (!login || !oauth_provider(provider)) throw function_error(400, "account_proof_invalid");
  const std::string held = login->app_metadata.value("pubkey", "");
  // A login without a key, or already holding this one, may go on. The signed connect checks the
  // same again, since the login can gain a key while the ticket is open.
  if (!held.empty() && held != pubkey) throw function_error(409, "account_alias_conflict");
  const std::string id = new_uuid();
  db_.run("INSERT INTO account_tickets (id, pubkey, login_id, provider, expires_at) VALUES (?, ?, ?, ?, ?)",
          {id, pubkey, login_id, provider, clock_.now() + kConnectTicketSeconds * 1000000});
  tx.commit();
  return json_response(200, {{"ticketId", id}, {"provider", provider}});
}

json AccountLogins::status(const Caller& caller) {
  json connections = json::array();
  // Without a key there is nothing to look up, but the answer keeps the same members, with null
  // for the two that depend on a key.
  if (!caller.pubkey) {
    return {{"managed", false}, {"deleted", false}, {"wrong_login", false}, {"setup_enabled", config_.account_setup_enabled},
            {"custodial", nullptr}, {"canonical_uid", nullptr}, {"connections", connections}};
  }
  const std::string& pubkey = *caller.pubkey;
  auto phrase = factors_.phrase_login(pubkey);
  // The this-> is needed: the local JSON array named connections hides the method.
  for (auto& login : this->connections(pubkey)) {
    std::string email = auth_.shown_email(login);
    connections.push_back({{"id", login.id},
                           {"provider", login.app_metadata.value("provider", "")},
                           {"email", email.empty() ? json(nullptr) : json(email)},
                           {"active", true}});
  }
  return {{"managed", phrase.has_value()},
          {"deleted", false},
          {"wrong_login", false},
          {"setup_enabled", config_.account_setup_enabled},
          {"custodial", custodial_key(db_, pubkey)},
          {"canonical_uid", phrase ? json(phrase->id) : json(nullptr)},
          {"connections", connections}};
}

// The oauth action comes before the session check because it is itself a way to sign in, so its
// caller need not have a session yet. The other actions need a live session, or get 401, and a
// key, or get 403.
Response AccountLogins::handle(FunctionCall& call) {
  const std::string action = text_member(call.body, "action");
  if (action == "oauth") return oauth_step(call.body);
  if (call.token.state != TokenState::User) throw function_error(401, "account_session_required");
  const Caller& caller = call.token.caller;
  // nonce, connect_proof and signed_change dereference caller.pubkey without a test of their own
  // and rely on this line.
  if (!caller.pubkey) throw function_error(403, "account_session_required");
  if (action == "nonce") return nonce(call, caller);
  if (action == "connect-proof") return connect_proof(call, caller);
  // Only the signed operations ask the factors for a refusal; nonces and connect tickets are
  // handed out without it.
  if (kSignedOperations.count(action)) {
    if (auto refused = factors_.refusal(caller)) throw function_error(403, *refused);
    return signed_change(call, caller, action);
  }
  throw function_error(400, "account_setup_unavailable");
}

// Ties the new nonce to the key, user, session, operation and payload digest, all of which
// signed_change compares again. The client therefore has to send the same payload, with its
// members in the same order, in both calls.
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
  // Keeps the count and the insert together per key; otherwise parallel requests could each see
  // room and pass the limit.
  db_.lock_key(account_lock(pubkey));
  // With expired and used rows gone, the counts below are of open nonces alone. A deleted nonce is
  // refused later just as a used one is, since its row is not found.
  db_.run("DELETE FROM account_nonces WHERE pubkey = ? AND (expires_at < ? OR used_at IS NOT NULL)", {pubkey, now});
  auto open = db_.query("SELECT COUNT(*) FROM account_nonces WHERE pubkey = ?", {pubkey});
  if (std::get<int64_t>(open.at(0)[0]) >= kAccountNoncesOpenMax && factors_.has_verified(pubkey) && factors_.fresh_aal2(caller)) {
    // A nonce asks for no second factor, but a change of a key that has one does: sessions that
    // have not passed it must not use up the room of one that just did.
    db_.run("DELETE FROM account_nonces WHERE pubkey = ? AND session_id IN (SELECT id FROM auth_sessions WHERE aal <> 'aal2')",
            {pubkey});
    open = db_.query("SELECT COUNT(*) FROM account_nonces WHERE pubkey = ?", {pubkey});
  }
  // With 19 open the new one becomes the twentieth; with 20 open the request is refused.
  if (std::get<int64_t>(open.at(0)[0]) >= kAccountNoncesOpenMax) throw function_error(429, "account_too_many_requests");
  db_.run(
      "INSERT INTO account_nonces (id, pubkey, user_id, session_id, operation, digest, expires_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
      {id, pubkey, caller.user_id, caller.session_id, operation, digest, expires});
  tx.commit();
  return json_response(200, {{"id", id}, {"expiresAt", format_timestamp(expires)}, {"challenge", challenge_text(id, caller, operation, digest)}});
}

// Works in two transactions. The first checks the nonce and uses it up; the second applies the
// operation. A bad signature, a missing second factor or a refused operation therefore costs the
// nonce, and the client must ask for a new one.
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
  // The emptiness test comes first because the rest reads row 0. A nonce whose expiry equals now
  // is already too old.
  const bool valid = !rows.empty() && is_null(rows[0][6]) && std::get<int64_t>(rows[0][5]) > now &&
                     std::get<std::string>(rows[0][0]) == pubkey && std::get<std::string>(rows[0][1]) == caller.user_id &&
                     std::get<std::string>(rows[0][2]) == caller.session_id && std::get<std::string>(rows[0][3]) == operation &&
                     std::get<std::string>(rows[0][4]) == digest;
  if (!valid) throw function_error(400, "nonce_invalid");
  // Used up by this attempt, whether or not it goes through.
  db_.run("UPDATE account_nonces SET used_at = ? WHERE id = ?", {now, *nonce_id});
  // Committed before the signature is looked at, because the throws below would otherwise leave
  // the used mark unsaved and the nonce open for more attempts.
  tx.commit();
  // The signed text is rebuilt from the caller and the checked values, so the client cannot supply
  // its own wording.
  if (!verify_signature(pubkey, signature, challenge_text(*nonce_id, caller, operation, digest)))
    throw function_error(403, "invalid_signature");
  // A key with a second factor changes only from a session that passed it just now.
  if (factors_.has_verified(pubkey) && !factors_.fresh_aal2(caller)) throw function_error(403, "mfa_required");

  // Throws in the branches below come before the commit, so a refused operation leaves no partial
  // change.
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
    // Passwords under 16 bytes are refused before the costly hash check. A missing login, a short
    // password and a wrong one share one error.
    if (!phrase || password.size() < 16 || !verify_password(phrase->pw_hash, password))
      throw function_error(403, "account_activation_refused");
  } else if (operation == "connect") {
    auto ticket_id = normalize_uuid(text_member(payload, "ticketId"));
    if (!ticket_id) throw function_error(400, "invalid_request");
    std::optional<std::string> replace_id;
    // Absent or null means a plain connect. Any other value must be a UUID: a malformed one is
    // refused rather than taken as no replacement, which would leave the old login attached.
    if (payload.contains("replaceId") && !payload["replaceId"].is_null()) {
      replace_id = normalize_uuid(text_member(payload, "replaceId"));
      if (!replace_id) throw function_error(400, "invalid_request");
    }
    auto ticket = db_.query("SELECT pubkey, login_id, expires_at, used_at FROM account_tickets WHERE id = ?", {*ticket_id});
    if (ticket.empty() || std::get<std::string>(ticket[0][0]) != pubkey || !is_null(ticket[0][3]) ||
        std::get<int64_t>(ticket[0][2]) <= now)
      throw function_error(400, "account_proof_invalid");
    // Marked in the same transaction as the connect, so the ticket counts as used only if the
    // connect is committed.
    db_.run("UPDATE account_tickets SET used_at = ? WHERE id = ?", {now, *ticket_id});
    const std::string login_id = std::get<std::string>(ticket[0][1]);
    db_.lock_key(user_lock(login_id));
    auto login = auth_.load_user(login_id);
    if (!login) throw function_error(400, "account_proof_invalid");
    const std::string held = login->app_metadata.value("pubkey", "");
    // Repeats the check of connect_proof under the login's lock, as another key may have claimed
    // the login after the ticket was issued.
    if (!held.empty() && held != pubkey) throw function_error(409, "account_alias_conflict");
    if (replace_id) {
      auto current = connections(pubkey);
      // The login to replace must be a current connection of this key, so the id of someone else's
      // login gets 404.
      auto it = std::find_if(current.begin(), current.end(), [&](const UserRecord& u) { return u.id == *replace_id; });
      if (it == current.end()) throw function_error(404, "account_connection_missing");
      db_.lock_key(user_lock(it->id));
      // Without the pubkey member the login is no longer a connection. Its sessions end as well,
      // because their tokens still carry the key.
      it->app_metadata.erase("pubkey");
      it->app_metadata.erase("custodial");
      it->updated_at = now;
      auth_.save_user(*it);
      end_sessions(it->id);
    }
    login->app_metadata["pubkey"] = pubkey;
    if (custodial_key(db_, pubkey)) login->app_metadata["custodial"] = true;
    login->updated_at = now;
    auth_.save_user(*login);
  } else if (operation == "disconnect") {
    auto connection_id = normalize_uuid(text_member(payload, "connectionId"));
    if (!connection_id) throw function_error(400, "invalid_request");
    auto current = connections(pubkey);
    // Searching the key's own connections also keeps a caller from detaching a login of another
    // key.
    auto it = std::find_if(current.begin(), current.end(), [&](const UserRecord& u) { return u.id == *connection_id; });
    if (it == current.end()) throw function_error(404, "account_connection_missing");
    // A custodial account is reached through its providers: the last one stays.
    if (custodial_key(db_, pubkey) && current.size() == 1) throw function_error(409, "account_last_custodial_provider");
    db_.lock_key(user_lock(it->id));
    it->app_metadata.erase("pubkey");
    it->app_metadata.erase("custodial");
    it->updated_at = now;
    auth_.save_user(*it);
    end_sessions(it->id);
  } else {
    throw function_error(400, "account_setup_unavailable");
  }
  change.commit();
  // Read after the commit, so the answer shows the connections as they now stand.
  return json_response(200, status(caller));
}

}  // namespace mlsync
