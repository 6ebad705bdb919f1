/*
 * Derives an account key from a recovery phrase and keeps the phrase encrypted in a table under
 * that key. The constructor registers two handlers: store() checks the caller and the phrase, then
 * seals it and marks the linked logins in one transaction; get() reopens it with the same key_.
 * The free functions for normalising, deriving and looking up keys serve these handlers.
 * create_schema() must have run before a handler or custodial_key() touches the table.
 */
#include "custody.h"

#include "codec.h"
#include "time_util.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>

namespace mlsync {

using nlohmann::json;

namespace {

// Counted in bytes after normalising, so surplus white space doesn't use up the limit.
constexpr size_t kMaxPhraseChars = 1024;

bool oauth_login(const UserRecord& user) {
  std::string provider = user.app_metadata.value("provider", "");
  return provider == "google" || provider == "github" || provider == "apple";
}

// A missing or non-string member reads as "", which gives callers one test for a login without an
// account key.
std::string linked_key(const UserRecord& user) {
  const json& meta = user.app_metadata;
  return meta.contains("pubkey") && meta["pubkey"].is_string() ? meta["pubkey"].get<std::string>() : "";
}

}  // namespace

std::string normalise_phrase(std::string_view phrase) {
  std::string out;
  bool space = false;
  // The unsigned type matters: isspace and tolower are undefined for the negative values a plain
  // char may hold.
  for (unsigned char c : phrase) {
    if (std::isspace(c)) {
      // White space is only remembered here and written when the next word begins. Leading space
      // is forgotten because out is still empty, and trailing space is never written: " A  b "
      // gives "a b".
      space = !out.empty();
      continue;
    }
    if (space) out.push_back(' ');
    space = false;
    out.push_back(static_cast<char>(std::tolower(c)));
  }
  return out;
}

// Expects the output of normalise_phrase(): the bytes are hashed as they stand, so "Zoo" and "zoo"
// derive different keys.
std::string phrase_account_key(const std::string& phrase) {
  unsigned char seed[64];
  const std::string salt = "mnemonic";
  if (PKCS5_PBKDF2_HMAC(phrase.data(), static_cast<int>(phrase.size()), reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), 2048, EVP_sha512(), sizeof seed, seed) != 1)
    throw std::runtime_error("PBKDF2 failed");
  // HKDF-SHA256 without salt (a zero key of the hash length), one block of output.
  std::string prk = hmac_sha256(std::string(32, '\0'), std::string_view(reinterpret_cast<char*>(seed), sizeof seed));
  sodium_memzero(seed, sizeof seed);
  // This is HKDF's expand step for its first block: the label followed by the block counter 1. One
  // block is 32 bytes, exactly the seed size Ed25519 takes.
  std::string signing_seed = hmac_sha256(prk, std::string("marrowleaf-signing-v1") + '\x01');
  sodium_memzero(prk.data(), prk.size());
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char*>(signing_seed.data()));
  sodium_memzero(sk, sizeof sk);
  sodium_memzero(signing_seed.data(), signing_seed.size());
  return hex_encode(std::string_view(reinterpret_cast<char*>(pk), sizeof pk));
}

std::vector<std::string> logins_of_key(Database& db, const std::string& pubkey) {
  std::vector<std::string> out;
  // The member name becomes part of the SQL text, while the key is bound as a parameter.
  for (const auto& r : db.query("SELECT id FROM auth_users WHERE " + db.json_member("app_metadata", "pubkey") + " = ?", {pubkey}))
    out.push_back(std::get<std::string>(r[0]));
  return out;
}

Custody::Custody(Database& db, Auth& auth, ServiceConfig& config, Functions& functions)
    : db_(db), auth_(auth), config_(config), key_(config.custody_key) {
  // The cipher reads exactly crypto_secretbox_KEYBYTES (32) bytes, so a key of another length is
  // replaced as well as a missing one. The replacement isn't saved, and rows sealed with it won't
  // open after a restart.
  if (key_.size() != crypto_secretbox_KEYBYTES) key_ = random_bytes(crypto_secretbox_KEYBYTES);
  // Both handlers capture this, so the object must stay alive and in place for as long as they can
  // be called.
  functions.add("store-custodial-phrase", [this](FunctionCall& call) { return store(call); });
  functions.add("get-custodial-phrase", [this](FunctionCall& call) { return get(call); });
}

void Custody::create_schema() {
  const std::string bytes = db_.bytes_type();
  // The primary key allows one phrase per account key, which backs up the already_stored check in
  // store().
  db_.exec("CREATE TABLE IF NOT EXISTS custodial_phrases (pubkey TEXT PRIMARY KEY, nonce " + bytes + " NOT NULL, sealed " +
           bytes + " NOT NULL, created_at BIGINT NOT NULL)");
}

void Custody::clear_all() { db_.exec("DELETE FROM custodial_phrases"); }

bool custodial_key(Database& db, const std::string& pubkey) {
  return !db.query("SELECT 1 FROM custodial_phrases WHERE pubkey = ?", {pubkey}).empty();
}

