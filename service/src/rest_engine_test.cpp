/*
 * Drives RestEngine through handle() with whole requests against an in-memory SQLite database, and
 * checks what a client would see: rows, headers, statuses and error codes. The fixture registers
 * the account tables and owns the database, clock and engine that its tests use. Tests first store
 * rows through the engine itself, then try reads and writes as the same or another account, and
 * read the table again to see what was really kept. The last test skips the engine and calls the
 * value conversions directly with a hand-made column.
 */
#include "rest_engine.h"

#include "tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

namespace mlsync {

using nlohmann::json;

namespace {

// Two account keys of 64 characters, the owner value in rows and the key in callers. Tests tell
// "own" from "foreign" rows by these alone.
const std::string kA(64, 'a');
const std::string kB(64, 'b');

// GoogleTest builds a new fixture for each TEST_F, and ":memory:" gives each its own empty
// database, so row counts in one test don't depend on another.
class RestEngineTest : public ::testing::Test {
 protected:
  RestEngineTest() : db(":memory:"), engine(db, clock) {
    // Tables are registered before create_schema, which takes no list and has just the engine's
    // own definitions to work from.
    add_account_tables(engine, db);
    engine.create_schema();
  }

  // Each caller gets the same user_id, so a test that separates two accounts proves that the
  // pubkey does it. session_unread stays false, so no session check is needed.
  Caller caller(const std::string& pubkey) {
    Caller c;
    c.authenticated = true;
    c.user_id = "u";
    c.pubkey = pubkey;
    return c;
  }

  // Sends one request and lets an ApiError pass through to the test. A null body means that no
  // body is sent.
  Response call(const std::string& method, const std::string& table, const Caller& who,
                std::vector<std::pair<std::string, std::string>> query, const json& body = nullptr) {
    Request r;
    r.method = method;
    r.query = std::move(query);
    // Writes answer with the rows they changed, which lets tests count them: an empty array means
    // that nothing was touched.
    r.headers["prefer"] = "return=representation";
    if (!body.is_null()) r.body = body.dump();
    return engine.handle(r, table, who);
  }

  // A complete valid row. It leaves out changed_at, so a value found there in an answer was set by
  // the service.
  json note(const std::string& id, const std::string& owner, const std::string& nonce = "n1") {
    return {{"id", id}, {"user_pubkey", owner}, {"ciphertext", "c"}, {"nonce", nonce},
            {"updated_at", "2026-01-01T00:00:00Z"}};
  }

