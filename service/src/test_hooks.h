// Test hooks under /__test__/: only present when the server runs with --test-hooks on loopback.
#pragma once

#include "http_types.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mlsync {

struct Fault {
  std::string path_prefix;  // e.g. "/rest/v1/notes"
  std::string method;       // empty: any
  int status = 0;           // answer with this status
  bool drop = false;        // close the connection without an answer
  int delay_ms = 0;         // answer (normally) after this delay
  int remaining = -1;       // -1: until cleared
  int every = 1;            // only every Nth matching request fails
  bool after = false;       // the request runs (and commits) first; then the drop or the status
  int seen = 0;             // matching requests so far
};

// Taken from by every request thread.
class FaultTable {
 public:
  void add(Fault f) {
    std::lock_guard lock(mutex_);
    faults_.push_back(std::move(f));
  }
  void clear() {
    std::lock_guard lock(mutex_);
    faults_.clear();
  }
  // The first matching fault, used up once.
  std::optional<Fault> take(const std::string& method, const std::string& path);

 private:
  std::mutex mutex_;
  std::vector<Fault> faults_;
};

class Service;

// Answers a /__test__/ path; the service hands over what the hooks may touch.
Response handle_test_hook(Service& service, const Request& req, const std::string& sub_path);

}  // namespace mlsync