// Refuses in stages, leaving the 2048-round derivation until the cheaper checks and the signature
// have passed. Nothing is written before all of them succeed.
Response Custody::store(FunctionCall& call) {
  const json& body = call.body;
  const std::string& uid = call.token.caller.user_id;
  auto user = auth_.load_user(uid);
  if (!user) throw function_error(401, "invalid or expired JWT");
  std::string pubkey = linked_key(*user);
  // The token's claim must match the key now linked to the login, so a token naming another key,
  // or none, is refused.
  if (pubkey.empty() || call.token.caller.pubkey != pubkey) throw function_error(400, "pubkey_not_linked");
  if (!body.contains("phrase") || !body["phrase"].is_string() || !body.contains("signature") ||
      !body["signature"].is_string())
    throw function_error(400, "invalid_request");
  std::string phrase = normalise_phrase(body["phrase"].get<std::string>());
  std::string signature = body["signature"].get<std::string>();
  std::transform(signature.begin(), signature.end(), signature.begin(), [](unsigned char c) { return std::tolower(c); });
  if (phrase.empty() || phrase.size() > kMaxPhraseChars) throw function_error(400, "invalid_request");
  // The signed text includes the operation and the user id, so a signature made for another login
  // or purpose doesn't fit.
  if (!verify_signature(pubkey, signature, "store-custodial-phrase:" + uid)) throw function_error(403, "invalid_signature");
  // Without this a mistyped phrase would be stored and later handed out although it can't restore
  // the account.
  if (phrase_account_key(phrase) != pubkey) throw function_error(400, "phrase_mismatch");

  // A nonce must not repeat under one key, so each phrase gets a random one, stored beside it for
  // get().
  std::string nonce = random_bytes(crypto_secretbox_NONCEBYTES);
  // The sealed text is longer by the 16-byte authenticator: a 60-byte phrase gives 76 bytes.
  std::string sealed(phrase.size() + crypto_secretbox_MACBYTES, '\0');
  crypto_secretbox_easy(reinterpret_cast<unsigned char*>(sealed.data()), reinterpret_cast<const unsigned char*>(phrase.data()),
                        phrase.size(), reinterpret_cast<const unsigned char*>(nonce.data()),
                        reinterpret_cast<const unsigned char*>(key_.data()));
  sodium_memzero(phrase.data(), phrase.size());

  Transaction tx(db_);
  db_.lock_key(account_lock(pubkey));
  // Checked inside the transaction and after the lock, so two requests for one account can't both
  // find the row missing. The throw rolls back through Transaction's destructor.
  if (custodial_key(db_, pubkey)) throw function_error(409, "already_stored");
  db_.run("INSERT INTO custodial_phrases (pubkey, nonce, sealed, created_at) VALUES (?, ?, ?, ?)",
          {pubkey, Blob{nonce}, Blob{sealed}, system_micros()});
  // Marks each login linked to the key, not just the caller's. Each is loaded after its lock is
  // taken, so saving doesn't put back values read earlier.
  for (const auto& id : logins_of_key(db_, pubkey)) {
    db_.lock_key(user_lock(id));
    auto login = auth_.load_user(id);
    login->app_metadata["custodial"] = true;
    login->updated_at = system_micros();
    auth_.save_user(*login);
  }
  tx.commit();
  return json_response(200, {{"ok", true}});
}

// Has three answers: not custodial, custodial with the phrase withheld, and the phrase itself. An
// unlinked login and a key without a row get the same first answer.
Response Custody::get(FunctionCall& call) {
  auto user = auth_.load_user(call.token.caller.user_id);
  if (!user) throw function_error(401, "invalid or expired JWT");
  std::string pubkey = linked_key(*user);
  if (pubkey.empty()) return json_response(200, {{"custodial", false}, {"phrase", nullptr}});
  auto rows = db_.query("SELECT nonce, sealed FROM custodial_phrases WHERE pubkey = ?", {pubkey});
  if (rows.empty()) return json_response(200, {{"custodial", false}, {"phrase", nullptr}});
  // Only an OAuth login whose token carries the claim gets the phrase itself.
  if (!oauth_login(*user) || call.token.caller.pubkey != pubkey)
    return json_response(200, {{"custodial", true}, {"phrase", nullptr}});
  const std::string& nonce = std::get<std::string>(rows[0][0]);
  const std::string& sealed = std::get<std::string>(rows[0][1]);
  // Also protects the subtraction below: a record shorter than the authenticator would wrap around
  // to a huge size.
  if (sealed.size() < crypto_secretbox_MACBYTES || nonce.size() != crypto_secretbox_NONCEBYTES)
    throw std::runtime_error("custodial phrase record is damaged");
  std::string phrase(sealed.size() - crypto_secretbox_MACBYTES, '\0');
  // Opening verifies the authenticator, so a different key or altered bytes fail here instead of
  // yielding a garbled phrase.
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(phrase.data()),
                                 reinterpret_cast<const unsigned char*>(sealed.data()), sealed.size(),
                                 reinterpret_cast<const unsigned char*>(nonce.data()),
                                 reinterpret_cast<const unsigned char*>(key_.data())) != 0)
    throw std::runtime_error("custodial phrase does not open with this service's key");
  // The response is built from a copy, so wiping the local phrase afterwards leaves the reply
  // intact.
  Response res = json_response(200, {{"custodial", true}, {"phrase", phrase}});
  sodium_memzero(phrase.data(), phrase.size());
  return res;
}

}  // namespace mlsync
