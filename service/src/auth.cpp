/*
 * Signs users in and keeps their sessions in tables of users, sessions and refresh tokens.
 * Requests enter through handle, which checks the API key and routes by path; sign-up, password
 * sign-in and refresh all end in issue_session, which signs a JWT from the stored session and
 * user. When that JWT comes back, verify checks it or finds it in a cache, and check_bearer
 * compares it with the session row, so a revoked session ends before its token does. Code that
 * changes an existing user should take user_lock and reload first, because save_user writes the
 * whole row.
 */
#include "auth.h"

#include "codec.h"
#include "identities.h"
#include "jwt.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>

namespace mlsync {

using nlohmann::json;

namespace {

// The clock and the tables count microseconds, JWT claims whole seconds. The division drops the
// rest: 1,999,999 becomes 1.
int64_t seconds(int64_t micros) { return micros / 1000000; }

// Goes through unsigned char because tolower is undefined for negative values, which bytes above
// 127 can be as plain char.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// An empty body counts as an empty object, so requests without parameters pass; an array or a bare
// value is refused like broken JSON.
json parse_body(const Request& req) {
  json body = req.body.empty() ? json::object() : parse_json(req.body);
  if (body.is_discarded() || !body.is_object()) throw auth_error(400, "bad_json", "Could not parse request body as JSON");
  return body;
}

// The scheme matches in any case. A header with nothing after "Bearer " gives an empty string, the
// same as no header.
std::string bearer_of(const Request& req) {
  std::string h = req.header("authorization");
  if (h.size() > 7 && lower(h.substr(0, 7)) == "bearer ") return h.substr(7);
  return {};
}

// Reads columns by position, so the order must match kUserColumns. NULLs become an empty hash and
// a sign-in time of 0, which save_user turns back into NULL. Metadata that is not a JSON object
// becomes an empty one, so later lookups by member name do not throw on its type.
UserRecord user_from_row(const std::vector<Value>& r) {
  UserRecord u;
  u.id = std::get<std::string>(r[0]);
  if (!is_null(r[1])) u.email = std::get<std::string>(r[1]);
  u.pw_hash = is_null(r[2]) ? "" : std::get<std::string>(r[2]);
  u.is_anonymous = std::get<int64_t>(r[3]) != 0;
  u.app_metadata = json::parse(std::get<std::string>(r[4]), nullptr, false);
  if (!u.app_metadata.is_object()) u.app_metadata = json::object();
  u.created_at = std::get<int64_t>(r[5]);
  u.updated_at = std::get<int64_t>(r[6]);
  u.last_sign_in_at = is_null(r[7]) ? 0 : std::get<int64_t>(r[7]);
  return u;
}

// Add a column here and in user_from_row together, at the end, or the positions shift.
constexpr const char* kUserColumns =
    "id, email, pw_hash, is_anonymous, app_metadata, created_at, updated_at, last_sign_in_at";

// A rotated refresh token used again this soon is a second window or a retry, not a thief.
constexpr int64_t kRefreshReuseGraceMicros = 10 * 1000000;

// One error for an unknown account, a wrong password and a password changed meanwhile, so the
// answer does not tell them apart.
ApiError invalid_credentials() { return auth_error(400, "invalid_credentials", "Invalid login credentials"); }

}  // namespace

Auth::Auth(Database& db, Clock& clock, ServiceConfig& config, RateLimiter& limiter)
    : db_(db), clock_(clock), config_(config), limiter_(limiter), stand_in_hash_(hash_password(random_token(32), config.cheap_password_hashes)) {}

ApiError auth_error(int status, const std::string& code, const std::string& message) {
  ApiError e(status, {{"code", code}, {"error_code", code}, {"msg", message}, {"message", message}});
  // Set here because errors leave handle by a throw and miss the header it adds to returned
  // responses.
  e.headers.emplace_back("X-Supabase-Api-Version", "2024-01-01");
  return e;
}

ApiError auth_rate_limit_error(const std::string& code, const std::string& message, int64_t retry_after_s) {
  ApiError e = auth_error(429, code, message);
  e.headers.emplace_back("Retry-After", std::to_string(retry_after_s));
  return e;
}

// The result is a libsodium string that carries its own salt and cost. Verifying therefore needs
// no cost setting, and hashes made at either cost stay valid when the setting changes.
std::string hash_password(const std::string& password, bool minimal_cost) {
  char out[crypto_pwhash_STRBYTES];
  const auto ops = minimal_cost ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE;
  const auto mem = minimal_cost ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE;
  if (crypto_pwhash_str(out, password.data(), password.size(), ops, mem) != 0)
    throw std::runtime_error("password hashing ran out of memory");
  return out;
}

bool verify_password(const std::string& hash, const std::string& password) {
  // An empty hash marks a user without a password, whom no password matches.
  if (hash.empty()) return false;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

void Auth::create_schema() {
  db_.exec(
      "CREATE TABLE IF NOT EXISTS auth_users (id TEXT PRIMARY KEY, email TEXT UNIQUE, pw_hash TEXT, "
      "is_anonymous BIGINT NOT NULL, app_metadata TEXT NOT NULL, created_at BIGINT NOT NULL, "
      "updated_at BIGINT NOT NULL, last_sign_in_at BIGINT)");
  db_.exec(
      "CREATE TABLE IF NOT EXISTS auth_sessions (id TEXT PRIMARY KEY, user_id TEXT NOT NULL, aal TEXT NOT NULL, "
      "amr TEXT NOT NULL, created_at BIGINT NOT NULL, revoked_at BIGINT)");
  db_.exec(
      "CREATE TABLE IF NOT EXISTS auth_refresh_tokens (token_hash TEXT PRIMARY KEY, session_id TEXT NOT NULL, "
      "used_at BIGINT, created_at BIGINT NOT NULL)");
  // Runs just once per database, as the column exists afterwards. The old used column is present
  // only in tables that lack used_at, which is why the update stays inside this branch.
  if (!db_.has_column("auth_refresh_tokens", "used_at")) {
    // Folders from before the reuse grace marked a used token without its time.
    db_.exec("ALTER TABLE auth_refresh_tokens ADD COLUMN used_at BIGINT");
    // The creation time stands in for the unknown time of use. A token used before the change thus
    // counts as reused late once it is more than 10 seconds old.
    db_.exec("UPDATE auth_refresh_tokens SET used_at = created_at WHERE used != 0");
  }
  create_identities_schema(db_);
}

void Auth::clear_all() {
  clear_identities(db_);
  db_.exec("DELETE FROM auth_refresh_tokens");
  db_.exec("DELETE FROM auth_sessions");
  db_.exec("DELETE FROM auth_users");
}

std::optional<UserRecord> Auth::load_user(const std::string& id) {
  auto rows = db_.query(std::string("SELECT ") + kUserColumns + " FROM auth_users WHERE id = ?", {id});
  if (rows.empty()) return std::nullopt;
  return user_from_row(rows[0]);
}

std::optional<UserRecord> Auth::find_user_by_email(const std::string& email) {
  // save_user stores addresses in lower case, so lowering the argument makes the lookup
  // independent of case.
  auto rows = db_.query(std::string("SELECT ") + kUserColumns + " FROM auth_users WHERE email = ?", {lower(email)});
  if (rows.empty()) return std::nullopt;
  return user_from_row(rows[0]);
}

// Inserts or overwrites by id; everything but created_at is replaced. A copy loaded before someone
// else's change would undo that change, hence the pattern of lock, reload, save in the sign-in
// paths.
void Auth::save_user(const UserRecord& u) {
  db_.run(
      "INSERT INTO auth_users (id, email, pw_hash, is_anonymous, app_metadata, created_at, updated_at, "
      "last_sign_in_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET email = excluded.email, "
      "pw_hash = excluded.pw_hash, is_anonymous = excluded.is_anonymous, app_metadata = excluded.app_metadata, "
      "updated_at = excluded.updated_at, last_sign_in_at = excluded.last_sign_in_at",
      {u.id, u.email ? Value(lower(*u.email)) : Value(), u.pw_hash.empty() ? Value() : Value(u.pw_hash),
       int64_t{u.is_anonymous}, u.app_metadata.dump(), u.created_at, u.updated_at,
       u.last_sign_in_at ? Value(u.last_sign_in_at) : Value()});
}

// The API key is itself a JWT and must carry the role anon; a user's access token in this header
// is refused.
void Auth::require_apikey(const Request& req) {
  std::string key = req.header("apikey");
  if (key.empty()) {
    ApiError e(401, {{"message", "No API key found in request"},
                     {"hint", "No `apikey` request header or url param was found."}});
    throw e;
  }
  auto [status, verified] = verify(key);
  // The status is tested first because verify returns no claims for a token that fails its checks.
  if (status != JwtStatus::Valid || verified->role != "anon")
    throw ApiError(401, {{"message", "Invalid API key"}, {"hint", "Double check your Supabase `anon` or `service_role` API key."}});
}

namespace {

// Tokens kept verified at once; past this the expired go, or all of them.
constexpr size_t kVerifiedTokensMax = 16384;
// How far a token's issue time may lie ahead of this clock (another process's clock may run ahead).
constexpr double kIssuedAheadMaxSeconds = 60;
// The longest life a token that acts for a user may claim, unless the configured one is longer.
constexpr double kTokenLifetimeMaxSeconds = 86400;

// A token that acts for anybody must say when it was issued and when it ends, within the lives
// this service gives: a signed token without an end would be good forever. The public client key
// alone is made to last (it is built into the application).
bool lifetime_sane(const json& claims, double now, int64_t configured_ttl) {
  if (claims.value("role", "") == "anon") return true;
  // A missing or non-numeric time is refused here, before the conversions below could throw.
  if (!claims.contains("exp") || !claims["exp"].is_number() || !claims.contains("iat") || !claims["iat"].is_number())
    return false;
  const double exp = claims["exp"].get<double>();
  const double iat = claims["iat"].get<double>();
  const double longest = std::max(kTokenLifetimeMaxSeconds, static_cast<double>(configured_ttl));
  // With a configured life of 3600 seconds the limit stays at 86400: a token issued at 1000 may
  // end at 87400 but not at 87401. A longer configured life raises the limit, so the service's own
  // tokens still pass.
  return iat <= now + kIssuedAheadMaxSeconds && exp > iat && exp - iat <= longest;
}

}  // namespace

// Looks in the cache under a shared lock, then checks the signature with no lock held, so slow
// checks do not block readers. Two threads may check the same new token at once; emplace keeps the
// first entry. Entries are shared pointers, so a caller's claims survive the cache being cleared.
// This says nothing about the session, which check_bearer reads separately.
std::pair<JwtStatus, std::shared_ptr<const Auth::Verified>> Auth::verify(const std::string& token) {
  const double now = static_cast<double>(seconds(clock_.now()));
  // Applied to cached entries too, since a token may have expired after it was stored. An expiry
  // equal to the current second counts as expired.
  const auto lifetime = [now](std::shared_ptr<const Verified> v) {
    return std::pair{v->exp && *v->exp <= now ? JwtStatus::Expired : JwtStatus::Valid, std::move(v)};
  };
  {
    std::shared_lock lock(verified_mutex_);
    if (auto it = verified_.find(token); it != verified_.end()) return lifetime(it->second);
  }
  auto r = jwt_verify(token, config_.jwt_secret, seconds(clock_.now()));
  // An expired token is not kept: its claims are only read while it is valid.
  if (r.status != JwtStatus::Valid) return {r.status, nullptr};
  if (!lifetime_sane(r.claims, now, config_.access_token_ttl)) return {JwtStatus::Malformed, nullptr};
  auto v = std::make_shared<Verified>();
  if (r.claims.contains("exp")) v->exp = r.claims["exp"].get<double>();
  v->role = r.claims.value("role", "");
  // Other tokens can still be valid but get no user. check_bearer then accepts them only in the
  // role anon and calls the rest invalid.
  if (v->role == "authenticated" && r.claims.contains("sub") && r.claims["sub"].is_string() &&
      r.claims.contains("session_id") && r.claims["session_id"].is_string()) {
    Caller c;
    c.authenticated = true;
    c.user_id = r.claims["sub"];
    c.session_id = r.claims["session_id"];
    c.aal = r.claims.value("aal", "aal1");
    const json& meta = r.claims.contains("app_metadata") ? r.claims["app_metadata"] : json::object();
    if (meta.is_object() && meta.contains("pubkey") && meta["pubkey"].is_string()) c.pubkey = meta["pubkey"];
    v->user = std::move(c);
  }
  std::unique_lock lock(verified_mutex_);
  // Expired entries go first; if 16384 are still live, the whole cache is dropped. That costs a
  // new signature check per token and no correctness.
  if (verified_.size() >= kVerifiedTokensMax) {
    std::erase_if(verified_, [now](const auto& entry) { return entry.second->exp && *entry.second->exp <= now; });
    if (verified_.size() >= kVerifiedTokensMax) verified_.clear();
  }
  verified_.emplace(token, v);
  return lifetime(std::move(v));
}

// Reports the outcome as a state instead of throwing, so callers can choose their own answer. The
// session row is consulted only with with_session; without it, User means no more than a valid
// token.
TokenCheck Auth::check_bearer(const Request& req, bool with_session) {
  TokenCheck out;
  std::string token = bearer_of(req);
  if (token.empty()) return out;
  auto [status, verified] = verify(token);
  if (status == JwtStatus::Expired) {
    out.state = TokenState::Expired;
    return out;
  }
  if (status != JwtStatus::Valid) {
    out.state = TokenState::Invalid;
    return out;
  }
  if (verified->role == "anon") {
    out.state = TokenState::Anon;
    return out;
  }
  if (!verified->user) {
    out.state = TokenState::Invalid;
    return out;
  }
  out.caller = *verified->user;
  if (!with_session) {
    // Tells the caller that the session is still to be checked, which read_session and
    // session_state do as separate steps.
    out.caller.session_unread = true;
    out.state = TokenState::User;
    return out;
  }
  out.state = session_state(out.caller, read_session(out.caller).rows());
  // Clears the identity, so code that overlooks the state does not act for a user whose session
  // was refused.
  if (out.state != TokenState::User) out.caller = Caller{};
  return out;
}

// The session is read every time: a sign-out or a revoked device ends it at once. The login's key
// comes in the same read: a token minted before the login moved to another key carries the old
// key and must not act for it until it is refreshed.
Later Auth::read_session(const Caller& user) {
  // The join also drops sessions whose user row is gone; they come back as no rows, which
  // session_state reads as an ended session.
  return db_.later("SELECT s.user_id, s.revoked_at, " + db_.json_member("u.app_metadata", "pubkey") +
                       " FROM auth_sessions s JOIN auth_users u ON u.id = s.user_id WHERE s.id = ?",
                   {user.session_id});
}

// A missing or revoked session, or one of another user, is gone for good. A changed key gives
// Expired instead, as a refresh cures it: the token carries key A, the login now holds B, and the
// refreshed token is built from the row with B. A token without a key skips that comparison.
TokenState Auth::session_state(const Caller& user, const Rows& rows) const {
  if (rows.empty() || !is_null(rows[0][1]) || std::get<std::string>(rows[0][0]) != user.user_id)
    return TokenState::SessionGone;
  if (user.pubkey && (is_null(rows[0][2]) || std::get<std::string>(rows[0][2]) != *user.pubkey))
    return TokenState::Expired;
  return TokenState::User;
}

// Returns only for a live user session; the other states become errors, 403 for an ended session
// and 401 for the rest.
TokenCheck Auth::require_user(const Request& req, bool) {
  TokenCheck c = check_bearer(req);
  switch (c.state) {
    case TokenState::User:
      return c;
    case TokenState::SessionGone:
      throw auth_error(403, "session_not_found", "Session from session_id claim in JWT does not exist");
    case TokenState::Expired:
      throw auth_error(401, "bad_jwt", "invalid JWT: unable to parse or verify signature, token has invalid claims: token is expired");
    case TokenState::Missing:
      throw auth_error(401, "no_authorization", "This endpoint requires a Bearer token");
    default:
      throw auth_error(401, "bad_jwt", "invalid JWT: unable to parse or verify signature");
  }
}

// The user's own address wins. An anonymous user has none to show, and for others the address of a
// linked identity is looked up, with an empty string if there is none.
std::string Auth::shown_email(const UserRecord& u) {
  if (u.email) return *u.email;
  if (u.is_anonymous) return "";
  return identity_email(db_, u.id).value_or("");
}

json Auth::user_json(const UserRecord& u) {
  json meta = u.app_metadata;
  return {{"id", u.id},
          {"aud", "authenticated"},
          {"role", "authenticated"},
          {"email", shown_email(u)},
          {"phone", ""},
          {"is_anonymous", u.is_anonymous},
          {"app_metadata", meta},
          {"user_metadata", json::object()},
          {"identities", identities_json(db_, u.id)},
          {"factors", factor_list_ && meta.contains("pubkey") && meta["pubkey"].is_string()
                          ? factor_list_(meta["pubkey"].get<std::string>())
                          : json::array()},
          {"created_at", format_timestamp(u.created_at)},
          {"updated_at", format_timestamp(u.updated_at)},
          {"last_sign_in_at", u.last_sign_in_at ? json(format_timestamp(u.last_sign_in_at)) : json(nullptr)}};
}

// Sessions start at aal1, with the sign-in method as the one entry of amr. That entry's timestamp
// is in seconds, as it goes into the JWT, while created_at stays in microseconds.
std::string Auth::new_session(const UserRecord& user, const std::string& method) {
  std::string sid = new_uuid();
  json amr = json::array({{{"method", method}, {"timestamp", seconds(clock_.now())}}});
  db_.run("INSERT INTO auth_sessions (id, user_id, aal, amr, created_at) VALUES (?, ?, 'aal1', ?, ?)",
          {sid, user.id, amr.dump(), clock_.now()});
  return sid;
}

std::string Auth::store_refresh_token(const std::string& session_id, const std::string& token) {
  // A conflict is normal here: a second use of a token within the grace window derives the same
  // successor. Keeping the existing row also keeps its used_at, so a successor already used does
  // not become fresh again.
  db_.run("INSERT INTO auth_refresh_tokens (token_hash, session_id, created_at) VALUES (?, ?, ?) ON CONFLICT DO NOTHING",
          {sha256_hex(token), session_id, clock_.now()});
  return token;
}

// Derived from the token it replaces, so a second use within the grace window answers the same
// successor while only hashes of tokens are stored.
std::string Auth::successor_token(const std::string& token) const {
  // Signs with a key derived from the JWT secret for this purpose, not with the secret itself. The
  // 24 bytes kept become 32 base64url characters. Changing the secret changes the successors of
  // tokens already in use.
  std::string key = hmac_sha256(config_.jwt_secret, "refresh token successor");
  return base64url_encode(hmac_sha256(key, token).substr(0, 24));
}

// Counts attempts per peer and returns the time to wait, or nothing if the work may go ahead.
std::optional<int64_t> Auth::take_password_work(const Request& req) {
  return limiter_.take("password " + req.peer, config_.rate_limits.password, clock_.now());
}

// Takes aal and amr from the session row, so a level raised there shows in the next token. The
// session must already be stored, since at(0) throws without a row. The claims copy app_metadata
// as it is now, including the key that session_state later compares with the login.
json Auth::issue_session(const UserRecord& user, const std::string& session_id, const std::string& refresh_token) {
  auto rows = db_.query("SELECT aal, amr FROM auth_sessions WHERE id = ?", {session_id});
  std::string aal = std::get<std::string>(rows.at(0)[0]);
  json amr = json::parse(std::get<std::string>(rows.at(0)[1]));
  int64_t now_s = seconds(clock_.now());
  int64_t exp = now_s + config_.access_token_ttl;
  json claims = {{"iss", config_.issuer},
                 {"sub", user.id},
                 {"aud", "authenticated"},
                 {"exp", exp},
                 {"iat", now_s},
                 {"email", shown_email(user)},
                 {"phone", ""},
                 {"app_metadata", user.app_metadata},
                 {"user_metadata", json::object()},
                 {"role", "authenticated"},
                 {"aal", aal},
                 {"amr", amr},
                 {"session_id", session_id},
                 {"is_anonymous", user.is_anonymous}};
  return {{"access_token", jwt_sign(claims, config_.jwt_secret)},
          {"token_type", "bearer"},
          {"expires_in", config_.access_token_ttl},
          {"expires_at", exp},
          {"refresh_token", refresh_token},
          {"user", user_json(user)}};
}

// Gives an existing session a new access token and an unrelated random refresh token, leaving its
// earlier refresh tokens in place.
json Auth::reissue(const UserRecord& user, const std::string& session_id) {
  return issue_session(user, session_id, store_refresh_token(session_id, random_token(24)));
}

// Saves the user row, so the caller should have loaded it under user_lock. It opens no
// transaction; oauth_step calls it inside its own, so that user, session and token are stored
// together.
json Auth::sign_in(UserRecord& user, const std::string& method) {
  user.last_sign_in_at = clock_.now();
  save_user(user);
  std::string sid = new_session(user, method);
  return issue_session(user, sid, store_refresh_token(sid, random_token(24)));
}

// Checks the API key before routing, so even an unknown path needs one.
Response Auth::handle(const Request& req, const std::string& sub) {
  require_apikey(req);
  Response res;
  if (sub == "/signup" && req.method == "POST") res = sign_up(req);
  else if (sub == "/token" && req.method == "POST") res = token(req);
  else if (sub == "/user" && req.method == "GET") res = get_user(req);
  else if (sub == "/logout" && req.method == "POST") res = logout(req);
  else throw auth_error(404, "not_found", "Not found");
  // An offloaded response is not built yet, so its header has to be added when finish runs. The
  // old finish is moved into the new lambda before the assignment replaces it.
  if (res.offload) {
    res.offload->finish = [finish = std::move(res.offload->finish)] {
      Response done = finish();
      done.set_header("X-Supabase-Api-Version", "2024-01-01");
      return done;
    };
  } else {
    res.set_header("X-Supabase-Api-Version", "2024-01-01");
  }
  return res;
}

Response Auth::sign_up(const Request& req) {
  // Counted before the body is parsed, so malformed requests use up the allowance too.
  if (auto wait = limiter_.take("sign-up " + req.peer, config_.rate_limits.sign_up, clock_.now()))
    throw auth_rate_limit_error("over_request_rate_limit", "Request rate limit reached", *wait);
  json body = parse_body(req);
  // An optional hook whose result is not used: it can stop the sign-up only by throwing.
  if (sign_in_check_) sign_in_check_(req, body);
  // Only the presence of the member counts, so an email of null is refused as well. What remains
  // is an anonymous account.
  if (body.contains("email") || body.contains("phone"))
    throw auth_error(422, "email_provider_disabled", "Email signups are disabled");
  UserRecord u;
  u.id = new_uuid();
  u.is_anonymous = true;
  u.app_metadata = {{"provider", "anonymous"}, {"providers", json::array({"anonymous"})}};
  u.created_at = u.updated_at = u.last_sign_in_at = clock_.now();
  // User, session and refresh token are committed together, so a failure does not leave an account
  // without a way in.
  Transaction tx(db_);
  save_user(u);
  std::string sid = new_session(u, "anonymous");
  json session = issue_session(u, sid, store_refresh_token(sid, random_token(24)));
  tx.commit();
  return json_response(200, session);
}

// The built-in grants are compared first, so a registered grant of the same name would not be
// reached.
Response Auth::token(const Request& req) {
  std::string grant = req.query_value("grant_type");
  json body = parse_body(req);
  if (grant == "password") return password_sign_in(req, body);
  if (grant == "refresh_token") return refresh(req, body);
  if (auto it = grants_.find(grant); it != grants_.end()) return it->second(req, body);
  throw auth_error(400, "validation_failed", "Unsupported grant type");
}

// Works in two steps around the slow hash check. The first applies the limits and picks the hash
// to compare; the second, after the offloaded check, locks the user and creates the session. No
// transaction is open while the hash is computed.
Response Auth::password_sign_in(const Request& req, const json& body) {
  std::string email = lower(body.value("email", ""));
  std::string password = body.value("password", "");
  if (email.empty() || password.empty()) throw auth_error(400, "validation_failed", "missing email or phone");
  if (sign_in_check_) sign_in_check_(req, body);
  // The limit comes before the user lookup and the hashing, so refused requests cost neither.
  if (auto wait = take_password_work(req))
    throw auth_rate_limit_error("over_request_rate_limit", "Request rate limit reached", *wait);
  // Counted whether or not the account exists, so the answer tells nothing about that.
  if (auto wait = limiter_.take("account " + email, config_.rate_limits.account, clock_.now()))
    throw auth_rate_limit_error("over_email_send_rate_limit", "Sign-in rate limit reached for this account", *wait);
  auto user = find_user_by_email(email);
  // An account that does not exist, or has no password, is checked against a stand-in hash: a
  // wrong password takes as long either way.
  std::string hash = user && !user->pw_hash.empty() ? user->pw_hash : stand_in_hash_;
  std::string user_id = user && !user->pw_hash.empty() ? user->id : "";
  // Shared between the two lambdas, which run after this function has returned; a local variable
  // would be gone by then.
  auto matches = std::make_shared<bool>(false);
  return offloaded([hash, password, matches] { *matches = verify_password(hash, password); },
                   [this, hash, user_id, matches] {
                     if (!*matches || user_id.empty()) throw invalid_credentials();
                     Transaction tx(db_);
                     // The copy loaded before the check may be out of date, so the user is read
                     // again under the lock before the row is saved.
                     db_.lock_key(user_lock(user_id));
                     auto user = load_user(user_id);
                     // The password changed while it was being checked.
                     if (!user || user->pw_hash != hash) throw invalid_credentials();
                     user->last_sign_in_at = clock_.now();
                     save_user(*user);
                     std::string sid = new_session(*user, "password");
                     json session = issue_session(*user, sid, store_refresh_token(sid, random_token(24)));
                     tx.commit();
                     return json_response(200, session);
                   });
}

// Exchanges a refresh token for a new session answer. If a token is first used at second 0, it
// gets successor S; used again at second 8 it gets S once more, and at second 12 the whole session
// is revoked.
Response Auth::refresh(const Request& req, const json& body) {
  if (auto wait = limiter_.take("refresh " + req.peer, config_.rate_limits.refresh, clock_.now()))
    throw auth_rate_limit_error("over_request_rate_limit", "Request rate limit reached", *wait);
  std::string token = body.value("refresh_token", "");
  if (token.empty()) throw auth_error(400, "validation_failed", "Refresh Token is required");
  std::string token_hash = sha256_hex(token);
  Transaction tx(db_);
  // Makes simultaneous uses of one token take turns, so that the second sees the time set by the
  // first.
  db_.lock_key("refresh " + token_hash);
  auto rows = db_.query(
      "SELECT t.session_id, t.used_at, s.user_id, s.revoked_at FROM auth_refresh_tokens t JOIN auth_sessions s "
      "ON s.id = t.session_id WHERE t.token_hash = ?",
      {token_hash});
  // A token of a revoked session gets the same answer as an unknown one.
  if (rows.empty() || !is_null(rows[0][3]))
    throw auth_error(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
  std::string sid = std::get<std::string>(rows[0][0]);
  int64_t now = clock_.now();
  if (is_null(rows[0][1])) {
    // Only the first use sets the time. Repeats leave it alone, so they cannot stretch the 10
    // seconds.
    db_.run("UPDATE auth_refresh_tokens SET used_at = ? WHERE token_hash = ?", {now, token_hash});
  } else if (now - std::get<int64_t>(rows[0][1]) > kRefreshReuseGraceMicros) {
    // A rotated token came back late: someone holds a copy, so the whole session ends.
    db_.run("UPDATE auth_sessions SET revoked_at = ? WHERE id = ?", {now, sid});
    db_.run("DELETE FROM auth_refresh_tokens WHERE session_id = ?", {sid});
    // Commits before throwing; otherwise the error would discard the revocation just made.
    tx.commit();
    throw auth_error(400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
  }
  // Within the grace window the successor is the one the first use got (and is stored already).
  auto user = load_user(std::get<std::string>(rows[0][2]));
  if (!user) throw auth_error(403, "user_not_found", "User from sub claim in JWT does not exist");
  // The session keeps its id. Reading the user anew puts changes to its metadata, such as another
  // key, into the fresh token.
  json session = issue_session(*user, sid, store_refresh_token(sid, successor_token(token)));
  tx.commit();
  return json_response(200, session);
}

// Answers from the stored user rather than the claims, so changes made since the token was issued
// are visible.
Response Auth::get_user(const Request& req) {
  TokenCheck c = require_user(req, false);
  auto user = load_user(c.caller.user_id);
  if (!user) throw auth_error(403, "user_not_found", "User from sub claim in JWT does not exist");
  return json_response(200, user_json(*user));
}

// Ends sessions by scope: local the current one, others all but the current one, and global, the
// default, all of the user's.
Response Auth::logout(const Request& req) {
  TokenCheck c = require_user(req, false);
  std::string scope = req.has_query("scope") ? req.query_value("scope") : "global";
  Transaction tx(db_);
  std::vector<std::vector<Value>> sessions;
  if (scope == "local") {
    // Has the shape of a query result, one row with the session id in its first column, so the
    // loop below serves every scope.
    sessions = {{c.caller.session_id}};
  } else if (scope == "global" || scope == "others") {
    sessions = db_.query("SELECT id FROM auth_sessions WHERE user_id = ? AND revoked_at IS NULL", {c.caller.user_id});
  } else {
    throw auth_error(400, "validation_failed", "Unsupported logout scope");
  }
  for (const auto& s : sessions) {
    const std::string& sid = std::get<std::string>(s[0]);
    if (scope == "others" && sid == c.caller.session_id) continue;
    // The revoked mark stops access tokens that have not yet expired, at the next read of the
    // session; deleting the refresh tokens alone would let them run to their end.
    db_.run("UPDATE auth_sessions SET revoked_at = ? WHERE id = ?", {clock_.now(), sid});
    db_.run("DELETE FROM auth_refresh_tokens WHERE session_id = ?", {sid});
  }
  tx.commit();
  return empty_response(204);
}

}  // namespace mlsync
