/*
 * Keeps request allowances as token buckets in database rows, and reads the command-line text that
 * sets a limit. A take locks its key, refills the stored tokens by the time passed, spends one or
 * works out the wait, and writes the row back in one transaction. A key without a row counts as a
 * full bucket, which is why rows that have refilled can be deleted. The table has to exist before
 * the first take.
 */
#include "rate_limit.h"

#include <algorithm>
#include <cmath>

namespace mlsync {

namespace {

constexpr size_t kSweepEvery = 4096;

std::optional<int64_t> positive_number(const std::string& text) {
  // At most twelve digits, so stoll cannot overflow; signs, spaces and trailing letters are
  // refused here too.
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
  // A slash before the equals sign is refused first, since the length slash - eq - 1 would wrap
  // around.
  auto count = slash == std::string::npos || slash < eq ? std::nullopt : positive_number(text.substr(eq + 1, slash - eq - 1));
  auto seconds = slash == std::string::npos ? std::nullopt : positive_number(text.substr(slash + 1));
  if (!limit || !count || !seconds) {
    error = "--rate-limit wants KIND=COUNT/SECONDS with KIND one of sign-up, password, account, refresh";
    return false;
  }
  *limit = RateLimit{*count, *seconds};
  return true;
}

void RateLimiter::create_schema() {
  // full_at: when the bucket will have refilled completely; from then on it says nothing a fresh
  // one would not.
  db_.exec(
      "CREATE TABLE IF NOT EXISTS rate_buckets (key TEXT PRIMARY KEY, tokens DOUBLE PRECISION NOT NULL, "
      "at BIGINT NOT NULL, full_at BIGINT NOT NULL)");
}

void RateLimiter::clear() { db_.exec("DELETE FROM rate_buckets"); }

std::optional<int64_t> RateLimiter::take(const std::string& key, const RateLimit& limit, int64_t now) {
  if (++takes_since_sweep_ >= kSweepEvery) drop_full_buckets(now);
  const double per_second = static_cast<double>(limit.count) / static_cast<double>(limit.seconds);
  Transaction tx(db_);
  // Two takes of one key must not read the same tokens and both spend the last one.
  db_.lock_key("rate " + key);
  double tokens = static_cast<double>(limit.count);
  int64_t at = now;
  auto rows = db_.query("SELECT tokens, at FROM rate_buckets WHERE key = ?", {key});
  if (!rows.empty()) {
    const Value& t = rows[0][0];
    int64_t was_at = std::get<int64_t>(rows[0][1]);
    tokens = refilled(std::holds_alternative<double>(t) ? std::get<double>(t) : static_cast<double>(std::get<int64_t>(t)),
                      was_at, now, limit);
    // The stored time never moves back, or the same stretch would refill the bucket twice once the
    // clock caught up.
    at = std::max(was_at, now);
  }
  std::optional<int64_t> wait;
  if (tokens >= 1) tokens -= 1;
  else wait = static_cast<int64_t>(std::ceil((1 - tokens) / per_second));
  int64_t full_at = at + static_cast<int64_t>(std::ceil((static_cast<double>(limit.count) - tokens) / per_second * 1e6));
  db_.run(
      "INSERT INTO rate_buckets (key, tokens, at, full_at) VALUES (?, ?, ?, ?) ON CONFLICT (key) DO UPDATE SET "
      "tokens = excluded.tokens, at = excluded.at, full_at = excluded.full_at",
      {key, tokens, at, full_at});
  tx.commit();
  return wait;
}

void RateLimiter::drop_full_buckets(int64_t now) {
  takes_since_sweep_ = 0;
  db_.run("DELETE FROM rate_buckets WHERE full_at <= ?", {now});
}

}  // namespace mlsync
