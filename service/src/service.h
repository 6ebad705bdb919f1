// The whole service behind one entry point: routing, CORS, error forms and request logs.
#pragma once

#include "auth.h"
#include "config.h"
#include "custody.h"
#include "database.h"
#include "functions.h"
#include "http_types.h"
#include "oauth.h"
#include "rest_engine.h"
#include "rpc.h"
#include "storage.h"
#include "test_hooks.h"
#include "time_util.h"

#include <memory>
#include <string>

namespace mlsync {

class Service {
 public:
  Service(ServiceConfig config, const std::string& db_path);

  // Answers one request; never throws.
  Response handle(const Request& req);

  void reset_data();
  void close();
  Clock& clock() { return clock_; }
  FaultTable& faults() { return faults_; }
  ServiceConfig& config() { return config_; }
  Procedures& procedures() { return procedures_; }
  Database& database() { return db_; }
  Auth& auth() { return auth_; }

 private:
  Response route(const Request& req);
  Caller rest_caller(const Request& req);

  ServiceConfig config_;
  Clock clock_;
  Database db_;
  RestEngine rest_;
  Auth auth_;
  Functions functions_;
  OAuth oauth_;
  Custody custody_;
  Procedures procedures_;
  Storage storage_;
  FaultTable faults_;
};

void add_cors_headers(const Request& req, Response& res);

}  // namespace mlsync
