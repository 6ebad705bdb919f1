#include "service.h"

#include "codec.h"
#include "desktop_return.h"
#include "tables.h"

#include <chrono>
#include <cstdio>
#include <iostream>

namespace mlsync {

using nlohmann::json;

namespace {

// Bodies each route takes. A note is at most 1 MiB of Base64, so table writes get room for that
// and a batch; sign-in bodies are small; uploads get the object limit and a form's framing.
constexpr size_t kTableBodyMax = 4 * 1024 * 1024;
constexpr size_t kFunctionBodyMax = 1024 * 1024;
constexpr size_t kStorageBodyMax = 1024 * 1024;
constexpr size_t kSmallBodyMax = 64 * 1024;
constexpr size_t kUploadFramingMax = 64 * 1024;

// What a token that acts for no user is told on the table routes.
[[noreturn]] void refuse_token(TokenState state) {
  switch (state) {
    case TokenState::Expired:
      throw pg_error(401, "PGRST303", "JWT expired");
    case TokenState::SessionGone:
      throw pg_error(401, "PGRST301", "invalid JWT: the session of this token has ended");
    default:
      throw pg_error(401, "PGRST301", "invalid JWT: unable to verify its signature");
  }
}

}  // namespace

Response route_error(std::string_view path, int status, const std::string& code, const std::string& message) {
  if (path.starts_with("/rest/v1/")) return pg_error(status, code, message).to_response();
  if (path.starts_with("/auth/v1/")) return auth_error(status, code, message).to_response();
  if (path.starts_with("/storage/v1/"))
    return json_response(status, {{"statusCode", std::to_string(status)}, {"error", code}, {"message", message}});
  if (path.starts_with("/functions/v1/")) return json_response(status, {{"error", code}});
  return json_response(status, {{"code", code}, {"message", message}});
}

void add_cors_headers(const Request& req, Response& res) {
  std::string origin = req.header("origin");
  res.set_header("Access-Control-Allow-Origin", origin.empty() ? "*" : origin);
  res.set_header("Vary", "Origin");
  res.set_header("Access-Control-Allow-Headers",
                 "authorization, apikey, content-type, x-client-info, x-supabase-api-version, prefer, range, accept, "
                 "accept-profile, content-profile, x-upsert, cache-control");
  res.set_header("Access-Control-Allow-Methods", "GET, POST, PATCH, PUT, DELETE, HEAD, OPTIONS");
  res.set_header("Access-Control-Expose-Headers", "Content-Range, X-Supabase-Api-Version, Content-Type");
  res.set_header("Access-Control-Max-Age", "86400");
}

Service::Service(ServiceConfig config, std::unique_ptr<Database> db)
    : config_(std::move(config)),
      db_(std::move(db)),
      limiter_(*db_),
      rest_(*db_, clock_),
      auth_(*db_, clock_, config_, limiter_),
      functions_(*db_, auth_, config_),
      oauth_(*db_, clock_, config_, auth_),
      custody_(*db_, auth_, config_, functions_),
      devices_(*db_, clock_, config_, functions_, procedures_, rest_),
      quotas_(*db_, clock_, config_, procedures_, rest_),
      bot_challenge_(*db_, clock_, config_),
      storage_(*db_, clock_, config_),
      factors_(*db_, clock_, config_, auth_, procedures_),
      account_logins_(*db_, clock_, config_, auth_, factors_, oauth_, functions_, procedures_) {
  auth_.set_sign_in_check([this](const Request& req, const json& body) { bot_challenge_.check_auth(req, body); });
  functions_.set_link_check([this](const Request& req, const json& body) { bot_challenge_.check_link(req, body); });
  storage_.set_write_refusal([this](const Caller& caller) { return devices_.session_revoked(caller); });
  functions_.set_session_refusal([this](const Caller& caller) { return devices_.session_revoked(caller); });
  quotas_.set_charge_refusal([this](const Caller& caller) { return devices_.session_revoked(caller); });
  rest_.set_session_check([this](const Caller& caller) -> std::function<void()> {
    Later session = auth_.read_session(caller);
    return [this, session, caller] {
      if (TokenState state = auth_.session_state(caller, session.rows()); state != TokenState::User) refuse_token(state);
    };
  });
  storage_.set_upload_check(
      [this](const std::string& owner, int64_t size) { return quotas_.upload_refusal(owner, size); });
  add_account_tables(rest_, *db_);
  functions_.set_call_gate([this](const FunctionCall& call, const std::string& name) {
    // account-logins answers its own: its nonce and proof steps come before the second factor.
    if (name == "account-logins" || call.token.state != TokenState::User) return;
    const Caller& caller = call.token.caller;
    // Linking the key a session already holds changes nothing (a new device's sign-in does it
    // before it is asked for a code).
    if (name == "link-pubkey" && caller.pubkey && call.body.value("pubkey", "") == *caller.pubkey) return;
    if (auto refused = factors_.refusal(caller)) throw function_error(403, *refused);
    // What gives the phrase away or ends the account takes a code given just now.
    const bool weighty = name == "delete-account" || name == "store-custodial-phrase" || name == "delete-custodial-phrase";
    if (weighty && caller.pubkey && factors_.has_verified(*caller.pubkey) && !factors_.fresh_aal2(caller))
      throw function_error(403, "mfa_required");
  });
  // No account can arm the inactivity switch yet: every account's state is the unarmed one.
  procedures_.add("dms_check", false, [](const Caller& caller, const nlohmann::json&) {
    if (!caller.pubkey) throw pg_error(403, "42501", "permission denied for function dms_check");
    return nlohmann::json{{"months", nullptr}, {"wipe_gen", 0}, {"wiped_at", nullptr}, {"deletes_on", nullptr}};
  });
  {
    Transaction tx(*db_);
    // Processes starting at once on one database create the schema one after another.
    db_->lock_key("schema");
    limiter_.create_schema();
    rest_.create_schema();
    auth_.create_schema();
    storage_.create_schema();
    oauth_.create_schema();
    custody_.create_schema();
    devices_.create_schema();
    bot_challenge_.create_schema();
    factors_.create_schema();
    account_logins_.create_schema();
    tx.commit();
  }
  clock_.observe_stamp(rest_.max_stamp());
  next_held_blob_sweep_ = clock_.now() + kHeldBlobSweepMicros;
}

// A few accounts at a time: a process serving many finds the rest at its next rounds.
void Service::sweep_held_blobs() {
  int64_t now = clock_.now();
  int64_t next = next_held_blob_sweep_.load();
  if (now < next || !next_held_blob_sweep_.compare_exchange_strong(next, now + kHeldBlobSweepMicros)) return;
  try {
    quotas_.remove_held_blobs(100);
  } catch (const std::exception&) {
    // Tried again at the next round; the request that ran it is answered all the same.
    std::cerr << "[sync] removing held blobs failed\n";
  }
}

void Service::reset_data() {
  Transaction tx(*db_);
  rest_.clear_all();
  auth_.clear_all();
  storage_.clear_all();
  oauth_.clear_all();
  custody_.clear_all();
  devices_.clear_all();
  quotas_.clear_all();
  bot_challenge_.clear();
  factors_.clear_all();
  account_logins_.clear_all();
  tx.commit();
  faults_.clear();
  limiter_.clear();
  clock_.set_offset(0);
  next_held_blob_sweep_ = clock_.now() + kHeldBlobSweepMicros;
}

void Service::close() { db_->close(); }

Caller Service::rest_caller(const Request& req, bool with_session) {
  auth_.require_apikey(req);
  TokenCheck c = auth_.check_bearer(req, with_session);
  switch (c.state) {
    case TokenState::Missing:
    case TokenState::Anon:
      return Caller{};
    case TokenState::User:
      return c.caller;
    default:
      refuse_token(c.state);
  }
}

// The object store speaks its own error form.
Caller Service::storage_caller(const Request& req) {
  try {
    return rest_caller(req);
  } catch (const ApiError& e) {
    if (e.body.value("code", "") == "PGRST303")
      throw ApiError(401, {{"statusCode", "403"}, {"error", "Unauthorized"}, {"message", "jwt expired"}});
    throw ApiError(400, {{"statusCode", "404"}, {"error", "not_found"}, {"message", "Bucket not found"}});
  }
}

namespace {

// The table of a /rest/v1/<table> path.
std::string table_of(const std::string& path) {
  std::string table = path.substr(9);
  if (table.empty() || table.find('/') != std::string::npos)
    throw pg_error(404, "PGRST125", "Invalid path specified in request URL");
  return table;
}

}  // namespace

// What an aal1 session of a key with a second factor may still call: the calls that find out
// about the factor and keep the device's slot.
static bool open_before_second_factor(const std::string& procedure) {
  return procedure == "mfa_status" || procedure == "account_status" || procedure == "device_heartbeat";
}

Response Service::route(const Request& req) {
  const std::string& p = req.path;
  if (p.starts_with("/rest/v1/rpc/")) {
    const std::string name = p.substr(13);
    Caller caller = rest_caller(req);
    if (!open_before_second_factor(name))
      if (auto refused = factors_.refusal(caller)) throw pg_error(400, "P0001", *refused);
    return procedures_.handle(req, name, caller);
  }
  if (p.starts_with("/rest/v1/")) {
    std::string table = table_of(p);
    // A table write reads its session with its own first statements.
    const bool write = req.method == "POST" || req.method == "PATCH" || req.method == "DELETE";
    Caller caller = rest_caller(req, !write);
    if (auto refused = factors_.refusal(caller)) throw pg_error(400, "P0001", *refused);
    return rest_.handle(req, table, caller);
  }
  if (p == "/auth/v1/factors" || p.starts_with("/auth/v1/factors/")) {
    auth_.require_apikey(req);
    Response res = factors_.handle(req, p.substr(16));
    res.set_header("X-Supabase-Api-Version", "2024-01-01");
    return res;
  }
  // The stand-in provider's pages are opened by the system browser, without an apikey.
  if (config_.fake_oauth && (p == "/auth/v1/authorize" || p == "/auth/v1/authorize/fake"))
    return oauth_.handle_provider(req, p.substr(8));
  if (p.starts_with("/auth/v1/")) return auth_.handle(req, p.substr(8));
  if (p == "/auth/desktop" || p == "/auth/desktop.js") return desktop_return(req);
  if (p == "/auth/connect" || p == "/auth/connect.js") return connect_return(req);
  if (p.starts_with("/captcha/v1/")) return bot_challenge_.handle(req, p.substr(11));
  if (p.starts_with("/storage/v1/")) {
    Caller caller = storage_caller(req);
    if (auto refused = factors_.refusal(caller))
      throw ApiError(403, {{"statusCode", "403"}, {"error", *refused}, {"message", *refused}});
    return storage_.handle(req, p.substr(11), caller);
  }
  if (p.starts_with("/functions/v1/")) return functions_.handle(req, p.substr(14));
  if (config_.test_hooks && p.starts_with("/__test__/")) return handle_test_hook(*this, req, p.substr(9));
  throw ApiError(404, {{"message", "no route matched"}});
}

Response Service::handle(const Request& req) {
  if (req.method == "OPTIONS") return complete(req, empty_response(204));
  std::shared_lock shared(hooks_, std::defer_lock);
  std::unique_lock alone(hooks_, std::defer_lock);
  if (config_.test_hooks && req.path.starts_with("/__test__/")) alone.lock();
  else shared.lock();
  std::optional<Fault> fault;
  if (config_.test_hooks && !req.path.starts_with("/__test__/")) fault = faults_.take(req.method, req.path);
  const auto injected = [](const Fault& f) {
    Response r;
    if (f.drop) r.drop_connection = true;
    else r = json_response(f.status, {{"code", std::to_string(f.status)}, {"message", "injected fault"}});
    return r;
  };
  if (!alone.owns_lock()) sweep_held_blobs();
  Response res;
  if (fault && !fault->after && (fault->drop || fault->status)) {
    res = injected(*fault);
  } else {
    res = answer(req, [&] { return route(req); });
  }
  // "after": the request ran and committed; its answer is lost or replaced.
  const bool after = fault && fault->after && (fault->drop || fault->status);
  if (fault && res.offload) {
    // The delay is the server's to apply: a finish that refuses (a wrong password) throws, and
    // work that fails never reaches it.
    res.offload->delay_ms = fault->delay_ms;
    if (after) {
      res.offload->finish = [finish = std::move(res.offload->finish), lost = *fault, injected] {
        try {
          finish();
        } catch (...) {
          // Refused all the same: the injected answer stands in for the refusal.
        }
        return injected(lost);
      };
    }
  } else if (fault) {
    if (after) res = injected(*fault);
    res.delay_ms = fault->delay_ms;
  }
  return res.offload ? res : complete(req, std::move(res));
}

Response Service::finish(const Request& req, const std::function<Response()>& make) {
  std::shared_lock shared(hooks_);
  return complete(req, answer(req, make));
}

Response Service::refuse(const Request& req, int status, const std::string& code, const std::string& message) {
  return complete(req, route_error(req.path, status, code, message));
}

size_t Service::body_limit(std::string_view method, std::string_view target) const {
  if (target.starts_with("/rest/v1/")) return kTableBodyMax;
  if (target.starts_with("/functions/v1/")) return kFunctionBodyMax;
  if (target.starts_with("/storage/v1/object/") && (method == "POST" || method == "PUT") &&
      !target.starts_with("/storage/v1/object/list/"))
    return config_.max_object_bytes + kUploadFramingMax;
  if (target.starts_with("/storage/v1/")) return kStorageBodyMax;
  return kSmallBodyMax;
}

std::optional<Response> Service::admit(const Request& head) {
  std::shared_lock shared(hooks_);
  bool admitted = false;
  Response refusal = answer(head, [&] {
    const std::string& p = head.path;
    if (p.starts_with("/rest/v1/rpc/")) {
      procedures_.admit(head, p.substr(13), rest_caller(head));
    } else if (p.starts_with("/rest/v1/")) {
      std::string table = table_of(p);
      rest_.admit(table, rest_caller(head));
    } else if (p.starts_with("/auth/v1/")) {
      auth_.require_apikey(head);
    } else if (p.starts_with("/storage/v1/")) {
      storage_.admit(head, p.substr(11), storage_caller(head));
    } else if (p.starts_with("/functions/v1/")) {
      functions_.admit(head, p.substr(14));
    }
    admitted = true;
    return Response{};
  });
  if (admitted) return std::nullopt;
  return complete(head, std::move(refusal));
}

// supabase-js drops a live session when a refresh fails with a status it does not retry, so
// the sign-in routes answer their own failures 503 (retried), never 500.
static int internal_failure_status(const std::string& path) { return path.starts_with("/auth/v1/") ? 503 : 500; }

Response Service::answer(const Request& req, const std::function<Response()>& make) {
  try {
    return make();
  } catch (const ApiError& e) {
    return e.to_response();
  } catch (const nlohmann::json::exception&) {
    // A body member of the wrong JSON type.
    return route_error(req.path, 400, req.path.starts_with("/rest/v1/") ? "PGRST102" : "invalid_body",
                       "Invalid request body");
  } catch (const DbError& e) {
    // Text the database cannot hold (a NUL character, on PostgreSQL) is the caller's fault, on
    // every route: a clear refusal, not a failure of ours.
    if (e.state == "22P05") return route_error(req.path, 400, "22P05", "unsupported Unicode escape sequence");
    // A wait for another writer's lock that gave up: the caller may retry, on every route.
    if (e.kind == DbError::Kind::Busy) return route_error(req.path, 503, "40001", "could not serialize access, retry");
    std::cerr << ("[sync] storage error " + e.label() + " on " + printable(req.method) + " " + printable(req.path) + "\n");
    return route_error(req.path, internal_failure_status(req.path), "XX000", "internal storage error");
  } catch (const std::exception& e) {
    std::cerr << ("[sync] internal error on " + printable(req.method) + " " + printable(req.path) + "\n");
    return route_error(req.path, internal_failure_status(req.path), "XX000", "internal error");
  }
}

Response Service::complete(const Request& req, Response res) {
  add_cors_headers(req, res);
  // Only the method, path and status: bodies, queries and headers may hold secrets.
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - req.received).count();
  // One write a line: requests end on several threads at once.
  char ms[32];
  std::snprintf(ms, sizeof ms, " %d %gms\n", res.status, static_cast<double>(us) / 1000.0);
  std::cerr << ("[sync] " + printable(req.method.substr(0, 32)) + " " + printable(req.path.substr(0, 512)) + ms);
  return res;
}

}  // namespace mlsync
