/*
 * Runs TOTP second factors from setup to removal. A factor is enrolled unverified, is confirmed
 * through authorize_enrolment, and turns verified with its first accepted code, which also raises
 * the session to aal2. handle checks the token and routes each request; verify needs the id of a
 * challenge made earlier for the same factor and login. Factors belong to an account key rather
 * than to one login, and the handlers write in a transaction under that key's account lock.
 * Secrets are stored sealed with key_, and refusal and fresh_aal2 answer whether a session has
 * done enough.
 */
#include "factors.h"

#include "codec.h"
#include "custody.h"

#include <openssl/hmac.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace mlsync {

using nlohmann::json;

namespace {

// Must agree with the period=30 that enroll writes into the otpauth URI, or authenticators and
// verify count different steps.
constexpr int64_t kStepSeconds = 30;
constexpr int64_t kChallengeSeconds = 300;
// Wrong codes a factor takes in kGuessWindowSeconds before every verify is refused.
constexpr int64_t kGuessesMax = 5;
// Also sent as the retry time when the limit is hit.
constexpr int64_t kGuessWindowSeconds = 300;
// Unverified factors a key may hold at once (an abandoned setup leaves one behind).
constexpr int64_t kUnverifiedMax = 10;
// Open challenges kept per factor: every attempt at a code takes one, and a session that has not
// passed may ask for them; past this the oldest goes (an attempt uses its challenge at once).
constexpr int64_t kOpenChallengesMax = 20;

// The clock and the tables count microseconds; amr timestamps, TOTP steps and the expires_at in a
// challenge answer count seconds.
int64_t seconds(int64_t micros) { return micros / 1000000; }

// The position of a character is its 5-bit value: A is 0, Z is 25, 2 is 26 and 7 is 31.
const char* kBase32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// Collects bits and writes a character for each full five, without "=" padding. The byte 0x66
// (01100110) gives 01100 = M, then the rest 110 is filled up to 11000 = Y, so "MY".
std::string base32_encode(const std::string& bytes) {
  std::string out;
  int buffer = 0, bits = 0;
  for (unsigned char c : bytes) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 5) {
      // Bits already written stay above the ones still due; the mask cuts them off.
      out += kBase32[(buffer >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  if (bits > 0) out += kBase32[(buffer << (5 - bits)) & 31];
  return out;
}

// Reverses base32_encode: "MY" gives ten bits, of which eight make 0x66 and the last two are
// dropped. Lower case, spaces and "=" are not in the alphabet and give nullopt.
std::optional<std::string> base32_decode(const std::string& text) {
  std::string out;
  int buffer = 0, bits = 0;
  for (char ch : text) {
    const char* p = std::strchr(kBase32, ch);
    // strchr also finds the terminating zero of the alphabet, so a zero byte in the text has to be
    // refused separately.
    if (!p || ch == 0) return std::nullopt;
    buffer = (buffer << 5) | static_cast<int>(p - kBase32);
    bits += 5;
    if (bits >= 8) {
      out += static_cast<char>((buffer >> (bits - 8)) & 0xff);
      bits -= 8;
    }
  }
  return out;
}

// One answer for a malformed id, an unknown factor and a factor of another key, so a caller cannot
// tell them apart.
ApiError not_found() { return auth_error(404, "mfa_factor_not_found", "Factor not found"); }

// Expects the columns in the order id, friendly_name, status, created_at, updated_at, as
// factors_json selects them.
json factor_row_json(const std::vector<Value>& r) {
  return {{"id", std::get<std::string>(r[0])},
          {"friendly_name", is_null(r[1]) ? json(nullptr) : json(std::get<std::string>(r[1]))},
          {"factor_type", "totp"},
          {"status", std::get<std::string>(r[2])},
          {"created_at", format_timestamp(std::get<int64_t>(r[3]))},
          {"updated_at", format_timestamp(std::get<int64_t>(r[4]))}};
}

// A missing member and one of the wrong type both come back empty, so callers need a single check
// and never meet a JSON type error.
std::string text_of(const json& body, const char* name) {
  return body.contains(name) && body[name].is_string() ? body[name].get<std::string>() : "";
}

}  // namespace

// The callbacks registered here capture this, so the object must stay at its address for as long
// as auth or procedures may call them.
Factors::Factors(Database& db, Clock& clock, ServiceConfig& config, Auth& auth, Procedures& procedures)
    : db_(db), clock_(clock), config_(config), auth_(auth), key_(config.custody_key) {
  // In-process tests run without a key file: secrets then live as long as the process.
  if (key_.size() != crypto_secretbox_KEYBYTES) key_ = random_bytes(crypto_secretbox_KEYBYTES);
  // Auth gets the list through a callback and so needs no Factors of its own.
  auth_.set_factor_list([this](const std::string& pubkey) { return factors_json(pubkey); });

  // Tells a client what to show. A login without a key has nothing to protect with a factor: it
  // counts as satisfied but cannot enroll.
  procedures.add("mfa_status", false, [this](const Caller& caller, const json&) {
    if (!caller.authenticated) throw pg_error(403, "42501", "permission denied for function mfa_status");
    auto user = auth_.load_user(caller.user_id);
    std::string provider_meta = user ? user->app_metadata.value("provider", "") : "";
    // Stays null for a login whose provider is none of the four named below; "email" is reported
    // as "phrase".
    json provider = nullptr;
    if (provider_meta == "email") provider = "phrase";
    else if (provider_meta == "google" || provider_meta == "apple" || provider_meta == "github") provider = provider_meta;
    const bool setup = config_.account_setup_enabled;
    if (!caller.pubkey) {
      return json{{"available", true}, {"setup_enabled", setup}, {"enrolled", false}, {"satisfied", true},
                  {"wrong_login", false}, {"can_enroll", false}, {"provider", provider},
                  {"reason", "mfa_managed_account_required"}};
    }
    const bool enrolled = has_verified(*caller.pubkey);
    const bool managed = phrase_login(*caller.pubkey).has_value();
    // The same rule as refusal: a key without a verified factor is satisfied at any level, while
    // an enrolled key with an aal1 token is not.
    const bool satisfied = !enrolled || caller.aal == "aal2";
    json reason = nullptr;
    if (!managed) reason = "mfa_managed_account_required";
    return json{{"available", true}, {"setup_enabled", setup}, {"enrolled", enrolled}, {"satisfied", satisfied},
                {"wrong_login", false}, {"can_enroll", managed && setup}, {"provider", provider}, {"reason", reason}};
  });
  // Makes two of enroll's checks without writing anything. An ok is no promise: enroll repeats
  // them and can still refuse for a missing aal2 or too many unverified factors.
  procedures.add("mfa_enroll_preflight", false, [this](const Caller& caller, const json&) {
    if (!caller.pubkey) throw pg_error(403, "42501", "permission denied for function mfa_enroll_preflight");
    if (!phrase_login(*caller.pubkey)) throw pg_error(400, "P0001", "mfa_managed_account_required");
    if (!config_.account_setup_enabled) throw pg_error(400, "P0001", "mfa_setup_disabled");
    return json{{"ok", true}};
  });
  // Drops an abandoned setup and returns whether there was one. No second factor is asked for,
  // because a verified factor is out of its reach.
  procedures.add("mfa_cancel_setup", false, [this](const Caller& caller, const json& args) {
    if (!caller.pubkey) throw pg_error(403, "42501", "permission denied for function mfa_cancel_setup");
    auto id = normalize_uuid(text_of(args, "p_factor_id"));
    if (!id) throw pg_error(400, "22P02", "invalid input syntax for type uuid");
    Transaction tx(db_);
    db_.lock_key(account_lock(*caller.pubkey));
    // The status is tested in the DELETE itself, so a factor that was verified in the meantime
    // stays.
    int64_t n = db_.run("DELETE FROM mfa_factors WHERE id = ? AND pubkey = ? AND status = 'unverified'", {*id, *caller.pubkey});
    // Without a deleted row the id may belong to another key, whose challenges must not be
    // touched.
    if (n) db_.run("DELETE FROM mfa_challenges WHERE factor_id = ?", {*id});
    tx.commit();
    return json(n > 0);
  });
}

// Can run at every start, but IF NOT EXISTS leaves an existing table as it is: a new column needs
// its own migration. No foreign keys are declared, so code that deletes a factor must also clear
// the rows that refer to it.
void Factors::create_schema() {
  db_.exec(
      "CREATE TABLE IF NOT EXISTS mfa_factors (id TEXT PRIMARY KEY, pubkey TEXT NOT NULL, user_id TEXT NOT NULL, "
      "friendly_name TEXT, secret TEXT NOT NULL, status TEXT NOT NULL, enroll_authorized BIGINT NOT NULL, "
      "last_step BIGINT NOT NULL, created_at BIGINT NOT NULL, updated_at BIGINT NOT NULL)");
  // Serves has_verified and the count of unverified factors in enroll.
  db_.exec("CREATE INDEX IF NOT EXISTS mfa_factors_pubkey ON mfa_factors (pubkey, status)");
  // used_at is null until a code has been accepted with the challenge.
  db_.exec(
      "CREATE TABLE IF NOT EXISTS mfa_challenges (id TEXT PRIMARY KEY, factor_id TEXT NOT NULL, user_id TEXT NOT NULL, "
      "expires_at BIGINT NOT NULL, used_at BIGINT)");
  // One row per wrong code; verify counts the recent ones to limit guessing.
  db_.exec("CREATE TABLE IF NOT EXISTS mfa_failures (factor_id TEXT NOT NULL, at BIGINT NOT NULL)");
  db_.exec("CREATE INDEX IF NOT EXISTS mfa_failures_factor ON mfa_failures (factor_id, at)");
}

// Empties the three tables but not auth_sessions: a session already raised to aal2 keeps its
// level.
void Factors::clear_all() {
  db_.exec("DELETE FROM mfa_failures");
  db_.exec("DELETE FROM mfa_challenges");
  db_.exec("DELETE FROM mfa_factors");
}

// Returns base64url of nonce, MAC and ciphertext in that order, which open relies on. A
// 32-character secret makes 24 + 16 + 32 = 72 bytes. The nonce must be new on every call, since
// repeating one under the same key breaks the encryption.
std::string Factors::seal(const std::string& secret) {
  std::string nonce = random_bytes(crypto_secretbox_NONCEBYTES);
  // crypto_secretbox_easy puts the MAC in front of the ciphertext, so the buffer must be longer
  // than the secret by that much.
  std::string sealed(secret.size() + crypto_secretbox_MACBYTES, '\0');
  crypto_secretbox_easy(reinterpret_cast<unsigned char*>(sealed.data()), reinterpret_cast<const unsigned char*>(secret.data()),
                        secret.size(), reinterpret_cast<const unsigned char*>(nonce.data()),
                        reinterpret_cast<const unsigned char*>(key_.data()));
  return base64url_encode(nonce + sealed);
}

// Undoes seal. Failure is a runtime_error, not an ApiError: it means a damaged row or a changed
// key, not a mistake of the caller.
std::string Factors::open(const std::string& text) {
  auto raw = base64url_decode(text);
  // Also keeps the unsigned subtraction below from wrapping round to a huge size.
  if (!raw || raw->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
    throw std::runtime_error("factor secret is not sealed");
  std::string out(raw->size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw->data());
  // The MAC is checked as part of opening, so altered data or another key gives an error rather
  // than garbage.
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()), bytes + crypto_secretbox_NONCEBYTES,
                                 raw->size() - crypto_secretbox_NONCEBYTES, bytes,
                                 reinterpret_cast<const unsigned char*>(key_.data())) != 0)
    throw std::runtime_error("factor secret does not open with this service's key");
  return out;
}

