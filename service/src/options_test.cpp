/*
 * Checks how command-line arguments become an Options value and how a listen address splits into
 * host and port. The parsing test feeds one argument list after another to parse_options and reads
 * back the fields each list should have changed, along with defaults it should have left alone. It
 * ends with a table of lists that must give nullopt. No server is started and no database opened;
 * the paths and addresses are only text here.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace mlsync {

TEST(Options, ListenAddresses) {
  // The cast gives the expected pair the same type split_listen returns; a plain 54321 would make
  // it a pair with an int.
  EXPECT_EQ(split_listen("127.0.0.1:54321"), std::make_pair(std::string("127.0.0.1"), static_cast<unsigned short>(54321)));
  // The brackets keep the colons of an IPv6 address apart from the one before the port, and are
  // gone from the result. Port 0 is valid, unlike an empty port.
  EXPECT_EQ(split_listen("[::1]:0"), std::make_pair(std::string("::1"), static_cast<unsigned short>(0)));
  // 65536 is one past what an unsigned short holds and would wrap to 0 if merely narrowed. A host
  // name is refused too: the host must be a numeric address.
  for (const char* bad : {"127.0.0.1", ":80", "127.0.0.1:", "127.0.0.1:65536", "localhost:80", "127.0.0.1:8a"})
    EXPECT_FALSE(split_listen(bad)) << bad;
  EXPECT_TRUE(is_loopback_address("127.0.0.1"));
  EXPECT_TRUE(is_loopback_address("::1"));
  // The wildcard address listens on every interface, so it must not count as loopback.
  EXPECT_FALSE(is_loopback_address("0.0.0.0"));
  EXPECT_FALSE(is_loopback_address("192.168.1.10"));
}

TEST(Options, CommandLine) {
  std::string error;
  auto o = parse_options({"--data", "/tmp/x", "--listen", "127.0.0.1:0", "--test-hooks", "--token-ttl", "30"}, error);
  // ASSERT rather than EXPECT: the lines below dereference o, which is undefined when it is empty.
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->data_dir, "/tmp/x");
  EXPECT_TRUE(o->test_hooks);
  EXPECT_FALSE(o->full_cost_hashes);
  EXPECT_EQ(o->token_ttl, 30);
  EXPECT_FALSE(o->fake_oauth);
  o = parse_options({"--data", "/tmp/x", "--test-hooks", "--full-cost-hashes"}, error);
  ASSERT_TRUE(o) << error;
  EXPECT_TRUE(o->full_cost_hashes);
  // A repeated --redirect-allow adds to the list, in the order given, instead of replacing the
  // earlier value.
  o = parse_options({"--data", "d", "--fake-oauth", "--app-origin", "http://127.0.0.1:1", "--redirect-allow",
                     "https://a.test/x", "--redirect-allow", "https://b.test/y"},
                    error);
  ASSERT_TRUE(o) << error;
  EXPECT_TRUE(o->fake_oauth);
  EXPECT_EQ(o->app_origin, "http://127.0.0.1:1");
  EXPECT_EQ(o->redirect_allow, (std::vector<std::string>{"https://a.test/x", "https://b.test/y"}));
  // The form is name=count/seconds: sign-up=1000/60 gives a count of 1000, account=2/10 a span of
  // 10 seconds.
  o = parse_options({"--data", "d", "--rate-limit", "sign-up=1000/60", "--rate-limit", "account=2/10"}, error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->rate_limits.sign_up.count, 1000);
  EXPECT_EQ(o->rate_limits.account.seconds, 10);
  EXPECT_EQ(o->rate_limits.password.count, RateLimits{}.password.count) << "unnamed limits keep their defaults";
  o = parse_options({"--data", "d"}, error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->device_limit, 2);
  EXPECT_FALSE(o->captcha);
  EXPECT_TRUE(o->group_commit);
  // The core count, capped: several threads by default on any machine with several cores.
  const long cores = static_cast<long>(std::thread::hardware_concurrency());
  // hardware_concurrency may return 0 when the count is unknown, hence the lower bound of 1. With
  // 4 cores the default is 4, with 32 it is 8.
  EXPECT_EQ(o->threads, std::clamp(cores, 1L, kMaxDefaultThreads));
  o = parse_options({"--data", "d", "--no-group-commit", "--threads", "16"}, error);
  ASSERT_TRUE(o) << error;
  EXPECT_FALSE(o->group_commit);
  // 16 is above kMaxDefaultThreads but below kMaxThreads: the lower cap binds only the default,
  // not an explicit choice.
  EXPECT_EQ(o->threads, 16);
  EXPECT_NE(help_text().find("--threads N"), std::string::npos);
  o = parse_options({"--data", "d", "--device-limit", "5", "--captcha"}, error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->device_limit, 5);
  EXPECT_TRUE(o->captcha);
  EXPECT_EQ(o->quota_limits.max_notes, 10'000);
  EXPECT_EQ(o->quota_limits.max_total_bytes, 500'000'000);
  o = parse_options({"--data", "d", "--max-notes", "12", "--max-total-bytes", "3000000000", "--max-image-bytes", "9"}, error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->quota_limits.max_notes, 12);
  // Three billion does not fit a signed 32-bit integer (at most 2,147,483,647), so this fails if
  // the limit is narrowed on the way.
  EXPECT_EQ(o->quota_limits.max_total_bytes, 3'000'000'000);
  EXPECT_EQ(o->quota_limits.max_image_bytes, 9);
  EXPECT_TRUE(o->database_url.empty()) << "SQLite in the data folder unless told otherwise";
  o = parse_options({"--data", "d", "--database", "postgres://sync@db.internal:5432/marrowleaf"}, error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->database_url, "postgres://sync@db.internal:5432/marrowleaf");
  o = parse_options({"--help"}, error);
  ASSERT_TRUE(o) << error;
  EXPECT_TRUE(o->help) << "--help needs no data folder";
  EXPECT_NE(help_text().find("--database postgres://"), std::string::npos);
  // Most rows begin with --data d, which parses by itself above, so the refusal has to come from
  // what follows it.
  const std::vector<std::vector<std::string>> bad = {
      {},                                          // no data folder
      {"--data"},                                  // missing value
      {"--data", "d", "--tls-cert", "c.pem"},      // certificate without key
      {"--data", "d", "--token-ttl", "0"},         // no lifetime
      {"--data", "d", "--verbose"},                // unknown
      {"--data", "d", "--fake-oauth", "--allow-remote"},  // anyone could claim any identity
      {"--data", "d", "--redirect-allow"},         // missing value
      {"--data", "d", "--rate-limit", "sign-up"},  // no allowance
      {"--data", "d", "--rate-limit"},             // missing value
      {"--data", "d", "--device-limit", "0"},      // no device could sign in
      {"--data", "d", "--device-limit", "two"},    // not a number
      {"--data", "d", "--max-notes", "-1"},        // no note could be kept
      {"--data", "d", "--max-total-bytes", "5MB"}, // not a plain number
      {"--data", "d", "--max-image-bytes"},        // missing value
      {"--data", "d", "--database", "sync.db"},    // not a PostgreSQL address
      {"--data", "d", "--database"},               // missing value
      {"--data", "d", "--threads", "0"},           // nothing would run the requests
      {"--data", "d", "--threads", "65"},          // past the ceiling
      {"--data", "d", "--threads", "4x"},          // not a plain number
      {"--database", "postgres://h/db"},           // the keys still live in a data folder
  };
  // The last argument labels a failing row; back() on the empty first row would be undefined,
  // hence the check.
  for (const auto& args : bad) EXPECT_FALSE(parse_options(args, error)) << (args.empty() ? "" : args.back());
}

}  // namespace mlsync
