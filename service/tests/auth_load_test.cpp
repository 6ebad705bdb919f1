// Sign-in under abuse and races, against the built service: allowances per address and per
// account, wrong passwords that tell nothing, and refresh tokens used twice.
#include "live_service.h"

#include "codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

namespace mlsync::live {

using nlohmann::json;

namespace {

const std::string kDomain = "@accounts.marrowleaf.invalid";

Answer sign_in(const LiveService& svc, const std::string& email, const std::string& password) {
  return svc.call("POST", "/auth/v1/token?grant_type=password", "", json{{"email", email}, {"password", password}}.dump());
}

Answer refresh(const LiveService& svc, const std::string& token) {
  return svc.call("POST", "/auth/v1/token?grant_type=refresh_token", "", json{{"refresh_token", token}}.dump());
}

std::string missing_email() { return hex_encode(random_bytes(32)) + kDomain; }

void expect_rate_limited(const Answer& a, const std::string& code) {
  EXPECT_EQ(a.status, 429) << a.body;
  json body = a.json();
  EXPECT_EQ(body.value("error_code", ""), code) << a.body;
  EXPECT_EQ(body.value("code", ""), code) << a.body;
  EXPECT_TRUE(body.contains("msg") && body.contains("message")) << a.body;
  EXPECT_GT(std::atoi(a.header("retry-after").c_str()), 0) << "no Retry-After";
}

// The quickest of several tries: other work on a busy machine only ever adds time.
double quickest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace

TEST(AuthUnderLoad, AWrongPasswordTakesAsLongForAMissingAccount) {
  // Hashes at their deployment cost: the test hooks' least-cost ones take microseconds, and the
  // comparison would be of two round trips' noise.
  LiveService svc({"--rate-limit", "password=1000/60", "--rate-limit", "account=1000/60", "--full-cost-hashes"});
  const std::string password = hex_encode(random_bytes(32));
  Account a = svc.linked_account(password);
  const std::string email = a.pubkey + kDomain;
  ASSERT_EQ(sign_in(svc, email, password).status, 200);
  std::vector<double> existing, missing;
  auto timed = [&](const std::string& who) {
    auto started = std::chrono::steady_clock::now();
    Answer r = sign_in(svc, who, "not the password at all");
    EXPECT_EQ(r.json().value("error_code", ""), "invalid_credentials") << r.body;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  };
  for (int i = 0; i < 7; ++i) {
    existing.push_back(timed(email));
    missing.push_back(timed(missing_email()));
  }
  // Checking a password is tens of milliseconds of hashing; a lookup alone is a fraction of one,
  // so an answer without the hash would be far below even this wide band.
  double ratio = quickest(missing) / quickest(existing);
  EXPECT_GT(ratio, 0.3) << "missing " << quickest(missing) << " ms, existing " << quickest(existing) << " ms";
  EXPECT_LT(ratio, 3.0) << "missing " << quickest(missing) << " ms, existing " << quickest(existing) << " ms";
}

// Tests slow the answers of failing sign-ins with the fault hook: the delay holds for every
// answer, the refusals of a password check (answered after its hashing) as much as a success.
TEST(AuthUnderLoad, TheFaultHooksDelayHoldsForEveryAnswer) {
  LiveService svc({"--rate-limit", "password=1000/60", "--rate-limit", "account=1000/60"});
  const std::string password = hex_encode(random_bytes(32));
  Account a = svc.linked_account(password);
  const std::string email = a.pubkey + kDomain;
  struct Case {
    std::string name;
    std::string path;
    std::function<Answer()> send;
    int status;
  };
  const std::vector<Case> cases = {
      {"a right password", "/auth/v1/token", [&] { return sign_in(svc, email, password); }, 200},
      {"a wrong password", "/auth/v1/token", [&] { return sign_in(svc, email, "not the password"); }, 400},
      {"an unknown login", "/auth/v1/token", [&] { return sign_in(svc, missing_email(), password); }, 400},
      {"a sign-in without a password", "/auth/v1/token", [&] { return sign_in(svc, email, ""); }, 400},
      {"an unknown refresh token", "/auth/v1/token", [&] { return refresh(svc, "no such token"); }, 400},
      {"a table read", "/rest/v1/notes", [&] { return svc.call("GET", "/rest/v1/notes?select=id", a.access_token); }, 200},
  };
  constexpr int kDelayMs = 1500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    svc.hook("faults", {{"path", c.path}, {"delay_ms", kDelayMs}, {"times", 1}});
    auto started = std::chrono::steady_clock::now();
    Answer r = c.send();
    const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_GE(took, kDelayMs) << "answered after " << took << " ms";
  }
}

TEST(AuthUnderLoad, AllowancesPerAddressAndPerAccountAnswer429InTheAuthForm) {
  LiveService svc({"--rate-limit", "account=3/300", "--rate-limit", "password=1000/300"});
  const std::string password = hex_encode(random_bytes(32));
  Account a = svc.linked_account(password);
  const std::string email = a.pubkey + kDomain;

  // Per account: the fourth try on one account is refused, even with the right password; others go on.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sign_in(svc, email, "wrong").json().value("error_code", ""), "invalid_credentials");
  expect_rate_limited(sign_in(svc, email, "wrong"), "over_email_send_rate_limit");
  expect_rate_limited(sign_in(svc, email, password), "over_email_send_rate_limit");
  EXPECT_EQ(sign_in(svc, missing_email(), "wrong").json().value("error_code", ""), "invalid_credentials");

  // Per address, whichever account is tried.
  svc.hook("limits", {{"rate_limits", {{"password", {{"count", 2}, {"seconds", 300}}}}}});
  for (int i = 0; i < 2; ++i) EXPECT_EQ(sign_in(svc, missing_email(), "wrong").status, 400);
  expect_rate_limited(sign_in(svc, missing_email(), "wrong"), "over_request_rate_limit");

  // Sign-ups, until the allowance refills.
  svc.hook("limits", {{"rate_limits", {{"sign-up", {{"count", 2}, {"seconds", 60}}}}}});
  for (int i = 0; i < 2; ++i) EXPECT_EQ(svc.call("POST", "/auth/v1/signup", "", "{}").status, 200);
  expect_rate_limited(svc.call("POST", "/auth/v1/signup", "", "{}"), "over_request_rate_limit");
  svc.hook("clock", {{"advance_ms", 31000}});
  EXPECT_EQ(svc.call("POST", "/auth/v1/signup", "", "{}").status, 200) << "half the window refills one sign-up";
  expect_rate_limited(svc.call("POST", "/auth/v1/signup", "", "{}"), "over_request_rate_limit");

  // Refreshes.
  svc.hook("limits", {{"rate_limits", {{"refresh", {{"count", 1}, {"seconds", 300}}}}}});
  Answer first = refresh(svc, a.refresh_token);
  EXPECT_EQ(first.status, 200) << first.body;
  expect_rate_limited(refresh(svc, first.json().value("refresh_token", "")), "over_request_rate_limit");

  // A malformed limit changes nothing.
  EXPECT_THROW(svc.hook("limits", {{"rate_limits", {{"sign-up", {{"count", 0}, {"seconds", 60}}}, {"nonsense", {}}}}}),
               std::runtime_error);
  EXPECT_EQ(svc.hook("limits")["rate_limits"]["sign-up"], json({{"count", 2}, {"seconds", 60}}));
}

TEST(AuthUnderLoad, ARefreshTokenUsedTwiceAtOnceKeepsTheUserSignedInAndLateReuseEndsTheSession) {
  LiveService svc;
  Account a = svc.linked_account();
  Answer one, two;
  std::thread left([&] { one = refresh(svc, a.refresh_token); });
  std::thread right([&] { two = refresh(svc, a.refresh_token); });
  left.join();
  right.join();
  ASSERT_EQ(one.status, 200) << one.body;
  ASSERT_EQ(two.status, 200) << two.body;
  const std::string next = one.json()["refresh_token"];
  EXPECT_EQ(two.json()["refresh_token"], next) << "both windows carry on with one token";
  EXPECT_NE(next, a.refresh_token);
  for (const Answer* r : {&one, &two}) {
    Answer user = svc.call("GET", "/auth/v1/user", r->json()["access_token"]);
    EXPECT_EQ(user.status, 200) << user.body;
  }
  // A retry after a lost answer gets the same again; the next token goes on as usual.
  Answer retry = refresh(svc, a.refresh_token);
  ASSERT_EQ(retry.status, 200) << retry.body;
  EXPECT_EQ(retry.json()["refresh_token"], next);
  Answer onward = refresh(svc, next);
  ASSERT_EQ(onward.status, 200) << onward.body;
  EXPECT_NE(onward.json()["refresh_token"], next);

  // A minute later the first token is a stolen copy: the session ends.
  svc.hook("clock", {{"advance_ms", 60000}});
  Answer late = refresh(svc, a.refresh_token);
  EXPECT_EQ(late.status, 400);
  EXPECT_EQ(late.json().value("error_code", ""), "refresh_token_already_used") << late.body;
  Answer user = svc.call("GET", "/auth/v1/user", onward.json()["access_token"]);
  EXPECT_EQ(user.status, 403);
  EXPECT_EQ(user.json().value("error_code", ""), "session_not_found");
  EXPECT_EQ(refresh(svc, onward.json()["refresh_token"]).json().value("error_code", ""), "refresh_token_not_found");
}

}  // namespace mlsync::live