// Computes an HMAC-SHA1 over the step number and cuts it down to six digits. A secret that is not
// Base32 gives an empty string, which verify cannot match because it compares six-digit codes
// only.
std::string Factors::totp_code(const std::string& base32_secret, int64_t step) {
  auto key = base32_decode(base32_secret);
  if (!key) return {};
  unsigned char counter[8];
  // The step goes in as eight bytes, highest first: step 258 ends in the bytes 1, 2.
  for (int i = 7; i >= 0; --i) {
    counter[i] = static_cast<unsigned char>(step & 0xff);
    step >>= 8;
  }
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), key->data(), static_cast<int>(key->size()), counter, sizeof counter, mac, &len);
  // The low four bits of the last byte choose a start from 0 to 15, so the four bytes read next
  // end at index 18 at most, inside the 20-byte MAC.
  int offset = mac[len - 1] & 0x0f;
  // Clearing the top bit keeps the number within 31 bits.
  uint32_t bin = ((mac[offset] & 0x7f) << 24) | (mac[offset + 1] << 16) | (mac[offset + 2] << 8) | mac[offset + 3];
  std::string code = std::to_string(bin % 1000000);
  // Leading zeros belong to the code: a remainder of 4321 becomes "004321".
  return std::string(6 - code.size(), '0') + code;
}

