// Remote procedures under /rest/v1/rpc/<name>: named JSON arguments in, a JSON value out.
#pragma once

#include "http_types.h"
#include "rest_engine.h"

#include <functional>
#include <map>
#include <string>

namespace mlsync {

class Procedures {
 public:
  using Handler = std::function<nlohmann::json(const Caller& caller, const nlohmann::json& args)>;

  // anon_allowed: callable with the public client key alone.
  void add(const std::string& name, bool anon_allowed, Handler handler) {
    procs_[name] = Entry{anon_allowed, std::move(handler)};
  }
  Response handle(const Request& req, const std::string& name, const Caller& caller);
  // What handle() refuses before reading the arguments (throws ApiError).
  void admit(const Request& req, const std::string& name, const Caller& caller) const;

 private:
  struct Entry {
    bool anon_allowed = false;
    Handler handler;
  };
  std::map<std::string, Entry> procs_;
};

}  // namespace mlsync
