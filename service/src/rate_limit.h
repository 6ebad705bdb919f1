// Request allowances per caller address or account: a bucket of `count` requests that refills
// evenly over `seconds`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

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

class RateLimiter {
 public:
  // Takes one request from key's bucket; when it is empty, nothing is taken and the answer is
  // the seconds until the next request is allowed.
  std::optional<int64_t> take(const std::string& key, const RateLimit& limit, int64_t now_micros);
  void clear() { buckets_.clear(); }

 private:
  struct Bucket {
    double tokens;
    int64_t at;  // micros of the last refill
    RateLimit limit;
  };
  void drop_full_buckets(int64_t now_micros);

  std::unordered_map<std::string, Bucket> buckets_;
  size_t takes_since_sweep_ = 0;
};

}  // namespace mlsync
