// Edge functions under /functions/v1/<name>: JSON in, JSON out, errors as {error: code}.
#pragma once

#include "auth.h"
#include "config.h"
#include "database.h"
#include "http_types.h"

#include <functional>
#include <map>
#include <string>

namespace mlsync {

struct FunctionCall {
  const Request& request;
  const TokenCheck& token;
  nlohmann::json body;
};

ApiError function_error(int status, const std::string& code);

class Functions {
 public:
  using Handler = std::function<Response(FunctionCall&)>;

  Functions(Database& db, Auth& auth, ServiceConfig& config);
  // key_only: also callable with the public client key as bearer (before any session exists).
  // rebinds: callable by a session of a revoked device, which it binds to a device anew.
  void add(const std::string& name, Handler handler, bool key_only = false, bool rebinds = false) {
    handlers_[name] = Entry{std::move(handler), key_only, rebinds};
  }
  Response handle(const Request& req, const std::string& name);
  // What handle() refuses before reading the body (throws ApiError); the caller's token.
  TokenCheck admit(const Request& req, const std::string& name);
  // Runs before link-pubkey links a key; throws ApiError to refuse it.
  void set_link_check(std::function<void(const Request& req, const nlohmann::json& body)> check) {
    link_check_ = std::move(check);
  }
  // Runs once the body is read, before the handler; throws ApiError to refuse the call.
  void set_call_gate(std::function<void(const FunctionCall& call, const std::string& name)> gate) { gate_ = std::move(gate); }
  // True refuses every call of the caller's session but a rebinding one (a revoked device's).
  void set_session_refusal(std::function<bool(const Caller& caller)> refusal) { session_refusal_ = std::move(refusal); }

 private:
  Response link_pubkey(FunctionCall& call);
  bool oauth_login(const std::string& uid);
  // Links the key (and, with a password hash, makes the key's password account).
  Response link(const std::string& uid, const std::string& pubkey, const std::string& pw_hash);

  Database& db_;
  Auth& auth_;
  ServiceConfig& config_;
  struct Entry {
    Handler handler;
    bool key_only = false;
    bool rebinds = false;
  };
  std::map<std::string, Entry> handlers_;
  std::function<void(const Request& req, const nlohmann::json& body)> link_check_;
  std::function<bool(const Caller& caller)> session_refusal_;
  std::function<void(const FunctionCall& call, const std::string& name)> gate_;
};

// True when signature_hex is a valid Ed25519 signature by pubkey_hex over message.
bool verify_signature(const std::string& pubkey_hex, const std::string& signature_hex, const std::string& message);

}  // namespace mlsync