  // The engine keeps references to db and clock, so they are declared before it: members are built
  // in this order and destroyed in reverse.
  SqliteDatabase db;
  Clock clock;
  RestEngine engine;
};

}  // namespace

TEST_F(RestEngineTest, RequestValuesNeverChangeTheStatement) {
  const std::string id = "00000000-0000-4000-8000-000000000001";
  call("POST", "notes", caller(kA), {}, note(id, kA));
  // A value full of SQL is just a value: it matches nothing and leaves the table alone.
  auto res = call("GET", "notes", caller(kA), {{"nonce", "eq.x' OR '1'='1"}});
  // The value is everything after "eq.", quotes included. Pasted into the statement it would make
  // the condition true and return the stored note; bound, it is compared with "n1" and fails.
  EXPECT_EQ(json::parse(res.body).size(), 0u);
  // The escaped quote keeps the quoted value open, so the parenthesis after it is text. The parser
  // sees two conditions, the first with the value n1") OR 1=1 --.
  res = call("GET", "notes", caller(kA), {{"or", "(nonce.eq.\"n1\\\") OR 1=1 --\",nonce.eq.zz)"}});
  EXPECT_EQ(json::parse(res.body).size(), 0u);
  // Identifiers outside the table's columns are refused before any SQL is made.
  EXPECT_THROW(call("GET", "notes", caller(kA), {{"select", "id,sqlite_version"}}), ApiError);
  // rowid is well formed and SQLite would accept it, so this refusal has to come from the table
  // definition. The next key holds a quote and already fails the parser's identifier check.
  EXPECT_THROW(call("GET", "notes", caller(kA), {{"order", "rowid.asc"}}), ApiError);
  EXPECT_THROW(call("GET", "notes", caller(kA), {{"user_pubkey\"--", "eq.1"}}), ApiError);
  EXPECT_EQ(json::parse(call("GET", "notes", caller(kA), {}).body).size(), 1u);
}

// A NUL character has no place in PostgreSQL's text, which would cut a bound value short there:
// both backends refuse it whole, in a write or a filter, and store nothing.
TEST_F(RestEngineTest, ANulCharacterInATextValueIsRefusedOnEitherBackend) {
  const std::string id = "00000000-0000-4000-8000-000000000003";
  json with_nul = note(id, kA);
  // The length is given because a string built from the bare literal would end at the NUL, as
  // "ab", and test nothing.
  with_nul["ciphertext"] = std::string("ab\0cd", 5);
  const std::vector<std::function<void()>> cases = {
      [&] { call("POST", "notes", caller(kA), {}, with_nul); },
      [&] { call("GET", "notes", caller(kA), {{"nonce", std::string("eq.n1\0x", 8)}}); },
      [&] { call("PATCH", "notes", caller(kA), {{"id", "eq." + id}}, {{"nonce", std::string("n\0", 2)}}); },
  };
  // The good note has the same id as with_nul. The PATCH therefore has a row to apply to, and the
  // POST must report the NUL even though its key is taken.
  call("POST", "notes", caller(kA), {}, note(id, kA));
  for (size_t i = 0; i < cases.size(); ++i) {
    try {
      cases[i]();
      // ADD_FAILURE records the failure and goes on, so the remaining cases still run; FAIL would
      // leave the test here.
      ADD_FAILURE() << "case " << i << " was not refused";
    } catch (const ApiError& e) {
      EXPECT_EQ(e.status, 400) << i;
      EXPECT_EQ(e.body.value("code", ""), "22P05") << i;
    }
  }
  auto rows = json::parse(call("GET", "notes", caller(kA), {}).body);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["ciphertext"], "c");
  EXPECT_EQ(rows[0]["nonce"], "n1");
}

TEST_F(RestEngineTest, RowsOfOtherAccountsAreInvisibleAndUnwritable) {
  const std::string id = "00000000-0000-4000-8000-000000000002";
  call("POST", "notes", caller(kA), {}, note(id, kA));
  // A foreign row reads as absent: the answer is an empty list, not an error that would confirm
  // the id exists. The PATCH below likewise reports no rows.
  EXPECT_EQ(json::parse(call("GET", "notes", caller(kB), {{"id", "eq." + id}}).body).size(), 0u);
  EXPECT_EQ(json::parse(call("PATCH", "notes", caller(kB), {{"id", "eq." + id}}, {{"nonce", "n2"}}).body).size(), 0u);
  try {
    call("POST", "notes", caller(kB), {}, note("00000000-0000-4000-8000-000000000003", kA));
    FAIL() << "insert naming another key was accepted";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status, 403);
    EXPECT_EQ(e.body["code"], "42501");
  }
  try {
    // The caller owns this row, so the filter finds it; what is refused is the new owner value.
    call("PATCH", "notes", caller(kA), {{"id", "eq." + id}}, {{"user_pubkey", kB}});
    FAIL() << "patch moving a row to another key was accepted";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.body["code"], "42501");
  }
  // Filters naming the other key, an upsert onto its row and an unfiltered delete reach only the
  // caller's own rows.
  Request counted;
  // Built by hand because call() sets its own Prefer header, and this request needs count=exact.
  counted.method = "HEAD";
  counted.query = {{"or", "(user_pubkey.eq." + kA + ",id.eq." + id + ")"}};
  counted.headers["prefer"] = "count=exact";
  Response count = engine.handle(counted, "notes", caller(kB));
  auto range = std::find_if(count.headers.begin(), count.headers.end(), [](const auto& h) { return h.first == "Content-Range"; });
  ASSERT_NE(range, count.headers.end());
  // The filter alone matches A's note twice over. A total of 0 shows that the owner condition
  // applies around the whole "or", not as one more alternative in it.
  EXPECT_EQ(range->second, "*/0");
  try {
    Request upsert;
    upsert.method = "POST";
    upsert.query = {{"on_conflict", "user_pubkey,id"}};
    upsert.headers["prefer"] = "resolution=merge-duplicates";
    // The row still names A as its owner while B is calling, so it is refused for its owner before
    // a merge could replace the nonce with "stolen".
    upsert.body = json::array({note(id, kA, "stolen")}).dump();
    engine.handle(upsert, "notes", caller(kB));
    FAIL() << "an upsert onto another account's row was accepted";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.body["code"], "42501");
  }
  call("POST", "pending_blob_gc", caller(kA), {}, {{"user_pubkey", kA}, {"uuid", id}});
  EXPECT_EQ(json::parse(call("DELETE", "pending_blob_gc", caller(kB), {}).body).size(), 0u);
  EXPECT_EQ(json::parse(call("GET", "pending_blob_gc", caller(kA), {}).body).size(), 1u);
  // Still "n1": neither the PATCH to "n2" nor the upsert reached the row.
  EXPECT_EQ(json::parse(call("GET", "notes", caller(kA), {}).body)[0]["nonce"], "n1");

  // A signed-in caller without an account key sees no rows at all, rather than everyone's.
  Caller unclaimed = caller(kA);
  unclaimed.pubkey.reset();
  EXPECT_EQ(json::parse(call("GET", "notes", unclaimed, {}).body).size(), 0u);
}

