/*
 * Checks the three parts of the command channel without a webview: that a Resolver answers once,
 * that typed arguments are read or refused with exact texts, and that request bodies are sorted by
 * Content-Type. The resolver tests record answers through a State whose finish callback appends to
 * a vector. The argument and body tests are mostly tables that compare values and complete
 * messages, so a change of wording in ipc.cpp has to be made here too.
 */
#include "fw/ipc.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "internal.hpp"

namespace fw {
namespace {

// A resolver whose answers are recorded instead of sent to a page.
struct Recorder {
  std::vector<Answer> answers;
  std::mutex mu;
  Resolver make(const std::string& command) {
    auto st = std::make_shared<Resolver::State>();
    st->command = command;
    // Captures this, so the Recorder has to outlive its resolvers; the tests declare it outside
    // the block that holds them. The lock is there because finish runs on whichever thread
    // answers.
    st->finish = [this](Answer a) {
      std::lock_guard lock(mu);
      answers.push_back(std::move(a));
    };
    return Resolver(st);
  }
};

TEST(Resolver, FirstAnswerWinsAndLaterOnesAreIgnored) {
  Recorder rec;
  {
    // The block ends before the count is checked, so the state's destructor has run by then and a
    // second answer from it would show.
    Resolver r = rec.make("c");
    Resolver copy = r;
    r.resolve(Json{{"a", 1}});
    copy.reject("too late");
    r.resolve_bytes({1, 2});
    EXPECT_TRUE(copy.answered());
  }
  ASSERT_EQ(rec.answers.size(), 1u);
  EXPECT_EQ(std::get<Json>(rec.answers[0]), (Json{{"a", 1}}));
}

// Both copies share one state, so the rejection comes when the second of them goes, and only once.
TEST(Resolver, DroppedWithoutAnswerRejectsOnce) {
  Recorder rec;
  { Resolver r = rec.make("slow_command"); Resolver copy = r; }
  ASSERT_EQ(rec.answers.size(), 1u);
  EXPECT_EQ(std::get<Rejection>(rec.answers[0]).message, "command slow_command was dropped without an answer");
}

TEST(Resolver, RacingThreadsGiveExactlyOneAnswer) {
  Recorder rec;
  {
    Resolver r = rec.make("c");
    std::vector<std::thread> ts;
    // Each thread holds its own copy of the resolver. Which number wins depends on scheduling, so
    // only the number of answers is checked, after all threads have been joined.
    for (int i = 0; i < 8; ++i) ts.emplace_back([r, i] { r.resolve(i); });
    for (auto& t : ts) t.join();
  }
  EXPECT_EQ(rec.answers.size(), 1u);
}

Invoke with_args(Json args) {
  Invoke inv;
  inv.command = "set_capture_block";
  inv.args = std::move(args);
  return inv;
}

TEST(Args, ReadersAndTheirTexts) {
  struct Case {
    Json args;
    std::string expected_error;  // empty: reads fine
  };
  // A key that is present but null gives a type error, not the missing-key text, and 1 isn't taken
  // for true.
  const Case cases[] = {
      {{{"enabled", true}}, ""},
      {Json::object(), "command set_capture_block missing required key enabled"},
      {{{"enabled", "yes"}},
       "invalid args `enabled` for command `set_capture_block`: invalid type: string \"yes\", expected a boolean"},
      {{{"enabled", 1}},
       "invalid args `enabled` for command `set_capture_block`: invalid type: integer `1`, expected a boolean"},
      {{{"enabled", nullptr}},
       "invalid args `enabled` for command `set_capture_block`: invalid type: null, expected a boolean"},
      {{{"enabled", Json::array()}},
       "invalid args `enabled` for command `set_capture_block`: invalid type: sequence, expected a boolean"},
  };
  for (const auto& c : cases) {
    Invoke inv = with_args(c.args);
    if (c.expected_error.empty()) {
      EXPECT_TRUE(inv.arg<bool>("enabled")) << c.args;
    } else {
      try {
        inv.arg<bool>("enabled");
        // Reached only when arg returned normally; without it a row that wrongly reads fine would
        // pass unnoticed.
        ADD_FAILURE() << "no error for " << c.args;
      } catch (const ArgError& e) {
        EXPECT_EQ(e.what(), c.expected_error);
      }
    }
  }
}

TEST(Args, OptionalTreatsNullAndAbsenceAlike) {
  EXPECT_FALSE(with_args(Json::object()).opt_arg<bool>("dark"));
  EXPECT_FALSE(with_args({{"dark", nullptr}}).opt_arg<bool>("dark"));
  // Compared with a filled optional, because a plain truth test couldn't tell a present false from
  // an absent one.
  EXPECT_EQ(with_args({{"dark", false}}).opt_arg<bool>("dark"), std::optional<bool>(false));
  EXPECT_THROW(with_args({{"dark", "x"}}).opt_arg<bool>("dark"), ArgError);
}

TEST(Args, IntegersKeepTheirRange) {
  EXPECT_EQ(with_args({{"n", -5}}).arg<std::int64_t>("n"), -5);
  EXPECT_THROW(with_args({{"n", -5}}).arg<std::uint64_t>("n"), ArgError);
  EXPECT_THROW(with_args({{"n", 1.5}}).arg<std::int64_t>("n"), ArgError);
  EXPECT_EQ(with_args({{"n", 1.5}}).arg<double>("n"), 1.5);
  // nlohmann::json makes an object of a brace list only if every element is a pair starting with a
  // string. So {"a", "b"} is an array here, while the list around it becomes an object with the
  // key "l".
  EXPECT_EQ(with_args({{"l", {"a", "b"}}}).arg<std::vector<std::string>>("l"), (std::vector<std::string>{"a", "b"}));
  EXPECT_THROW(with_args({{"l", {"a", 1}}}).arg<std::vector<std::string>>("l"), ArgError);
}

// The channel takes JSON arguments and raw bytes; any other body (a form, text, none
// named) is refused before a handler sees it.
TEST(ChannelBody, OnlyJsonAndOctetStreamBodiesAreTaken) {
  const std::string refused_text = "; the channel takes application/json or application/octet-stream";
  struct Case {
    std::string type, body;
    Json args;                          // when taken as JSON
    bool raw;                           // taken as bytes
    std::string refusal;                // otherwise
  };
  // The third row is trimmed and lower-cased to application/json, and its empty body leaves the
  // arguments an empty object. "{not json" passes the type check and fails in the parser.
  // "application/jsonx" shows that the whole type has to match, not just its start.
  const Case cases[] = {
      {"application/json", R"({"a":[1,"x"]})", Json{{"a", {1, "x"}}}, false, ""},
      {"application/json; charset=UTF-8", R"({"b":true})", Json{{"b", true}}, false, ""},
      {" Application/JSON ", "", Json::object(), false, ""},
      {"application/octet-stream", "\x01\x02", nullptr, true, ""},
      {"application/json", "{not json", {}, false, "invalid JSON arguments for command c"},
      {"text/plain", R"({"a":1})", {}, false, "command c sent a body of type \"text/plain\"" + refused_text},
      {"application/x-www-form-urlencoded", "a=1", {}, false,
       "command c sent a body of type \"application/x-www-form-urlencoded\"" + refused_text},
      {"multipart/form-data; boundary=x", "--x--", {}, false,
       "command c sent a body of type \"multipart/form-data\"" + refused_text},
      {"", R"({"a":1})", {}, false, "command c sent a body of type \"\"" + refused_text},
      {"application/jsonx", "{}", {}, false, "command c sent a body of type \"application/jsonx\"" + refused_text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.body);
    ChannelBody got = read_channel_body("c", c.type, Bytes(c.body.begin(), c.body.end()));
    // Refused rows compare the text alone; what args holds after a refusal isn't part of the
    // check.
    if (!c.refusal.empty()) {
      EXPECT_EQ(got.refusal, c.refusal);
    } else if (c.raw) {
      EXPECT_EQ(got.refusal, std::nullopt);
      // Null, as distinct from the empty object that an empty JSON body gives.
      EXPECT_EQ(got.args, nullptr);
      EXPECT_EQ(got.body, Bytes(c.body.begin(), c.body.end()));
    } else {
      EXPECT_EQ(got.refusal, std::nullopt);
      EXPECT_EQ(got.args, c.args);
      EXPECT_EQ(got.body, std::nullopt);
    }
  }
}

}  // namespace
}  // namespace fw
