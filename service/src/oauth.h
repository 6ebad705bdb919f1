// OAuth sign-in with PKCE: the stand-in provider that development and test runs use
// (--fake-oauth), and the code grant that turns its code into a session.
#pragma once

#include "auth.h"
#include "config.h"
#include "database.h"
#include "http_types.h"
#include "time_util.h"

#include <optional>
#include <string>
#include <string_view>

namespace mlsync {

// A flow and its code are good for this long after the authorize page opened.
constexpr int64_t kOAuthFlowSeconds = 600;

// The origin ("scheme://host[:port]", default port dropped) and path of an http(s) address.
struct ReturnAddress {
  std::string origin;
  std::string path;
};

// Nullopt for anything but a plain http(s) address: user info, a fragment, white space or
// control characters, or a malformed host or port.
std::optional<ReturnAddress> parse_return_address(std::string_view url);

// The application's own pages ("/", "/auth/desktop", "/auth/callback", "/auth/connect" on its
// web origin) and the configured extra addresses.
bool allowed_return(const ServiceConfig& config, const ReturnAddress& address);

// 43 to 128 characters of base64url (a SHA-256 challenge carries 43).
bool valid_code_challenge(std::string_view challenge);
// RFC 7636 verifier: 43 to 128 unreserved characters.
bool valid_code_verifier(std::string_view verifier);
// base64url(SHA-256(verifier)) without padding.
std::string s256_challenge(std::string_view verifier);

std::string html_escape(std::string_view text);

class OAuth {
 public:
  // Registers the "pkce" grant with auth.
  OAuth(Database& db, Clock& clock, ServiceConfig& config, Auth& auth);

  void create_schema();
  void clear_all();

  // GET /auth/v1/authorize and POST /auth/v1/authorize/fake: the stand-in provider. These
  // take no apikey, since the system browser opens them.
  Response handle_provider(const Request& req, const std::string& sub_path);

  // The login a PKCE code was given for, if the code and its verifier hold and it is unused and
  // fresh (throws the auth error that says why not). `consume` uses it up, inside the caller's
  // transaction when there is one.
  std::string code_login(const std::string& code, const std::string& verifier, bool consume);

 private:
  Response authorize(const Request& req);
  Response decide(const Request& req);
  Response pkce_grant(const nlohmann::json& body);
  std::string identity_user_id(const std::string& provider, const std::string& email);

  Database& db_;
  Clock& clock_;
  ServiceConfig& config_;
  Auth& auth_;
};

}  // namespace mlsync
