#include "account_logins.h"

#include "oauth.h"

#include <algorithm>
#include <cctype>

namespace mlsync {

using nlohmann::json;

namespace {

std::string text_member(const json& body, const char* name) {
  return body.contains(name) && body[name].is_string() ? body[name].get<std::string>() : "";
}

Response account_logins(FunctionCall& call) {
  const json& body = call.body;
  if (text_member(body, "action") != "oauth") throw function_error(400, "account_setup_unavailable");
  std::string code = text_member(body, "code");
  std::string verifier = text_member(body, "codeVerifier");
  bool code_ok = !code.empty() && code.size() <= 8192 &&
                 std::none_of(code.begin(), code.end(), [](unsigned char c) { return std::isspace(c) || c < 0x20; });
  if (!code_ok || !valid_code_verifier(verifier)) throw function_error(400, "invalid_request");
  return json_response(200, {{"managed", false}});
}

}  // namespace

void add_account_logins(Functions& functions) { functions.add("account-logins", account_logins, true); }

}  // namespace mlsync
