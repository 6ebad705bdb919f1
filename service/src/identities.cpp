/*
 * Stores sign-in identities in the auth_identities table; the functions keep no state beyond the
 * Database passed in, and the schema must exist before the others run. add_identity writes a row,
 * identity_user goes from provider and e-mail to a user, and identities_json and identity_email go
 * from a user back to the rows, oldest first.
 */
#include "identities.h"

#include "codec.h"
#include "time_util.h"

namespace mlsync {

using nlohmann::json;

void create_identities_schema(Database& db) {
  db.exec(
      "CREATE TABLE IF NOT EXISTS auth_identities (provider TEXT NOT NULL, email TEXT NOT NULL, "
      "subject TEXT NOT NULL, user_id TEXT NOT NULL, created_at BIGINT NOT NULL, PRIMARY KEY (provider, email))");
  db.exec("CREATE INDEX IF NOT EXISTS auth_identities_user ON auth_identities (user_id)");
}

void clear_identities(Database& db) { db.exec("DELETE FROM auth_identities"); }

json identities_json(Database& db, const std::string& user_id) {
  json out = json::array();
  auto rows = db.query(
      "SELECT provider, email, subject, created_at FROM auth_identities WHERE user_id = ? ORDER BY created_at",
      {user_id});
  for (const auto& r : rows) {
    const auto& provider = std::get<std::string>(r[0]);
    const auto& email = std::get<std::string>(r[1]);
    const auto& subject = std::get<std::string>(r[2]);
    // The row holds only its creation time, so all three timestamps below carry that value.
    std::string at = format_timestamp(std::get<int64_t>(r[3]));
    out.push_back({{"identity_id", subject},
                   {"id", subject},
                   {"user_id", user_id},
                   {"provider", provider},
                   {"email", email},
                   {"identity_data", {{"email", email}, {"sub", subject}, {"email_verified", true}}},
                   {"created_at", at},
                   {"updated_at", at},
                   {"last_sign_in_at", at}});
  }
  return out;
}

std::optional<std::string> identity_user(Database& db, const std::string& provider, const std::string& email) {
  // The primary key covers this pair, so at most one row matches. The e-mail is compared as
  // passed, with no case folding here.
  auto rows = db.query("SELECT user_id FROM auth_identities WHERE provider = ? AND email = ?", {provider, email});
  if (rows.empty()) return std::nullopt;
  return std::get<std::string>(rows[0][0]);
}

std::optional<std::string> identity_email(Database& db, const std::string& user_id) {
  auto rows = db.query("SELECT email FROM auth_identities WHERE user_id = ? ORDER BY created_at LIMIT 1", {user_id});
  if (rows.empty()) return std::nullopt;
  return std::get<std::string>(rows[0][0]);
}

void add_identity(Database& db, const std::string& user_id, const std::string& provider, const std::string& email,
                  int64_t now) {
  // The subject is a fresh UUID, not an id taken from the provider. This is a plain INSERT, so a
  // provider and e-mail pair already stored violates the primary key.
  db.run("INSERT INTO auth_identities (provider, email, subject, user_id, created_at) VALUES (?, ?, ?, ?, ?)",
         {provider, email, new_uuid(), user_id, now});
}

}  // namespace mlsync
