/*
 * Runs a test OAuth provider and the PKCE exchange that turns its code into a session, with the
 * oauth_flows table as the state shared between the steps. authorize checks the request and
 * inserts a flow row, decide answers that row once and redirects with an error or a fresh code,
 * and pkce_grant, called through auth, has code_login check and spend the code before the user is
 * signed in. No step moves a row back to an earlier state. The table from create_schema must exist
 * before a request arrives.
 */
#include "oauth.h"

#include "codec.h"
#include "identities.h"

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace mlsync {

using nlohmann::json;

namespace {

// The id is matched against the request and stored with flows and identities, so changing one cuts
// existing identities off from their provider. The name is only shown on the page.
struct Provider {
  const char* id;
  const char* name;
};

constexpr std::array<Provider, 3> kProviders{{{"google", "Google"}, {"github", "GitHub"}, {"apple", "Apple"}}};

// The result points into the static table, so it stays valid and must not be freed. The match is
// exact: "google" is found, "Google" gives nullptr.
const Provider* find_provider(const std::string& id) {
  for (const auto& p : kProviders)
    if (id == p.id) return &p;
  return nullptr;
}

std::string lower(std::string s) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes above 0x7f become where char is signed.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

bool is_base64url_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
}

// application/x-www-form-urlencoded pairs, in order; a pair that does not decode to UTF-8 is
// refused like the rest of a malformed request.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view body) {
  std::vector<std::pair<std::string, std::string>> out;
  // Each round takes the text up to the next "&". For "a=1&&b" this yields ("a", "1") and ("b",
  // ""): the empty piece is skipped, and a name without "=" gets an empty value.
  while (!body.empty()) {
    size_t amp = body.find('&');
    std::string_view pair = body.substr(0, amp);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      auto name = url_decode(pair.substr(0, eq));
      auto value = eq == std::string_view::npos ? std::optional<std::string>("") : url_decode(pair.substr(eq + 1));
      if (!name || !value) throw auth_error(400, "invalid_encoding", "The form is not UTF-8 text");
      out.emplace_back(std::move(*name), std::move(*value));
    }
    // Without a further "&" the last pair is done; going on would add npos + 1, which is 0, and
    // the loop would never end.
    if (amp == std::string_view::npos) break;
    body.remove_prefix(amp + 1);
  }
  return out;
}

// The first of several equal names wins. A missing field looks the same as an empty one, so
// callers refuse the empty string where they need a value.
std::string form_value(const std::vector<std::pair<std::string, std::string>>& form, const std::string& name) {
  for (const auto& [k, v] : form)
    if (k == name) return v;
  return {};
}

// An e-mail address as a test provider may hand it out: one "@", no white space or controls.
bool plausible_email(const std::string& email) {
  if (email.empty() || email.size() > 254) return false;
  size_t at = email.find('@');
  // Refuses "@b", "a@" and "a@b@c". No dot is asked for in the domain, so "a@b" passes.
  if (at == std::string::npos || at == 0 || at + 1 >= email.size() || email.find('@', at + 1) != std::string::npos)
    return false;
  return std::all_of(email.begin(), email.end(), [](unsigned char c) { return c > 0x20 && c < 0x7f; });
}

Response page(int status, const std::string& html) {
  Response r;
  r.status = status;
  r.body = html;
  r.set_header("Content-Type", "text/html; charset=utf-8");
  r.set_header("Cache-Control", "no-store");
  r.set_header("Referrer-Policy", "no-referrer");
  r.set_header("X-Frame-Options", "DENY");
  // The page carries its own style block, hence 'unsafe-inline' for styles; scripts and other
  // loads fall under 'none'. The form can still post, because form-action does not fall back to
  // default-src.
  r.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'");
  return r;
}

Response redirect(const std::string& location) {
  Response r;
  // After a form post browsers follow a 302 with a GET, so the form's fields are not sent on to
  // the return address.
  r.status = 302;
  r.set_header("Location", location);
  r.set_header("Cache-Control", "no-store");
  r.set_header("Referrer-Policy", "no-referrer");
  return r;
}

// Keeps a query the address already has: "/cb?next=1" becomes "/cb?next=1&code=...". Appending at
// the end works because parse_return_address has refused addresses with a fragment.
std::string with_query(const std::string& address, const std::string& pairs) {
  return address + (address.find('?') == std::string::npos ? "?" : "&") + pairs;
}

}  // namespace

