// Request allowances per caller address or account: a bucket of `count` requests that refills
// evenly over `seconds`.
#pragma once

#include "database.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace mlsync {

struct RateLimit {
  int64_t count = 0;
  int64_t seconds = 1;
};

struct RateLimits {
  RateLimit sign_up{30, 3600};   // anonymous sign-ups per address
  RateLimit password{30, 300};   // password sign-ins and links with a password, per address
  RateLimit account{10, 300};    // password sign-ins per account address
  RateLimit refresh{150, 300};   // token refreshes per address
};

// Sets one limit from "KIND=COUNT/SECONDS" (KIND: sign-up, password, account, refresh); false
// with error set when the text is not that.
bool set_rate_limit(RateLimits& limits, const std::string& text, std::string& error);
// The limit named by KIND, or nullptr.
RateLimit* rate_limit_named(RateLimits& limits, const std::string& kind);

// The buckets live in the database, so every service process on it counts against the same
// allowance.
class RateLimiter {
 public:
  explicit RateLimiter(Database& db) : db_(db) {}
  void create_schema();
  // Takes one request from key's bucket in a transaction of its own; when it is empty, nothing
  // is taken and the answer is the seconds until the next request is allowed.
  std::optional<int64_t> take(const std::string& key, const RateLimit& limit, int64_t now_micros);
  void clear();

 private:
  void drop_full_buckets(int64_t now_micros);

  Database& db_;
  std::atomic<size_t> takes_since_sweep_{0};
};

}  // namespace mlsync