// The secret is not selected, so a listing cannot reveal it, not even sealed. The id breaks ties
// between equal creation times and keeps the order stable.
json Factors::factors_json(const std::string& pubkey) {
  json out = json::array();
  if (pubkey.empty()) return out;
  for (const auto& r : db_.query(
           "SELECT id, friendly_name, status, created_at, updated_at FROM mfa_factors WHERE pubkey = ? ORDER BY created_at, id",
           {pubkey}))
    out.push_back(factor_row_json(r));
  return out;
}

// Unverified factors do not count, so an abandoned setup never locks anyone out.
bool Factors::has_verified(const std::string& pubkey) {
  return !db_.query("SELECT 1 FROM mfa_factors WHERE pubkey = ? AND status = 'verified' LIMIT 1", {pubkey}).empty();
}

// nullopt means only that no second factor is owed. It is also the answer for callers who are not
// signed in or have no key, so it does not replace the sign-in check. The caller's fields are
// tested first to spare aal2 sessions the query.
std::optional<std::string> Factors::refusal(const Caller& caller) {
  if (!caller.authenticated || !caller.pubkey || caller.aal == "aal2") return std::nullopt;
  if (!has_verified(*caller.pubkey)) return std::nullopt;
  return std::string("mfa_required");
}

// An aal2 token alone is not enough: the time of the last code is read from the session row that
// verify writes. A code accepted at second 1000 counts up to and including second 1600.
bool Factors::fresh_aal2(const Caller& caller) {
  if (caller.aal != "aal2") return false;
  auto rows = db_.query("SELECT amr FROM auth_sessions WHERE id = ?", {caller.session_id});
  if (rows.empty()) return false;
  // Parsing without exceptions turns bad text into a discarded value, which the array test below
  // refuses.
  json amr = json::parse(std::get<std::string>(rows[0][0]), nullptr, false);
  if (!amr.is_array()) return false;
  const int64_t now = seconds(clock_.now());
  for (const auto& e : amr)
    if (e.is_object() && e.value("method", "") == "totp" && e.contains("timestamp") && e["timestamp"].is_number_integer() &&
        now - e["timestamp"].get<int64_t>() <= kFreshSecondFactorSeconds)
      return true;
  return false;
}