std::optional<ReturnAddress> parse_return_address(std::string_view url) {
  if (url.empty() || url.size() > 2048) return std::nullopt;
  if (!std::all_of(url.begin(), url.end(), [](unsigned char c) { return c > 0x20 && c < 0x7f; })) return std::nullopt;
  // Browsers read a backslash in an http address as a slash, so they could see another host or
  // path than the one split off here.
  if (url.find('#') != std::string_view::npos || url.find('\\') != std::string_view::npos) return std::nullopt;
  std::string scheme;
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  scheme = lower(std::string(url.substr(0, sep)));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view rest = url.substr(sep + 3);
  size_t end = rest.find_first_of("/?");
  std::string authority = lower(std::string(rest.substr(0, end)));
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (authority.empty() || authority.find('@') != std::string::npos) return std::nullopt;
  std::string host = authority;
  std::string port;
  size_t colon = authority.rfind(':');
  // The last colon starts a port only if no "]" follows it. In "[::1]" it belongs to the address,
  // in "[::1]:8080" it splits off 8080.
  if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    // The length and digit checks come before std::stoul, which therefore can neither throw nor
    // overflow.
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit) || std::stoul(port) > 65535)
      return std::nullopt;
  }
  bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
  if (host.empty() || (!bracketed && !std::all_of(host.begin(), host.end(), [](unsigned char c) {
                         return std::isalnum(c) || c == '.' || c == '-';
                       })))
    return std::nullopt;
  if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443")) port.clear();
  std::string path(tail.substr(0, tail.find('?')));
  if (path.empty()) path = "/";
  return ReturnAddress{scheme + "://" + host + (port.empty() ? "" : ":" + port), path};
}

// Origin and path must both match exactly, with no prefixes, so "/auth/desktop/" is refused where
// "/auth/desktop" is allowed. Configured addresses pass through the same parser and so get the
// same normal form; one that does not parse matches nothing. The query takes no part.
bool allowed_return(const ServiceConfig& config, const ReturnAddress& address) {
  if (auto app = parse_return_address(config.app_origin); app && app->origin == address.origin) {
    for (const char* path : {"/", "/auth/desktop", "/auth/callback", "/auth/connect"})
      if (address.path == path) return true;
  }
  for (const auto& extra : config.redirect_allow) {
    auto allowed = parse_return_address(extra);
    if (allowed && allowed->origin == address.origin && allowed->path == address.path) return true;
  }
  return false;
}

bool valid_code_challenge(std::string_view c) {
  return c.size() >= 43 && c.size() <= 128 && std::all_of(c.begin(), c.end(), is_base64url_char);
}

bool valid_code_verifier(std::string_view v) {
  return v.size() >= 43 && v.size() <= 128 &&
         std::all_of(v.begin(), v.end(), [](char c) { return is_base64url_char(c) || c == '.' || c == '~'; });
}

std::string s256_challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  // The digest is raw bytes that may contain zeros, so its length is given explicitly instead of
  // being found by a terminator.
  return base64url_encode(std::string_view(reinterpret_cast<char*>(digest), sizeof digest));
}

