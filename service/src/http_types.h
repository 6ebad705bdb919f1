// Plain request and response records passed between the server and the handlers.
#pragma once

#include "json_text.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mlsync {

struct Request {
  std::string method;  // upper case
  std::string path;    // decoded path without the query
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  std::map<std::string, std::string> headers;              // lower-case names
  std::string body;
  std::string peer;  // the caller's address: IPv4, or the /64 network of an IPv6 address
  std::chrono::steady_clock::time_point received = std::chrono::steady_clock::now();

  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  std::string query_value(const std::string& name) const {
    for (const auto& [k, v] : query)
      if (k == name) return v;
    return {};
  }
  bool has_query(const std::string& name) const {
    for (const auto& [k, v] : query)
      if (k == name) return true;
    return false;
  }
};

struct Response;

// Work too slow for the I/O thread (password hashing): `work` runs on a worker and must not touch
// the database or the service's state; `finish` then runs on the I/O thread and makes the answer.
// The request stays alive until `finish` has run.
struct Offload {
  std::function<void()> work;
  std::function<Response()> finish;
  int delay_ms = 0;  // fault injection: answer late, whatever the answer turns out to be
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<uint64_t> content_length;  // of a HEAD answer that never read the bytes
  std::shared_ptr<Offload> offload;        // set instead of an answer
  bool drop_connection = false;  // fault injection: close without answering
  int delay_ms = 0;              // fault injection: answer late

  void set_header(const std::string& name, const std::string& value) { headers.emplace_back(name, value); }
};

inline Response offloaded(std::function<void()> work, std::function<Response()> finish) {
  Response r;
  r.offload = std::make_shared<Offload>(Offload{std::move(work), std::move(finish)});
  return r;
}

inline Response json_response(int status, const nlohmann::json& body) {
  Response r;
  r.status = status;
  r.body = dump_json(body);
  r.set_header("Content-Type", "application/json; charset=utf-8");
  return r;
}

inline Response empty_response(int status) {
  Response r;
  r.status = status;
  return r;
}

// An answer that stops a handler early; converted to a response at the route boundary.
struct ApiError : std::exception {
  int status;
  nlohmann::json body;
  std::vector<std::pair<std::string, std::string>> headers;
  ApiError(int s, nlohmann::json b) : status(s), body(std::move(b)) {}
  const char* what() const noexcept override { return "api error"; }
  Response to_response() const {
    Response r = json_response(status, body);
    for (const auto& h : headers) r.headers.push_back(h);
    return r;
  }
};

// The table/procedure error form {code, message, details, hint}.
inline ApiError pg_error(int status, const std::string& code, const std::string& message,
                         const nlohmann::json& details = nullptr, const nlohmann::json& hint = nullptr) {
  return ApiError(status, {{"code", code}, {"message", message}, {"details", details}, {"hint", hint}});
}

}  // namespace mlsync