TEST_F(RestEngineTest, BulkInsertIsAllOrNothingAndStampsOneCommit) {
  json rows = json::array({note("00000000-0000-4000-8000-00000000000a", kA),
                           note("00000000-0000-4000-8000-00000000000b", kA)});
  auto res = call("POST", "notes", caller(kA), {}, rows);
  json out = json::parse(res.body);
  ASSERT_EQ(out.size(), 2u);
  // Equal stamps show that one write takes one stamp for all its rows.
  EXPECT_EQ(out[0]["changed_at"], out[1]["changed_at"]);

  // The first row is valid and the second is not. The count must stay at 2, so the valid one may
  // not be left behind.
  json bad = json::array({note("00000000-0000-4000-8000-00000000000c", kA), note("not-a-uuid", kA)});
  EXPECT_THROW(call("POST", "notes", caller(kA), {}, bad), ApiError);
  EXPECT_EQ(json::parse(call("GET", "notes", caller(kA), {}).body).size(), 2u);

  auto later = call("PATCH", "notes", caller(kA), {{"id", "eq.00000000-0000-4000-8000-00000000000a"}},
                    {{"nonce", "n9"}});
  // Strictly greater, even when both writes fall within the same tick of the clock.
  EXPECT_GT(json::parse(later.body)[0]["changed_at"].get<std::string>(), out[0]["changed_at"].get<std::string>());
}

namespace {

// Runs a write and returns its error code, or an empty string when it was accepted. Exceptions
// other than ApiError pass through and fail the test.
std::string code_of(const std::function<void()>& write) {
  try {
    write();
  } catch (const ApiError& e) {
    return e.body.value("code", "");
  }
  return "";
}

}  // namespace