// The address built from the key is not sufficient on its own: the login must also have a password
// and carry the same key in its metadata.
std::optional<UserRecord> Factors::phrase_login(const std::string& pubkey) {
  auto user = auth_.find_user_by_email(pubkey + "@" + config_.auth_email_domain);
  if (!user || user->pw_hash.empty() || user->app_metadata.value("pubkey", "") != pubkey) return std::nullopt;
  return user;
}

// Sets the flag without which verify refuses a new factor. Returns false if the factor is unknown,
// belongs to another key or is already verified.
bool Factors::authorize_enrolment(const std::string& pubkey, const std::string& factor_id) {
  return db_.run("UPDATE mfa_factors SET enroll_authorized = 1, updated_at = ? WHERE id = ? AND pubkey = ? AND status = 'unverified'",
                 {clock_.now(), factor_id, pubkey}) > 0;
}

// Takes no lock and opens no transaction; a caller that needs the three deletes to succeed or fail
// together provides both, as unenroll does.
bool Factors::remove(const std::string& pubkey, const std::string& factor_id) {
  int64_t n = db_.run("DELETE FROM mfa_factors WHERE id = ? AND pubkey = ?", {factor_id, pubkey});
  // A factor of another key deletes nothing above, and its challenges and failures must then stay
  // too.
  if (n) {
    db_.run("DELETE FROM mfa_challenges WHERE factor_id = ?", {factor_id});
    db_.run("DELETE FROM mfa_failures WHERE factor_id = ?", {factor_id});
  }
  return n > 0;
}

Caller Factors::require_user(const Request& req) {
  TokenCheck c = auth_.check_bearer(req);
  switch (c.state) {
    case TokenState::User:
      return c.caller;
    case TokenState::SessionGone:
      throw auth_error(403, "session_not_found", "Session from session_id claim in JWT does not exist");
    case TokenState::Missing:
      throw auth_error(401, "no_authorization", "This endpoint requires a Bearer token");
    // Covers every other token state, so a state added later is refused until it gets a case of
    // its own.
    default:
      throw auth_error(401, "bad_jwt", "invalid JWT: unable to parse or verify signature");
  }
}

