// A stand-in for a bot-challenge provider, off unless --captcha is given (or a test hook turns
// it on). It serves the widget script (GET /captcha/v1/api.js, a small API of our own:
// `mlBotChallenge.render(el, {siteKey, action, theme, size, language, onToken, onError,
// onExpire})` and `mlBotChallenge.reset(id)`), whose button gets a token from
// POST /captcha/v1/token. A token is good for one call, within a minute: a replayed or stockpiled
// token is refused, and a sign-in asks the widget for a fresh one before each call that is asked
// (`mlBotChallenge.execute(id)`, without a second click). A real provider would sit behind the
// same widget and the same checks.
#pragma once

#include "config.h"
#include "database.h"
#include "http_types.h"
#include "time_util.h"

#include <string>

namespace mlsync {

constexpr int64_t kChallengeTokenMicros = 60LL * 1000000;

// The page's origin is neither http nor https (the desktop application's own scheme): its
// widget could never answer, so such requests are never asked.
bool challenge_exempt_origin(const std::string& origin);

class BotChallenge {
 public:
  // The tokens handed out live in the database: a widget may get its token from one service
  // process and the sign-in land on another.
  BotChallenge(Database& db, Clock& clock, ServiceConfig& config) : db_(db), clock_(clock), config_(config) {}
  void create_schema();

  // GET /captcha/v1/api.js and POST /captcha/v1/token (sub is the path after /captcha/v1).
  Response handle(const Request& req, const std::string& sub);
  // Password sign-in and anonymous sign-up: the token in gotrue_meta_security.captcha_token.
  void check_auth(const Request& req, const nlohmann::json& body);
  // link-pubkey: the token in captchaToken.
  void check_link(const Request& req, const nlohmann::json& body);
  void clear();

 private:
  bool asked(const Request& req) const;
  // Spends the token: true for the one call that finds it unspent and unexpired.
  bool spend(const std::string& token);

  Database& db_;
  Clock& clock_;
  ServiceConfig& config_;
};

// {"<language>": {button, done, ...}, ...}, from the front end's texts.
const char* bot_challenge_texts();

}  // namespace mlsync
