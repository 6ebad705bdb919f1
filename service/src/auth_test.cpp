#include "auth.h"

#include "codec.h"
#include "jwt.h"

#include <gtest/gtest.h>

namespace mlsync {

// Folders from before the reuse grace marked used refresh tokens without a time: such a token
// comes back as used long ago, and a fresh one still rotates.
TEST(Auth, RefreshTokensOfAnOlderFolderKeepTheirState) {
  SqliteDatabase db(":memory:");
  Clock clock;
  ServiceConfig config;
  config.jwt_secret = "secret";
  RateLimiter limiter(db);
  limiter.create_schema();
  db.exec("CREATE TABLE auth_refresh_tokens (token_hash TEXT PRIMARY KEY, session_id TEXT NOT NULL, "
          "used INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL)");
  const int64_t hour_ago = clock.now() - 3600LL * 1000000;
  db.run("INSERT INTO auth_refresh_tokens (token_hash, session_id, used, created_at) VALUES (?, 's', 1, ?)",
         {sha256_hex("spent"), hour_ago});
  db.run("INSERT INTO auth_refresh_tokens (token_hash, session_id, used, created_at) VALUES (?, 's', 0, ?)",
         {sha256_hex("fresh"), hour_ago});
  Auth auth(db, clock, config, limiter);
  auth.create_schema();
  db.run("INSERT INTO auth_users (id, is_anonymous, app_metadata, created_at, updated_at) VALUES ('u', 1, '{}', 1, 1)");
  db.run("INSERT INTO auth_sessions (id, user_id, aal, amr, created_at) VALUES ('s', 'u', 'aal1', '[]', 1)");
  auto refresh = [&](const std::string& token) {
    Request r;
    r.method = "POST";
    r.query = {{"grant_type", "refresh_token"}};
    r.headers["apikey"] = jwt_sign({{"role", "anon"}}, config.jwt_secret);
    r.body = "{\"refresh_token\":\"" + token + "\"}";
    return auth.handle(r, "/token");
  };
  EXPECT_EQ(refresh("fresh").status, 200);
  try {
    refresh("spent");
    FAIL() << "a token used before the upgrade was taken";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.body["error_code"], "refresh_token_already_used");
  }
}

// A service with test hooks hashes at the least cost; every other one at the interactive cost.
// Both forms verify, since the check reads the cost from the stored string.
TEST(Auth, PasswordHashesTakeTheInteractiveCostUnlessAskedForTheLeast) {
  const std::string interactive = hash_password("correct horse");
  const std::string least = hash_password("correct horse", true);
  EXPECT_NE(interactive.find("$m=65536,"), std::string::npos) << interactive;
  EXPECT_NE(least.find("$m=8,"), std::string::npos) << least;
  for (const std::string& hash : {interactive, least}) {
    EXPECT_TRUE(verify_password(hash, "correct horse"));
    EXPECT_FALSE(verify_password(hash, "correct horsf"));
  }
}

}  // namespace mlsync