// The token is checked before the path is looked at. For "/{id}/verify" the id is the text up to
// the next slash and the action is "/verify", slash included. A wrong method gives 405 on the bare
// path but 404 below it.
Response Factors::handle(const Request& req, const std::string& sub) {
  // sub: "" | "/{id}/challenge" | "/{id}/verify" | "/{id}"
  Caller caller = require_user(req);
  if (sub.empty() || sub == "/") {
    if (req.method != "POST") throw auth_error(405, "method_not_allowed", "Method not allowed");
    return enroll(req, caller);
  }
  std::string rest = sub.substr(1);
  // Without a second slash find returns npos and substr takes the whole rest, which leaves the
  // action empty.
  std::string id_text = rest.substr(0, rest.find('/'));
  std::string action = rest.size() > id_text.size() ? rest.substr(id_text.size()) : "";
  auto id = normalize_uuid(id_text);
  if (!id) throw not_found();
  if (action.empty() && req.method == "DELETE") return unenroll(caller, *id);
  if (action == "/challenge" && req.method == "POST") return challenge(req, caller, *id);
  if (action == "/verify" && req.method == "POST") return verify(req, caller, *id);
  throw auth_error(404, "not_found", "Not found");
}

// Creates an unverified factor and hands out its secret. The factor protects nothing yet: it must
// be confirmed through authorize_enrolment and then pass verify.
Response Factors::enroll(const Request& req, const Caller& caller) {
  json body = req.body.empty() ? json::object() : parse_json(req.body);
  if (body.is_discarded() || !body.is_object()) throw auth_error(400, "bad_json", "Could not parse request body as JSON");
  if (text_of(body, "factor_type") != "totp") throw auth_error(422, "mfa_factor_type_unsupported", "Only TOTP factors are supported");
  std::string name = text_of(body, "friendly_name");
  std::string issuer = text_of(body, "issuer");
  // Sizes are bytes, so a name outside ASCII reaches the limit with fewer than 128 characters.
  if (name.size() > 128 || issuer.size() > 128) throw auth_error(422, "validation_failed", "Name or issuer too long");
  if (issuer.empty()) issuer = "Marrowleaf";
  if (!caller.pubkey || !phrase_login(*caller.pubkey))
    throw auth_error(422, "mfa_managed_account_required", "Two-factor sign-in needs a managed account");
  if (!config_.account_setup_enabled) throw auth_error(422, "mfa_setup_disabled", "Two-factor setup is not enabled");
  const std::string& pubkey = *caller.pubkey;
  // 20 random bytes: 32 Base32 characters.
  const std::string secret = base32_encode(random_bytes(20));
  const std::string id = new_uuid();
  const int64_t now = clock_.now();
  Transaction tx(db_);
  // The lock keeps the checks and the insert together. Without it two requests could both count 9
  // unverified factors and leave 11.
  db_.lock_key(account_lock(pubkey));
  // A second authenticator beside a verified one is an account change: only a session that passed.
  if (has_verified(pubkey) && caller.aal != "aal2")
    throw auth_error(403, "insufficient_aal", "AAL2 required to enroll a new factor");
  auto open = db_.query("SELECT COUNT(*) FROM mfa_factors WHERE pubkey = ? AND status = 'unverified'", {pubkey});
  if (std::get<int64_t>(open.at(0)[0]) >= kUnverifiedMax)
    throw auth_error(422, "too_many_enrolled_mfa_factors", "Too many unverified factors");
  // enroll_authorized starts at 0, which blocks verify, and last_step at 0, which lies before any
  // current step.
  db_.run(
      "INSERT INTO mfa_factors (id, pubkey, user_id, friendly_name, secret, status, enroll_authorized, last_step, "
      "created_at, updated_at) VALUES (?, ?, ?, ?, ?, 'unverified', 0, 0, ?, ?)",
      {id, pubkey, caller.user_id, name.empty() ? Value() : Value(name), seal(secret), now, now});
  tx.commit();
  // The label shows eight characters of the key, enough to tell accounts apart in an
  // authenticator.
  const std::string label = url_encode(issuer) + ":" + url_encode(pubkey.substr(0, 8));
  const std::string uri = "otpauth://totp/" + label + "?secret=" + secret + "&issuer=" + url_encode(issuer) +
                          "&algorithm=SHA1&digits=6&period=30";
  // The secret goes out in plain text here, in the member and in the URI; the table holds only the
  // sealed form.
  return json_response(200, {{"id", id},
                             {"type", "totp"},
                             {"friendly_name", name.empty() ? json(nullptr) : json(name)},
                             {"totp", {{"qr_code", ""}, {"secret", secret}, {"uri", uri}}}});
}

