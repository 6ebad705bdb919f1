#include "rate_limit.h"

#include <algorithm>
#include <cmath>

namespace mlsync {

namespace {

constexpr size_t kSweepEvery = 4096;

std::optional<int64_t> positive_number(const std::string& text) {
  if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  int64_t v = std::stoll(text);
  if (v <= 0) return std::nullopt;
  return v;
}

double refilled(double tokens, int64_t since, int64_t now, const RateLimit& limit) {
  // A clock moved back (by the test hooks) refills nothing.
  double elapsed = static_cast<double>(std::max<int64_t>(0, now - since)) / 1e6;
  return std::min(static_cast<double>(limit.count), tokens + elapsed * static_cast<double>(limit.count) / static_cast<double>(limit.seconds));
}

}  // namespace

RateLimit* rate_limit_named(RateLimits& limits, const std::string& kind) {
  if (kind == "sign-up") return &limits.sign_up;
  if (kind == "password") return &limits.password;
  if (kind == "account") return &limits.account;
  if (kind == "refresh") return &limits.refresh;
  return nullptr;
}

bool set_rate_limit(RateLimits& limits, const std::string& text, std::string& error) {
  size_t eq = text.find('='), slash = text.find('/');
  RateLimit* limit = eq == std::string::npos ? nullptr : rate_limit_named(limits, text.substr(0, eq));
  auto count = slash == std::string::npos || slash < eq ? std::nullopt : positive_number(text.substr(eq + 1, slash - eq - 1));
  auto seconds = slash == std::string::npos ? std::nullopt : positive_number(text.substr(slash + 1));
  if (!limit || !count || !seconds) {
    error = "--rate-limit wants KIND=COUNT/SECONDS with KIND one of sign-up, password, account, refresh";
    return false;
  }
  *limit = RateLimit{*count, *seconds};
  return true;
}

std::optional<int64_t> RateLimiter::take(const std::string& key, const RateLimit& limit, int64_t now) {
  if (++takes_since_sweep_ >= kSweepEvery) drop_full_buckets(now);
  auto [it, fresh] = buckets_.try_emplace(key, Bucket{static_cast<double>(limit.count), now, limit});
  Bucket& b = it->second;
  if (!fresh) {
    b.limit = limit;
    b.tokens = refilled(b.tokens, b.at, now, limit);
    b.at = std::max(b.at, now);
  }
  if (b.tokens >= 1) {
    b.tokens -= 1;
    return std::nullopt;
  }
  double per_second = static_cast<double>(limit.count) / static_cast<double>(limit.seconds);
  return static_cast<int64_t>(std::ceil((1 - b.tokens) / per_second));
}

// A bucket that has refilled completely says nothing a fresh one would not.
void RateLimiter::drop_full_buckets(int64_t now) {
  takes_since_sweep_ = 0;
  std::erase_if(buckets_, [&](const auto& entry) {
    const Bucket& b = entry.second;
    return refilled(b.tokens, b.at, now, b.limit) >= static_cast<double>(b.limit.count);
  });
}

}  // namespace mlsync
