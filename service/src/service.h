// The whole service behind one entry point: routing, CORS, error forms and request logs.
#pragma once

#include "account_logins.h"
#include "auth.h"
#include "factors.h"
#include "config.h"
#include "bot_challenge.h"
#include "custody.h"
#include "devices.h"
#include "database.h"
#include "functions.h"
#include "http_types.h"
#include "oauth.h"
#include "quotas.h"
#include "rate_limit.h"
#include "rest_engine.h"
#include "rpc.h"
#include "storage.h"
#include "test_hooks.h"
#include "time_util.h"

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <string>

namespace mlsync {

class Service {
 public:
  Service(ServiceConfig config, std::unique_ptr<Database> db);

  // Answers one request; never throws. An answer with `offload` set is not final: once its work
  // has run, finish() makes the answer. Called from several threads at once, each with its own
  // connection (see ThreadConnections); a test hook runs alone.
  Response handle(const Request& req);
  Response finish(const Request& req, const std::function<Response()>& make);
  // Refuses a request the server could not take (too large, malformed, unreadable address) in the
  // error form of the route its path names; req holds what is known of it.
  Response refuse(const Request& req, int status, const std::string& code, const std::string& message);
  // The largest body the route of this request line takes.
  size_t body_limit(std::string_view method, std::string_view target) const;
  // What the route refuses from the request line and headers alone (the key, the token, the
  // table or function, an upload's name), answered before the body is read; nullopt when the body
  // may be read.
  std::optional<Response> admit(const Request& head);

  void reset_data();
  void close();
  Clock& clock() { return clock_; }
  FaultTable& faults() { return faults_; }
  ServiceConfig& config() { return config_; }
  Procedures& procedures() { return procedures_; }
  Database& database() { return *db_; }
  // Answers that may have seen a commit wait until it is durable; null when commits are durable
  // as they return.
  GroupCommit* group_commit() { return db_->group_commit(); }
  Auth& auth() { return auth_; }
  RateLimiter& limiter() { return limiter_; }

 private:
  Response route(const Request& req);
  // Without `with_session` a user's session is left to the table write to read.
  Caller rest_caller(const Request& req, bool with_session = true);
  Caller storage_caller(const Request& req);
  Response answer(const Request& req, const std::function<Response()>& make);
  Response complete(const Request& req, Response res);

  ServiceConfig config_;
  Clock clock_;
  std::unique_ptr<Database> db_;
  RateLimiter limiter_;
  RestEngine rest_;
  Auth auth_;
  Functions functions_;
  OAuth oauth_;
  Custody custody_;
  Procedures procedures_;
  Devices devices_;
  Quotas quotas_;
  BotChallenge bot_challenge_;
  Storage storage_;
  Factors factors_;
  AccountLogins account_logins_;
  FaultTable faults_;
  // Requests hold it shared; a test hook, which changes the settings and the clock under them,
  // holds it alone.
  std::shared_mutex hooks_;
  // When (on the service's clock) a request next looks for objects queued past their hold; the
  // request that moves it does the work.
  std::atomic<int64_t> next_held_blob_sweep_{0};
  void sweep_held_blobs();
};

void add_cors_headers(const Request& req, Response& res);
// An error in the form of the route `path` lies under: tables, auth, storage or functions.
Response route_error(std::string_view path, int status, const std::string& code, const std::string& message);

}  // namespace mlsync