// Opens a five-minute challenge for a factor of the caller's key, verified or not, since a new
// factor needs one for its first code.
Response Factors::challenge(const Request&, const Caller& caller, const std::string& factor_id) {
  if (!caller.pubkey) throw not_found();
  if (db_.query("SELECT 1 FROM mfa_factors WHERE id = ? AND pubkey = ?", {factor_id, *caller.pubkey}).empty()) throw not_found();
  const std::string id = new_uuid();
  const int64_t expires = clock_.now() + kChallengeSeconds * 1000000;
  Transaction tx(db_);
  db_.lock_key(account_lock(*caller.pubkey));
  // Challenges of a factor that ran out or were used are of no use to anyone.
  db_.run("DELETE FROM mfa_challenges WHERE factor_id = ? AND (expires_at < ? OR used_at IS NOT NULL)", {factor_id, clock_.now()});
  // All challenges live equally long, so sorting by expiry puts the newest first.
  auto open = db_.query("SELECT id FROM mfa_challenges WHERE factor_id = ? ORDER BY expires_at DESC, id", {factor_id});
  // Starts at index 19: the 19 newest stay and the insert below makes 20. With 21 open, those at
  // 19 and 20 go.
  for (size_t i = kOpenChallengesMax - 1; i < open.size(); ++i)
    db_.run("DELETE FROM mfa_challenges WHERE id = ?", {std::get<std::string>(open[i][0])});
  // The login is stored as well, because several logins may share a key and verify accepts the
  // challenge only from the one that asked.
  db_.run("INSERT INTO mfa_challenges (id, factor_id, user_id, expires_at) VALUES (?, ?, ?, ?)",
          {id, factor_id, caller.user_id, expires});
  tx.commit();
  return json_response(200, {{"id", id}, {"type", "totp"}, {"expires_at", seconds(expires)}});
}

