#include "service.h"

#include "account_logins.h"
#include "desktop_return.h"
#include "tables.h"

#include <chrono>
#include <iostream>

namespace mlsync {

using nlohmann::json;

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

Service::Service(ServiceConfig config, const std::string& db_path)
    : config_(std::move(config)),
      db_(db_path),
      rest_(db_, clock_),
      auth_(db_, clock_, config_),
      functions_(db_, auth_, config_),
      oauth_(db_, clock_, config_, auth_),
      custody_(db_, auth_, config_, functions_),
      storage_(db_, clock_, config_) {
  add_account_tables(rest_);
  add_account_logins(functions_);
  {
    Transaction tx(db_);
    rest_.create_schema();
    auth_.create_schema();
    storage_.create_schema();
    oauth_.create_schema();
    custody_.create_schema();
    tx.commit();
  }
  clock_.observe_stamp(rest_.max_stamp());
}

void Service::reset_data() {
  Transaction tx(db_);
  rest_.clear_all();
  auth_.clear_all();
  storage_.clear_all();
  oauth_.clear_all();
  custody_.clear_all();
  tx.commit();
  faults_.clear();
  clock_.set_offset(0);
}

void Service::close() { db_.close(); }

Caller Service::rest_caller(const Request& req) {
  auth_.require_apikey(req);
  TokenCheck c = auth_.check_bearer(req);
  switch (c.state) {
    case TokenState::Missing:
    case TokenState::Anon:
      return Caller{};
    case TokenState::User:
      return c.caller;
    case TokenState::Expired:
      throw pg_error(401, "PGRST303", "JWT expired");
    case TokenState::SessionGone:
      throw pg_error(401, "PGRST301", "invalid JWT: the session of this token has ended");
    default:
      throw pg_error(401, "PGRST301", "invalid JWT: unable to verify its signature");
  }
}

Response Service::route(const Request& req) {
  const std::string& p = req.path;
  if (p.starts_with("/rest/v1/rpc/")) return procedures_.handle(req, p.substr(13), rest_caller(req));
  if (p.starts_with("/rest/v1/")) {
    std::string table = p.substr(9);
    if (table.empty() || table.find('/') != std::string::npos)
      throw pg_error(404, "PGRST125", "Invalid path specified in request URL");
    Caller caller = rest_caller(req);
    return rest_.handle(req, table, caller);
  }
  // The stand-in provider's pages are opened by the system browser, without an apikey.
  if (config_.fake_oauth && (p == "/auth/v1/authorize" || p == "/auth/v1/authorize/fake"))
    return oauth_.handle_provider(req, p.substr(8));
  if (p.starts_with("/auth/v1/")) return auth_.handle(req, p.substr(8));
  if (p == "/auth/desktop" || p == "/auth/desktop.js") return desktop_return(req);
  if (p.starts_with("/storage/v1/")) {
    Caller caller;
    try {
      caller = rest_caller(req);
    } catch (const ApiError& e) {
      // The object store speaks its own error form.
      if (e.body.value("code", "") == "PGRST303")
        throw ApiError(401, {{"statusCode", "403"}, {"error", "Unauthorized"}, {"message", "jwt expired"}});
      throw ApiError(400, {{"statusCode", "404"}, {"error", "not_found"}, {"message", "Bucket not found"}});
    }
    return storage_.handle(req, p.substr(11), caller);
  }
  if (p.starts_with("/functions/v1/")) return functions_.handle(req, p.substr(14));
  if (config_.test_hooks && p.starts_with("/__test__/")) return handle_test_hook(*this, req, p.substr(9));
  throw ApiError(404, {{"message", "no route matched"}});
}

Response Service::handle(const Request& req) {
  auto started = std::chrono::steady_clock::now();
  Response res;
  if (req.method == "OPTIONS") {
    res = empty_response(204);
  } else {
    std::optional<Fault> fault;
    if (config_.test_hooks && !req.path.starts_with("/__test__/")) fault = faults_.take(req.method, req.path);
    if (fault && fault->drop) {
      res.drop_connection = true;
    } else if (fault && fault->status) {
      res = json_response(fault->status, {{"code", std::to_string(fault->status)}, {"message", "injected fault"}});
    } else {
      try {
        res = route(req);
      } catch (const ApiError& e) {
        res = e.to_response();
      } catch (const nlohmann::json::exception&) {
        // A body member of the wrong JSON type.
        res = json_response(400, {{"code", "PGRST102"}, {"message", "Invalid request body"}, {"details", nullptr},
                                  {"hint", nullptr}, {"error", "invalid_body"}});
      } catch (const DbError& e) {
        std::cerr << "[sync] storage error " << e.code << " on " << req.method << " " << req.path << "\n";
        res = json_response(500, {{"code", "XX000"}, {"message", "internal storage error"}, {"details", nullptr},
                                  {"hint", nullptr}});
      } catch (const std::exception& e) {
        std::cerr << "[sync] internal error on " << req.method << " " << req.path << "\n";
        res = json_response(500, {{"code", "XX000"}, {"message", "internal error"}, {"details", nullptr},
                                  {"hint", nullptr}});
      }
    }
    if (fault) res.delay_ms = fault->delay_ms;
  }
  add_cors_headers(req, res);
  // Only the method, path and status: bodies, queries and headers may hold secrets.
  auto ms = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
  std::cerr << "[sync] " << req.method << " " << req.path << " " << res.status << " " << ms / 1000.0 << "ms\n";
  return res;
}

}  // namespace mlsync