std::string html_escape(std::string_view text) {
  std::string out;
  // Each character of the input is replaced once, so the "&" of an entity just written is not
  // escaped again. Both quote kinds are covered, which lets the result stand inside a quoted
  // attribute.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

OAuth::OAuth(Database& db, Clock& clock, ServiceConfig& config, Auth& auth)
    : db_(db), clock_(clock), config_(config), auth_(auth) {
  // The grant captures this, so the OAuth object must stay alive and in place for as long as auth
  // may call it.
  auth_.add_grant("pkce", [this](const Request&, const json& body) { return pkce_grant(body); });
}

// code_hash and user_id stay NULL until the page is answered with "allow". UNIQUE does not get in
// the way of many open flows, since both databases let NULLs repeat. created_at is in the clock's
// microseconds.
void OAuth::create_schema() {
  // One row per authorize page: answered once, then its code (stored hashed) is exchanged once.
  db_.exec(
      "CREATE TABLE IF NOT EXISTS oauth_flows (id TEXT PRIMARY KEY, provider TEXT NOT NULL, redirect_to TEXT NOT "
      "NULL, code_challenge TEXT NOT NULL, created_at BIGINT NOT NULL, answered BIGINT NOT NULL DEFAULT 0, "
      "code_hash TEXT UNIQUE, user_id TEXT, code_used BIGINT NOT NULL DEFAULT 0)");
}

// Open pages and codes not yet exchanged stop working, as their rows are gone.
void OAuth::clear_all() { db_.exec("DELETE FROM oauth_flows"); }

Response OAuth::handle_provider(const Request& req, const std::string& sub) {
  if (sub == "/authorize" && req.method == "GET") return authorize(req);
  if (sub == "/authorize/fake" && req.method == "POST") return decide(req);
  throw auth_error(405, "method_not_allowed", "Method not allowed");
}

// Checks everything before it writes, so a refused request leaves no row. Errors are thrown, not
// sent to redirect_to, which has not passed its check until the end. The challenge is stored here
// and compared only when the code is exchanged.
Response OAuth::authorize(const Request& req) {
  const Provider* provider = find_provider(req.query_value("provider"));
  if (!provider) throw auth_error(400, "validation_failed", "Unsupported provider: provider is not enabled");
  if (lower(req.query_value("code_challenge_method")) != "s256")
    throw auth_error(400, "validation_failed", "Code challenge method must be s256");
  std::string challenge = req.query_value("code_challenge");
  if (!valid_code_challenge(challenge))
    throw auth_error(400, "validation_failed", "Code challenge must be 43 to 128 base64url characters");
  std::string redirect_to = req.query_value("redirect_to");
  auto address = parse_return_address(redirect_to);
  if (!address || !allowed_return(config_, *address))
    throw auth_error(400, "validation_failed", "redirect_to is not an allowed return address");

  std::string flow = random_token(18);
  // redirect_to is stored as it was given, not in its parsed form, so its query survives until
  // decide redirects there.
  db_.run("INSERT INTO oauth_flows (id, provider, redirect_to, code_challenge, created_at) VALUES (?, ?, ?, ?, ?)",
          {flow, std::string(provider->id), redirect_to, challenge, clock_.now()});
  std::string name = html_escape(provider->name);
  std::string email = html_escape(std::string("tester@") + provider->id + ".test");
  // The hidden flow field is what ties the posted answer to the row inserted above. The two
  // buttons share the name "decision", and the one pressed supplies its value.
  return page(200,
              "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
              "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
              "<title>" + name + " (test sign-in)</title>"
              "<style>body{font:16px system-ui,sans-serif;max-width:28rem;margin:4rem auto;padding:0 1rem}"
              "input{font:inherit;width:100%;box-sizing:border-box;padding:.4rem}"
              "button{font:inherit;margin:1rem .5rem 0 0;padding:.4rem 1.2rem}</style></head><body>"
              "<h1>" + name + "</h1>"
              "<p>Test provider of this sync service: sign in as any address.</p>"
              "<form method=\"post\" action=\"/auth/v1/authorize/fake\">"
              "<input type=\"hidden\" name=\"flow\" value=\"" + html_escape(flow) + "\">"
              "<label for=\"email\">E-mail</label>"
              "<input id=\"email\" name=\"email\" type=\"email\" value=\"" + email + "\" required>"
              "<button type=\"submit\" name=\"decision\" value=\"allow\">Allow</button>"
              "<button type=\"submit\" name=\"decision\" value=\"deny\">Deny</button>"
              "</form></body></html>");
}

// Finds the user of this provider and address, or creates one. decide calls it inside its
// transaction, so a new user and identity are committed together with the code that refers to
// them.
std::string OAuth::identity_user_id(const std::string& provider, const std::string& email) {
  // Two processes signing one address in at once make one login of it.
  db_.lock_key("email " + lower(email));
  if (auto uid = identity_user(db_, provider, email)) return *uid;
  int64_t now = clock_.now();
  // A login of another provider with the same address is another login: an address a provider
  // vouches for is no proof of holding the other provider's login, and merging them would hand
  // one login's key and custodial phrase to whoever controls the address elsewhere. Logins
  // become one account only by linking the same account key. The address stays the first
  // login's in the users table (it is unique there); the others show their identity's.
  UserRecord user;
  user.id = new_uuid();
  // With the address already taken the new user is saved without one, and only the identity row
  // below carries it.
  if (!auth_.find_user_by_email(email)) user.email = email;
  user.is_anonymous = false;
  user.app_metadata = {{"provider", provider}, {"providers", json::array({provider})}};
  user.created_at = now;
  user.updated_at = now;
  auth_.save_user(user);
  add_identity(db_, user.id, provider, email, now);
  return user.id;
}

// Field checks run before the transaction opens. A denial may carry an implausible address, since
// none is used then, but the phrase-account check applies to both decisions.
Response OAuth::decide(const Request& req) {
  auto form = parse_form(req.body);
  std::string flow = form_value(form, "flow");
  std::string decision = form_value(form, "decision");
  std::string email = lower(form_value(form, "email"));
  if (decision != "allow" && decision != "deny") throw auth_error(400, "validation_failed", "Unknown decision");
  if (decision == "allow" && !plausible_email(email)) throw auth_error(400, "validation_failed", "Invalid e-mail address");
  // Phrase accounts' sign-in addresses are not identities anyone may claim.
  if (lower(email).ends_with("@" + lower(config_.auth_email_domain)))
    throw auth_error(400, "validation_failed", "This address belongs to a phrase account");

  Transaction tx(db_);
  // The lock comes before the read, so two answers to one page cannot both see answered as 0. The
  // later one finds 1 and is refused.
  db_.lock_key("oauth flow " + flow);
  auto rows = db_.query("SELECT provider, redirect_to, created_at, answered FROM oauth_flows WHERE id = ?", {flow});
  if (rows.empty() || std::get<int64_t>(rows[0][3]) != 0)
    throw auth_error(400, "validation_failed", "This sign-in is no longer open");
  std::string provider = std::get<std::string>(rows[0][0]);
  std::string redirect_to = std::get<std::string>(rows[0][1]);
  // The clock counts microseconds: 600 * 1000000 is ten minutes. An answer at exactly that age
  // still passes.
  if (clock_.now() - std::get<int64_t>(rows[0][2]) > kOAuthFlowSeconds * 1000000)
    throw auth_error(400, "flow_state_expired", "invalid flow state, flow state has expired");
  if (decision == "deny") {
    // A denial closes the flow without a code or a user, so the same page cannot be allowed
    // afterwards.
    db_.run("UPDATE oauth_flows SET answered = 1 WHERE id = ?", {flow});
    tx.commit();
    return redirect(with_query(redirect_to, "error=access_denied&error_description=" +
                                                url_encode("The user denied the sign-in")));
  }
  std::string code = random_token(24);
  std::string user_id = identity_user_id(provider, email);
  // Only the hash is stored; the code itself leaves in the redirect and cannot be read back from
  // the table.
  db_.run("UPDATE oauth_flows SET answered = 1, code_hash = ?, user_id = ? WHERE id = ?",
          {sha256_hex(code), user_id, flow});
  // The commit precedes the redirect, so the row is there when the client comes back with its
  // code.
  tx.commit();
  return redirect(with_query(redirect_to, "code=" + url_encode(code)));
}

// Runs all its checks before the update, so an attempt with a wrong verifier does not use the code
// up. With consume false it takes no lock and writes nothing, and the same code can be checked
// again.
std::string OAuth::code_login(const std::string& code, const std::string& verifier, bool consume) {
  if (code.empty() || code.size() > 8192) throw auth_error(400, "validation_failed", "invalid request: auth_code is required");
  if (!valid_code_verifier(verifier))
    throw auth_error(400, "bad_code_verifier", "code challenge does not match previously saved code verifier");
  std::string code_hash = sha256_hex(code);
  if (consume) db_.lock_key("oauth code " + code_hash);
  auto rows = db_.query("SELECT code_challenge, created_at, user_id, code_used FROM oauth_flows WHERE code_hash = ?",
                        {code_hash});
  if (rows.empty() || std::get<int64_t>(rows[0][3]) != 0 || is_null(rows[0][2]))
    throw auth_error(404, "flow_state_not_found", "invalid flow state, no valid flow state found");
  // The age counts from the opening of the page, not from the code's issue: a page allowed after
  // 590 seconds leaves 10 seconds for the exchange.
  if (clock_.now() - std::get<int64_t>(rows[0][1]) > kOAuthFlowSeconds * 1000000)
    throw auth_error(400, "flow_state_expired", "invalid flow state, flow state has expired");
  // Hashing the verifier must give the challenge stored by authorize, which ties the exchange to
  // the client that began the flow.
  if (!constant_time_equal(s256_challenge(verifier), std::get<std::string>(rows[0][0])))
    throw auth_error(400, "bad_code_verifier", "code challenge does not match previously saved code verifier");
  // Single use: the row is claimed by exactly one exchange.
  if (consume && db_.run("UPDATE oauth_flows SET code_used = 1 WHERE code_hash = ? AND code_used = 0", {code_hash}) != 1)
    throw auth_error(404, "flow_state_not_found", "invalid flow state, no valid flow state found");
  return std::get<std::string>(rows[0][2]);
}

// A missing or non-string field becomes an empty string, which code_login refuses with a 400.
// Spending the code and signing in share one transaction: a throw on the way skips the commit that
// would make the code used.
Response OAuth::pkce_grant(const json& body) {
  std::string code = body.contains("auth_code") && body["auth_code"].is_string() ? body["auth_code"].get<std::string>() : "";
  std::string verifier =
      body.contains("code_verifier") && body["code_verifier"].is_string() ? body["code_verifier"].get<std::string>() : "";
  Transaction tx(db_);
  const std::string user_id = code_login(code, verifier, true);
  // The sign-in writes the login's whole row back: read under its lock, so a link of it on
  // another process is not written over.
  db_.lock_key(user_lock(user_id));
  auto user = auth_.load_user(user_id);
  if (!user) throw auth_error(404, "flow_state_not_found", "invalid flow state, no valid flow state found");
  json session = auth_.sign_in(*user, "oauth");
  tx.commit();
  return json_response(200, session);
}

}  // namespace mlsync