// Checks a code and, if it is right, raises the session to aal2 and issues new tokens. The guess
// limit comes before the code is looked at, so at the limit even a right code is refused.
Response Factors::verify(const Request& req, const Caller& caller, const std::string& factor_id) {
  json body = req.body.empty() ? json::object() : parse_json(req.body);
  if (body.is_discarded() || !body.is_object()) throw auth_error(400, "bad_json", "Could not parse request body as JSON");
  if (!caller.pubkey) throw not_found();
  const std::string& pubkey = *caller.pubkey;
  auto challenge_id = normalize_uuid(text_of(body, "challenge_id"));
  const std::string code = text_of(body, "code");
  // Read once, so that the guess window, the expiry and the TOTP step refer to the same moment.
  const int64_t now = clock_.now();
  Transaction tx(db_);
  // Two requests with the same code must run one after the other, or both could read the old
  // last_step and pass.
  db_.lock_key(account_lock(pubkey));
  auto factor = db_.query("SELECT secret, status, enroll_authorized, last_step FROM mfa_factors WHERE id = ? AND pubkey = ?",
                          {factor_id, pubkey});
  if (factor.empty()) throw not_found();
  const bool verified = std::get<std::string>(factor[0][1]) == "verified";
  // Failures exactly 300 seconds old no longer count, which matches the cleanup further down.
  // Refused attempts add no row, so waiting is enough to get free.
  auto guesses = db_.query("SELECT COUNT(*) FROM mfa_failures WHERE factor_id = ? AND at > ?",
                           {factor_id, now - kGuessWindowSeconds * 1000000});
  if (std::get<int64_t>(guesses.at(0)[0]) >= kGuessesMax)
    throw auth_rate_limit_error("over_request_rate_limit", "Too many verification attempts", kGuessWindowSeconds);
  if (!challenge_id) throw auth_error(422, "mfa_challenge_expired", "Challenge not found");
  auto ch = db_.query("SELECT factor_id, user_id, expires_at, used_at FROM mfa_challenges WHERE id = ?", {*challenge_id});
  // The challenge must belong to this factor and this login, be unused and not have expired; all
  // failures share one answer.
  if (ch.empty() || std::get<std::string>(ch[0][0]) != factor_id || std::get<std::string>(ch[0][1]) != caller.user_id ||
      !is_null(ch[0][3]) || std::get<int64_t>(ch[0][2]) < now)
    throw auth_error(422, "mfa_challenge_expired", "Challenge expired or not found");
  if (!verified && std::get<int64_t>(factor[0][2]) == 0)
    throw auth_error(422, "mfa_enrollment_unconfirmed", "The factor's enrolment was not confirmed");
  // A key that has an authenticator is passed only with it: a second one, set up beside it and
  // never verified, raises no session that has not passed already.
  if (!verified && caller.aal != "aal2" && has_verified(pubkey))
    throw auth_error(403, "insufficient_aal", "AAL2 required to verify a new factor");
  const std::string secret = open(std::get<std::string>(factor[0][0]));
  const int64_t last_step = std::get<int64_t>(factor[0][3]);
  const int64_t step_now = seconds(now) / kStepSeconds;
  std::optional<int64_t> matched;
  // A code of another form skips the comparison but still counts as a wrong guess below.
  if (code.size() == 6 && std::all_of(code.begin(), code.end(), [](unsigned char c) { return std::isdigit(c); })) {
    // Allows for a slow or fast clock by one step each way: at second 1000000 the step is 33333,
    // and codes for 33332 to 33334 match. If two steps share a code, the later one wins.
    for (int64_t s = step_now - 1; s <= step_now + 1; ++s)
      if (constant_time_equal(totp_code(secret, s), code)) matched = s;
  }
  // A step already used is a replayed code, refused like a wrong one.
  if (!matched || *matched <= last_step) {
    db_.run("DELETE FROM mfa_failures WHERE factor_id = ? AND at <= ?", {factor_id, now - kGuessWindowSeconds * 1000000});
    db_.run("INSERT INTO mfa_failures (factor_id, at) VALUES (?, ?)", {factor_id, now});
    // Committed before the throw, or the failure row would be lost and guesses would go uncounted.
    tx.commit();
    throw auth_error(422, "mfa_verification_failed", "Invalid TOTP code entered");
  }
  db_.run("UPDATE mfa_challenges SET used_at = ? WHERE id = ?", {now, *challenge_id});
  // last_step moves up to the matched step, which also rules out earlier ones: after a code for
  // step 33334, the next one must be for 33335 or later.
  db_.run("UPDATE mfa_factors SET status = 'verified', last_step = ?, updated_at = ? WHERE id = ?", {*matched, now, factor_id});
  auto session = db_.query("SELECT amr FROM auth_sessions WHERE id = ?", {caller.session_id});
  json amr = session.empty() ? json::array() : json::parse(std::get<std::string>(session[0][0]), nullptr, false);
  if (!amr.is_array()) amr = json::array();
  // The new totp entry replaces older ones and the other methods are kept, so fresh_aal2 sees the
  // time of the latest code.
  json raised = json::array({{{"method", "totp"}, {"timestamp", seconds(now)}}});
  for (const auto& e : amr)
    if (!e.is_object() || e.value("method", "") != "totp") raised.push_back(e);
  db_.run("UPDATE auth_sessions SET aal = 'aal2', amr = ? WHERE id = ?", {raised.dump(), caller.session_id});
  auto user = auth_.load_user(caller.user_id);
  // Thrown before the commit, so a vanished login leaves neither a used challenge nor a verified
  // factor behind.
  if (!user) throw auth_error(403, "user_not_found", "User from sub claim in JWT does not exist");
  json answer = auth_.reissue(*user, caller.session_id);
  tx.commit();
  return json_response(200, answer);
}

// An unverified factor can be removed by any session of its key. A verified one needs a code from
// the last ten minutes: a session raised an hour ago must pass verify again first.
Response Factors::unenroll(const Caller& caller, const std::string& factor_id) {
  if (!caller.pubkey) throw not_found();
  Transaction tx(db_);
  db_.lock_key(account_lock(*caller.pubkey));
  auto factor = db_.query("SELECT status FROM mfa_factors WHERE id = ? AND pubkey = ?", {factor_id, *caller.pubkey});
  if (factor.empty()) throw not_found();
  // Turning 2FA off is an account change like the signed "unenroll-mfa": a code given just now.
  if (std::get<std::string>(factor[0][0]) == "verified" && !fresh_aal2(caller))
    throw auth_error(403, "insufficient_aal", "AAL2 required to unenroll verified factor");
  remove(*caller.pubkey, factor_id);
  tx.commit();
  return json_response(200, {{"id", factor_id}});
}

}  // namespace mlsync
