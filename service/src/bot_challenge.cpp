/*
 * Issues short-lived challenge tokens to a browser widget and spends them when a guarded call
 * arrives. handle() serves the script and stores each new token only as its SHA-256 with an
 * expiry. check_auth() and check_link() read the token from different body fields and answer
 * refusals in different error forms, but both rely on spend(), which deletes the stored row. The
 * table from create_schema() has to exist before a token is issued or spent.
 */
#include "bot_challenge.h"

#include "auth.h"
#include "codec.h"
#include "functions.h"

#include <algorithm>
#include <cctype>

namespace mlsync {

using nlohmann::json;

namespace {

// Limits the rows left after handle() has removed the expired ones.
constexpr size_t kMaxTokens = 10000;
// Checked before hashing, so an oversized body field costs no SHA-256. An issued token has 43
// characters, well below this.
constexpr size_t kMaxTokenChars = 4096;

// The widget: a button that fetches a token from the service the script came from, and tells
// the page when the token expires. Each token is good for one call: once the person has passed,
// execute(id) fetches the next one without another click. Texts follow the language the page
// asks for.
constexpr const char* kScript = R"js(
(() => {
  const origin = new URL(document.currentScript.src).origin
  const widgets = new Map()
  let next = 1
  const textsFor = (language) => {
    const tag = String(language || navigator.language || 'en')
    const lower = tag.toLowerCase()
    const exact = Object.keys(TEXTS).find((k) => k.toLowerCase() === lower)
    if (exact) return TEXTS[exact]
    const base = lower.split('-')[0]
    if (base === 'pt') return TEXTS[lower === 'pt-br' ? 'pt-BR' : 'pt-PT']
    if (base === 'zh') return TEXTS['zh-TW']
    return TEXTS[base] || TEXTS.en
  }
  async function issue(state) {
    const { button, t, options } = state
    const round = ++state.round
    try {
      const res = await fetch(origin + '/captcha/v1/token', {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ sitekey: options.siteKey, action: options.action }),
      })
      if (!res.ok) throw new Error('token ' + res.status)
      const { token, expires_in } = await res.json()
      if (round !== state.round) return
      state.passed = true
      button.textContent = t.done
      clearTimeout(state.timer)
      state.timer = setTimeout(() => options.onExpire && options.onExpire(), Number(expires_in) * 1000)
      options.onToken && options.onToken(token)
    } catch (e) {
      if (round !== state.round) return
      state.passed = false
      button.disabled = false
      button.textContent = t.button
      options.onError && options.onError(String(e))
    }
  }
  function render(el, options) {
    const id = next++
    const t = textsFor(options.language)
    const button = document.createElement('button')
    button.type = 'button'
    button.dataset.botChallenge = 'stand-in'
    button.textContent = t.button
    const state = { button, timer: 0, t, options, passed: false, round: 0 }
    widgets.set(id, state)
    button.addEventListener('click', () => {
      button.disabled = true
      button.textContent = t.checking
      void issue(state)
    })
    el.replaceChildren(button)
    return id
  }
  function execute(id) {
    const state = widgets.get(id)
    if (state && state.passed) void issue(state)
  }
  function reset(id) {
    const state = widgets.get(id)
    if (!state) return
    clearTimeout(state.timer)
    state.round++
    state.passed = false
    state.button.disabled = false
    state.button.textContent = state.t.button
  }
  window.mlBotChallenge = { render, execute, reset }
})()
)js";

ApiError auth_refusal() { return auth_error(400, "captcha_failed", "captcha protection: request disallowed"); }

}  // namespace

bool challenge_exempt_origin(const std::string& origin) {
  // An absent or opaque ("null") origin says nothing about the page, so it is asked.
  size_t scheme_end = origin.find("://");
  if (scheme_end == std::string::npos || scheme_end == 0) return false;
  std::string scheme = origin.substr(0, scheme_end);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  return scheme != "http" && scheme != "https";
}

// The setting is read through the reference on each request, so switching it takes effect without
// rebuilding this object.
bool BotChallenge::asked(const Request& req) const {
  return config_.captcha && !challenge_exempt_origin(req.header("origin"));
}