TEST_F(RestEngineTest, NoteVersionsBelongToANoteOfTheAccountAndKeepTheNewestFifty) {
  const std::string id = "00000000-0000-4000-8000-0000000000f1";
  const std::string other = "00000000-0000-4000-8000-0000000000f2";
  // id and created_at are left out because the service fills them in.
  auto version = [&](const std::string& note_id, const std::string& owner, const std::string& ct = "c") {
    return json{{"note_id", note_id}, {"user_pubkey", owner}, {"ciphertext", ct}, {"nonce", "n"}};
  };
  // Both notes really exist, so the refusal of `other` below depends on whose note it is.
  call("POST", "notes", caller(kA), {}, note(id, kA));
  call("POST", "notes", caller(kB), {}, note(other, kB));

  // Refusals: no such note of the caller (even one of another account), too large, another key.
  EXPECT_EQ(code_of([&] { call("POST", "note_versions", caller(kA), {}, version("00000000-0000-4000-8000-0000000000f9", kA)); }), "23503");
  EXPECT_EQ(code_of([&] { call("POST", "note_versions", caller(kA), {}, version(other, kA)); }), "23503");
  // One character over the limit on an otherwise valid version, so size is the sole reason to
  // refuse.
  EXPECT_EQ(code_of([&] { call("POST", "note_versions", caller(kA), {}, version(id, kA, std::string(kNoteCiphertextMax + 1, 'x'))); }),
            "23514");
  EXPECT_EQ(code_of([&] { call("POST", "note_versions", caller(kB), {}, version(id, kA)); }), "42501");

  // The service sets id and created_at, strictly increasing; only 50 stay per note.
  std::vector<std::string> ids;
  // Starts empty, so the first created_at compares greater and the loop needs no special case.
  std::string last;
  for (int i = 0; i < 53; ++i) {
    json row = json::parse(call("POST", "note_versions", caller(kA), {}, version(id, kA, "c" + std::to_string(i))).body)[0];
    EXPECT_GT(row["created_at"].get<std::string>(), last);
    last = row["created_at"];
    ids.push_back(row["id"]);
  }
  json kept = json::parse(call("GET", "note_versions", caller(kA), {{"note_id", "eq." + id}, {"order", "created_at.desc"}}).body);
  ASSERT_EQ(kept.size(), 50u);
  EXPECT_EQ(kept[0]["ciphertext"], "c52");
  // 53 versions, c0 to c52, were written and 50 stay: c0, c1 and c2 are gone, which makes c3 the
  // oldest.
  EXPECT_EQ(kept[49]["ciphertext"], "c3");
  EXPECT_EQ(json::parse(call("GET", "note_versions", caller(kB), {}).body).size(), 0u);

  // A tombstone is still the note's row; versions are never changed or deleted by a client.
  call("PATCH", "notes", caller(kA), {{"id", "eq." + id}}, {{"deleted_at", "2026-02-01T00:00:00Z"}});
  EXPECT_EQ(code_of([&] { call("POST", "note_versions", caller(kA), {}, version(id, kA)); }), "");
  EXPECT_EQ(code_of([&] { call("PATCH", "note_versions", caller(kA), {{"id", "eq." + ids.back()}}, {{"ciphertext", "x"}}); }), "42501");
  // Unlike the PATCH, the DELETE isn't expected to throw. The accepted insert above was trimmed
  // back to 50, so a count of 50 afterwards means nothing was deleted.
  call("DELETE", "note_versions", caller(kA), {{"id", "eq." + ids.back()}});
  EXPECT_EQ(json::parse(call("GET", "note_versions", caller(kA), {}).body).size(), 50u);
}

}  // namespace mlsync

namespace mlsync {

// A whole number past the bigint range is refused as PostgreSQL refuses it, never wrapped into
// another number that then matches or is stored; the range's own ends are accepted.
TEST(RestValues, BigintsOutsideTheirRangeAreRefusedNotWrapped) {
  // The conversions get the column as an argument, so the table needs no column list.
  TableDef t;
  t.name = "t";
  ColumnDef c{"n", ColType::Int, false};
  const std::vector<std::pair<std::string, int64_t>> accepted = {
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"-1", -1},
  };
  for (const auto& [text, wanted] : accepted) {
    EXPECT_EQ(std::get<int64_t>(filter_to_db(t, c, text)), wanted) << text;
    // A bigint may arrive as a JSON string or as a JSON number; both must give the same stored
    // value.
    EXPECT_EQ(std::get<int64_t>(wire_to_db(t, c, json(text))), wanted) << text;
    EXPECT_EQ(std::get<int64_t>(wire_to_db(t, c, json::parse(text))), wanted) << text;
  }
  // The values just past each end, and two that still fit an unsigned 64-bit integer. Wrapped,
  // 18446744073709551615 would become -1, a value accepted above.
  for (const std::string text : {"9223372036854775808", "9999999999999999999", "-9223372036854775809",
                                 "18446744073709551615"}) {
    std::vector<std::function<Value()>> uses = {[&] { return filter_to_db(t, c, text); },
                                                [&] { return wire_to_db(t, c, json(text)); }};
    // Below int64 the JSON reader keeps no integer at all (a float is refused as any fraction is).
    if (json::parse(text).is_number_integer()) uses.push_back([&] { return wire_to_db(t, c, json::parse(text)); });
    for (size_t i = 0; i < uses.size(); ++i) {
      try {
        Value v = uses[i]();
        ADD_FAILURE() << text << " (use " << i << ") became "
                      << (std::holds_alternative<int64_t>(v) ? std::to_string(std::get<int64_t>(v)) : "a value");
      } catch (const ApiError& e) {
        EXPECT_EQ(e.status, 400) << text;
        EXPECT_EQ(e.body.value("code", ""), "22003") << text << " (use " << i << ")";
      }
    }
  }
}

}  // namespace mlsync