void BotChallenge::create_schema() {
  db_.exec("CREATE TABLE IF NOT EXISTS bot_challenge_tokens (token_hash TEXT PRIMARY KEY, expires_at BIGINT NOT NULL)");
}

void BotChallenge::clear() { db_.exec("DELETE FROM bot_challenge_tokens"); }

// A wrong, expired or already spent token gives the same false, so callers can't tell these cases
// apart.
bool BotChallenge::spend(const std::string& token) {
  if (token.empty() || token.size() > kMaxTokenChars) return false;
  // One statement finds and removes it: of calls racing with one token, in any process on the
  // database, exactly one deletes the row.
  Transaction tx(db_);
  // The strict comparison complements the `<=` of the sweep in handle(): at the exact microsecond
  // of expiry a token is already refused.
  int64_t spent = db_.run("DELETE FROM bot_challenge_tokens WHERE token_hash = ? AND expires_at > ?", {sha256_hex(token), clock_.now()});
  // The deletion is committed before the caller goes on, so a token stays spent even when the
  // sign-in it came with fails later.
  tx.commit();
  return spent == 1;
}

Response BotChallenge::handle(const Request& req, const std::string& sub) {
  if (sub == "/api.js" && req.method == "GET") {
    Response res;
    // The script reads TEXTS as a free name, so the declaration has to come ahead of it.
    res.body = std::string("const TEXTS = ") + bot_challenge_texts() + ";\n" + kScript;
    res.set_header("Content-Type", "text/javascript; charset=utf-8");
    res.set_header("Cache-Control", "no-store");
    return res;
  }
  if (sub == "/token" && req.method == "POST") {
    int64_t now = clock_.now();
    Transaction tx(db_);
    // Counting and inserting are separate statements. Without the lock, two issuers could both
    // count 9999 and both insert, ending above the limit.
    db_.lock_key("bot challenge tokens");
    // Sweeping comes before the count so that expired tokens don't use up the limit.
    db_.run("DELETE FROM bot_challenge_tokens WHERE expires_at <= ?", {now});
    if (std::get<int64_t>(db_.query("SELECT COUNT(*) FROM bot_challenge_tokens")[0][0]) >= static_cast<int64_t>(kMaxTokens))
      throw ApiError(429, {{"error", "too_many_tokens"}});
    // The plain token leaves only in the response; the table gets its hash, which spend()
    // recomputes for the lookup.
    std::string token = random_token(32);
    db_.run("INSERT INTO bot_challenge_tokens (token_hash, expires_at) VALUES (?, ?)",
            {sha256_hex(token), now + kChallengeTokenMicros});
    // Committed before answering, so the token can be found by whichever process gets the next
    // call.
    tx.commit();
    // The expiry is kept in microseconds but sent in seconds: 60000000 / 1000000 = 60, which the
    // widget multiplies by 1000 for its timer.
    return json_response(200, {{"token", token}, {"expires_in", kChallengeTokenMicros / 1000000}});
  }
  throw ApiError(404, {{"error", "not_found"}});
}

// A missing or wrongly typed field leaves the token empty. spend() refuses that, so the answer is
// the same as for a spent token.
void BotChallenge::check_auth(const Request& req, const json& body) {
  if (!asked(req)) return;
  std::string token;
  if (body.contains("gotrue_meta_security") && body["gotrue_meta_security"].is_object()) {
    const json& meta = body["gotrue_meta_security"];
    if (meta.contains("captcha_token") && meta["captcha_token"].is_string()) token = meta["captcha_token"];
  }
  if (!spend(token)) throw auth_refusal();
}

// Unlike check_auth(), this tells a token that was not sent (captcha_required) from one that was
// refused (captcha_failed).
void BotChallenge::check_link(const Request& req, const json& body) {
  if (!asked(req)) return;
  if (!body.contains("captchaToken") || !body["captchaToken"].is_string() || body["captchaToken"].get<std::string>().empty())
    throw function_error(400, "captcha_required");
  if (!spend(body["captchaToken"])) throw function_error(400, "captcha_failed");
}

}  // namespace mlsync
