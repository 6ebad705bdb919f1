// Two service processes on one PostgreSQL database serve the same accounts as one would.
#include "live_service.h"

#include "codec.h"
#include "database.h"
#include "oauth.h"
#include "postgres_database.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace mlsync::live {

using nlohmann::json;

namespace {

// Percent-encodes a timestamp for a filter value ("+" would read as a space).
std::string query_value(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_') out += c;
    else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
      out += buf;
    }
  }
  return out;
}

std::string note_id(int writer, int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%04d%08d", writer, n);
  return buf;
}

// An upsert of one note, as the sync engine sends it; the note's stamp when it was acknowledged.
std::optional<std::string> put_note(const LiveService& via, const Account& a, const std::string& id, const std::string& text) {
  json row = {{"id", id}, {"user_pubkey", a.pubkey}, {"ciphertext", text}, {"nonce", "n"},
              {"updated_at", "2026-01-01T00:00:00Z"}};
  Answer r = via.call("POST", "/rest/v1/notes?on_conflict=user_pubkey%2Cid", a.access_token, row.dump(),
                      {{"Prefer", "resolution=merge-duplicates,return=representation"}});
  if (r.status != 201) return std::nullopt;
  return r.json()[0]["changed_at"].get<std::string>();
}

struct Pulled {
  std::string changed_at;
  std::string ciphertext;
};

// One keyset page after `cursor` (changed_at is unique within an account).
std::vector<json> pull_page(const LiveService& via, const Account& a, const std::string& cursor, int limit) {
  std::string target = "/rest/v1/notes?select=id%2Cciphertext%2Cchanged_at&order=changed_at.asc%2Cid.asc&limit=" +
                       std::to_string(limit) + (cursor.empty() ? "" : "&changed_at=gt." + query_value(cursor));
  Answer r = via.call("GET", target, a.access_token);
  if (r.status != 200) throw std::runtime_error("pull answered " + std::to_string(r.status) + " " + r.body);
  std::vector<json> rows;
  for (auto& row : r.json()) rows.push_back(row);
  return rows;
}

// Pages from `cursor` to the end; the cursor moves on.
void pull_all(const LiveService& via, const Account& a, std::string& cursor, std::map<std::string, Pulled>& seen) {
  for (;;) {
    auto rows = pull_page(via, a, cursor, 7);
    for (const auto& row : rows) {
      ASSERT_GT(row["changed_at"].get<std::string>(), cursor) << "a page went back in time";
      cursor = row["changed_at"];
      seen[row["id"]] = {row["changed_at"], row["ciphertext"]};
    }
    if (rows.size() < 7) return;
  }
}

class MultiProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ::setenv("ML_SYNC_BACKEND", "postgres", 1); }
};

}  // namespace

TEST_F(MultiProcess, OneAccountThroughEitherProcessIsTheSameAccount) {
  LiveService first({"--rate-limit", "refresh=4/3600"});
  LiveService second(SameDatabaseAs{first}, {"--rate-limit", "refresh=4/3600"});
  Account a = first.linked_account();  // one refresh of four
  // A device writing through one process and another pulling through the other converge.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(put_note(first, a, note_id(1, i), "v" + std::to_string(i)));
  std::string cursor;
  std::map<std::string, Pulled> seen;
  pull_all(second, a, cursor, seen);
  ASSERT_EQ(seen.size(), 20u);
  ASSERT_TRUE(put_note(second, a, note_id(1, 3), "changed on the second"));
  pull_all(first, a, cursor, seen);
  EXPECT_EQ(seen[note_id(1, 3)].ciphertext, "changed on the second");

  // Stored objects are rows of the database, bytes included: uploaded through one process, read
  // through the other, and the account's quota row counts them whichever process asks.
  const std::string object = "/storage/v1/object/encrypted-images/" + a.pubkey + "/00000000-0000-4000-8000-0000000000b1";
  std::string bytes(100000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  ASSERT_EQ(first.call("POST", object, a.access_token, bytes, {{"Content-Type", "application/octet-stream"}}).status, 200);
  Answer got = second.call("GET", "/storage/v1/object/authenticated/encrypted-images/" + a.pubkey +
                                      "/00000000-0000-4000-8000-0000000000b1", a.access_token);
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.body, bytes);
  EXPECT_EQ(second.call("POST", object, a.access_token, "again", {{"Content-Type", "application/octet-stream"}}).status, 409)
      << "an object is never overwritten, whichever process is asked";
  ASSERT_EQ(second.call("POST", "/rest/v1/rpc/recalculate_my_quota", a.access_token, "{}").status, 200);
  Answer quota = first.call("GET", "/rest/v1/pubkey_quotas?select=note_count,image_bytes", a.access_token);
  ASSERT_EQ(quota.status, 200) << quota.body;
  EXPECT_EQ(quota.json()[0]["note_count"], 20);
  EXPECT_EQ(quota.json()[0]["image_bytes"], 100000);

  // The session and its refresh token are the database's: a refresh on one process, the same
  // token again within the grace window on the other gets the same successor.
  auto refresh = [&](const LiveService& via, const std::string& token) {
    return via.call("POST", "/auth/v1/token?grant_type=refresh_token", "", json{{"refresh_token", token}}.dump());
  };
  Answer once = refresh(first, a.refresh_token);
  Answer again = refresh(second, a.refresh_token);
  ASSERT_EQ(once.status, 200) << once.body;
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(once.json()["refresh_token"], again.json()["refresh_token"]);
  // Both processes count against one allowance: four refreshes from this address in all.
  Answer fourth = refresh(second, once.json()["refresh_token"]);
  EXPECT_EQ(fourth.status, 200) << fourth.body;
  Answer fifth = refresh(first, fourth.json()["refresh_token"]);
  EXPECT_EQ(fifth.status, 429) << fifth.body;
  // A session ended through one process has ended for the other.
  std::string token = fourth.json()["access_token"];
  ASSERT_EQ(second.call("GET", "/rest/v1/notes?select=id&limit=1", token).status, 200);
  ASSERT_EQ(first.call("POST", "/auth/v1/logout?scope=local", token, "{}").status, 204);
  EXPECT_EQ(second.call("GET", "/rest/v1/notes?select=id&limit=1", token).status, 401);
}

// Writers on both processes and a reader paging all the while: every row the writers got
// acknowledged reaches the reader in its last version, so no page ever skipped one.
TEST_F(MultiProcess, ParallelWritersThroughBothProcessesNeverMakeAKeysetPullSkipARow) {
  LiveService first;
  LiveService second(SameDatabaseAs{first});
  Account a = first.linked_account();
  constexpr int kNotes = 40, kRounds = 3;
  std::atomic<bool> writing{true};
  std::mutex mu;
  std::map<std::string, std::string> last_written;  // id -> ciphertext
  auto writer = [&](const LiveService& via, int w) {
    for (int round = 0; round < kRounds; ++round)
      for (int i = 0; i < kNotes; ++i) {
        std::string text = "w" + std::to_string(w) + "r" + std::to_string(round) + "n" + std::to_string(i);
        // Both writers also rewrite notes the other one owns, so their commits interleave per row.
        std::string id = note_id(i % 2 ? 1 : 2, i);
        if (!put_note(via, a, id, text)) {
          ADD_FAILURE() << "a write was refused";
          continue;
        }
        std::lock_guard lock(mu);
        last_written[id] = text;
      }
  };
  std::map<std::string, Pulled> seen;
  std::string cursor;
  std::thread reader([&] {
    while (writing) pull_all(second, a, cursor, seen);
  });
  std::thread one(writer, std::cref(first), 1), two(writer, std::cref(second), 2);
  one.join();
  two.join();
  writing = false;
  reader.join();
  // The last writes may land after the reader's last page; one more pass from its cursor.
  pull_all(first, a, cursor, seen);
  ASSERT_EQ(seen.size(), last_written.size());
  // Which writer's version is last is the database's order, not the writers' bookkeeping: the
  // reader must agree with a full read.
  std::map<std::string, Pulled> full;
  std::string from_start;
  pull_all(first, a, from_start, full);
  for (const auto& [id, row] : full) {
    EXPECT_EQ(seen[id].ciphertext, row.ciphertext) << id;
    EXPECT_EQ(seen[id].changed_at, row.changed_at) << id;
  }
}

// SIGKILL of one process in the middle of writes: every write either process acknowledged is
// there, and the other process goes on serving.
TEST_F(MultiProcess, KillingOneProcessMidWriteLosesNoAcknowledgedWrite) {
  LiveService first;
  LiveService second(SameDatabaseAs{first});
  Account a = first.linked_account();
  std::mutex mu;
  std::map<std::string, std::string> acknowledged;
  std::atomic<int> first_writes{0};
  auto writer = [&](const LiveService& via, int w, int count) {
    for (int i = 0; i < count; ++i) {
      std::string id = note_id(w, i), text = "w" + std::to_string(w) + "n" + std::to_string(i);
      if (put_note(via, a, id, text)) {
        std::lock_guard lock(mu);
        acknowledged[id] = text;
        if (w == 1) ++first_writes;
      }
    }
  };
  std::thread one(writer, std::cref(first), 1, 400), two(writer, std::cref(second), 2, 150);
  // Killed once it is well into its writes, with more of them in flight.
  while (first_writes < 30) std::this_thread::yield();
  first.kill();
  one.join();
  two.join();
  EXPECT_LT(first_writes.load(), 400) << "the kill came after every write had finished";
  ASSERT_TRUE(put_note(second, a, note_id(3, 0), "after the kill"));
  acknowledged[note_id(3, 0)] = "after the kill";
  std::map<std::string, Pulled> stored;
  std::string cursor;
  pull_all(second, a, cursor, stored);
  for (const auto& [id, text] : acknowledged) EXPECT_EQ(stored[id].ciphertext, text) << id;
}

}  // namespace mlsync::live

namespace mlsync::live {

// A second login linking a key with a password sets the key's phrase login's password. A sign-in
// of the phrase login in flight on another process holds that login's lock and writes its whole
// row back: the link waits for it rather than have its password written over.
TEST_F(MultiProcess, ALinkThatSetsThePhraseLoginsPasswordWaitsForItsSignInOnAnotherProcess) {
  LiveService svc;
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  const std::string pubkey = hex_encode(std::string_view(reinterpret_cast<char*>(pk), sizeof pk));
  auto link = [&](const Account& who, const std::string& password) {
    unsigned char sig[crypto_sign_BYTES];
    std::string message = "link:" + who.user_id;
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
    json body = {{"pubkey", pubkey}, {"signature", hex_encode(std::string_view(reinterpret_cast<char*>(sig), sizeof sig))},
                 {"authPassword", password}};
    return svc.call("POST", "/functions/v1/link-pubkey", who.access_token, body.dump());
  };
  auto sign_in = [&](const std::string& password) {
    json body = {{"email", pubkey + "@accounts.marrowleaf.invalid"}, {"password", password}};
    return svc.call("POST", "/auth/v1/token?grant_type=password", "", body.dump()).status;
  };
  Account phrase = svc.sign_up();
  ASSERT_EQ(link(phrase, "the first password here").status, 200);
  ASSERT_EQ(sign_in("the first password here"), 200);

  // The other process's sign-in: the phrase login's lock held, its row read.
  PostgresDatabase other(svc.database());
  auto tx = std::make_unique<Transaction>(other);
  other.lock_key(user_lock(phrase.user_id));
  auto row = other.query("SELECT pw_hash, app_metadata FROM auth_users WHERE id = ?", {phrase.user_id});
  ASSERT_EQ(row.size(), 1u);

  Account second = svc.sign_up();
  std::atomic<bool> linked{false};
  Answer answer;
  std::thread linking([&] {
    answer = link(second, "the second password here");
    linked = true;
  });
  // The link must come to wait on the lock, not finish past it.
  PostgresDatabase watch(svc.database());
  bool waiting = false;
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
       !waiting && !linked && std::chrono::steady_clock::now() < deadline;) {
    waiting = !watch.query("SELECT 1 FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND wait_event = 'advisory' "
                           "AND query LIKE '%pg_advisory_xact_lock%'").empty();
  }
  EXPECT_TRUE(waiting) << (linked ? "the link finished while the phrase login was signing in" : "the link never waited");
  // The sign-in writes the row back as it read it, and ends.
  other.run("UPDATE auth_users SET pw_hash = ?, app_metadata = ? WHERE id = ?", {row[0][0], row[0][1], phrase.user_id});
  tx->commit();
  linking.join();
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(sign_in("the second password here"), 200) << "the link's password was written over";
}

}  // namespace mlsync::live

namespace mlsync::live {

// An OAuth code exchanged while a link of the same login is in flight on another process: the
// exchange's sign-in writes the login's whole row, so it reads it under the login's lock and
// keeps the key the link gave it.
TEST_F(MultiProcess, AnOAuthSignInWaitsForALinkOfItsLoginOnAnotherProcess) {
  const std::string back = "http://127.0.0.1:9/auth/callback";
  LiveService svc({"--fake-oauth", "--redirect-allow", back});
  auto code_for = [&](const std::string& verifier) {
    Answer page = svc.call("GET", "/auth/v1/authorize?provider=google&code_challenge_method=s256&code_challenge=" +
                                      s256_challenge(verifier) + "&redirect_to=" + query_value(back));
    EXPECT_EQ(page.status, 200) << page.body;
    const std::string marker = "name=\"flow\" value=\"";
    std::string rest = page.body.substr(page.body.find(marker) + marker.size());
    std::string flow = rest.substr(0, rest.find('"'));
    Answer decided = svc.call("POST", "/auth/v1/authorize/fake", "", "flow=" + flow + "&email=someone%40example.test&decision=allow");
    std::string location = decided.header("location");
    EXPECT_NE(location.find("code="), std::string::npos) << decided.status << " " << decided.body;
    return location.substr(location.find("code=") + 5);
  };
  auto exchange = [&](const std::string& verifier, const std::string& code) {
    return svc.call("POST", "/auth/v1/token?grant_type=pkce", "", json{{"auth_code", code}, {"code_verifier", verifier}}.dump());
  };
  const std::string verifier(64, 'v');
  Answer first = exchange(verifier, code_for(verifier));
  ASSERT_EQ(first.status, 200) << first.body;
  const std::string uid = first.json()["user"]["id"];

  // The other process's link: the login's lock held and its key written, not yet committed.
  PostgresDatabase other(svc.database());
  auto tx = std::make_unique<Transaction>(other);
  other.lock_key(user_lock(uid));
  auto meta = json::parse(std::get<std::string>(other.query("SELECT app_metadata FROM auth_users WHERE id = ?", {uid})[0][0]));
  meta["pubkey"] = std::string(64, 'c');
  other.run("UPDATE auth_users SET app_metadata = ? WHERE id = ?", {meta.dump(), uid});

  const std::string second_verifier(64, 'w');
  const std::string code = code_for(second_verifier);
  std::atomic<bool> done{false};
  Answer answer;
  std::thread signing_in([&] {
    answer = exchange(second_verifier, code);
    done = true;
  });
  // The exchange comes to wait on the login (its lock, or its row), then the link commits.
  PostgresDatabase watch(svc.database());
  bool waiting = false;
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
       !waiting && !done && std::chrono::steady_clock::now() < deadline;)
    waiting = !watch.query("SELECT 1 FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND pid <> pg_backend_pid()").empty();
  ASSERT_TRUE(waiting);
  tx->commit();
  signing_in.join();
  ASSERT_EQ(answer.status, 200) << answer.body;
  auto stored = json::parse(std::get<std::string>(watch.query("SELECT app_metadata FROM auth_users WHERE id = ?", {uid})[0][0]));
  EXPECT_EQ(stored.value("pubkey", ""), std::string(64, 'c')) << "the sign-in wrote the login back without its key";
}

}  // namespace mlsync::live

namespace mlsync::live {

// A process stuck inside a transaction holds its account's lock; the other's writers of that
// account give up after the lock timeout. On every route that answer is 503 40001 (retry) in the
// route's own form, never a 500 that supabase-js would take for a failure (and end a session on).
TEST_F(MultiProcess, AWaitForAnAccountsLockThatGivesUpAnswers503OnEveryRoute) {
  // Threads enough for every case to wait out the lock timeout side by side.
  LiveService svc({"--threads", "5"});
  Account a = svc.linked_account();
  ASSERT_TRUE(put_note(svc, a, note_id(1, 0), "v0"));
  PostgresDatabase stuck(svc.database());
  Transaction held(stuck);
  stuck.lock_key(account_lock(a.pubkey));
  stuck.lock_key("refresh " + sha256_hex(a.refresh_token));
  struct Case {
    std::string method, target, body;
    std::function<std::string(const json&)> code;  // where the route's form puts the code
  };
  const auto pg_code = [](const json& b) { return b.value("code", ""); };
  const std::vector<Case> cases = {
      {"PATCH", "/rest/v1/notes?id=eq." + note_id(1, 0), json{{"nonce", "v1"}}.dump(), pg_code},
      {"POST", "/rest/v1/rpc/device_heartbeat", json{{"p_device_id", std::string(32, 'a')}}.dump(), pg_code},
      {"DELETE", "/storage/v1/object/encrypted-images", json{{"prefixes", {a.pubkey + "/x"}}}.dump(),
       [](const json& b) { return b.value("error", ""); }},
      // An upload's bytes go out before its lock is taken, in one pipeline with it.
      {"POST", "/storage/v1/object/encrypted-images/" + a.pubkey + "/00000000-0000-4000-8000-00000000f001",
       std::string(1 << 20, 'u'), [](const json& b) { return b.value("error", ""); }},
      {"POST", "/auth/v1/token?grant_type=refresh_token", json{{"refresh_token", a.refresh_token}}.dump(),
       [](const json& b) { return b.value("error_code", ""); }},
  };
  // Side by side: each waits out the lock timeout.
  std::vector<Answer> answers(cases.size());
  std::vector<std::thread> callers;
  for (size_t i = 0; i < cases.size(); ++i)
    callers.emplace_back([&, i] {
      answers[i] = svc.call(cases[i].method, cases[i].target, a.access_token, cases[i].body,
                            {{"Content-Type", "application/json"}});
    });
  for (auto& t : callers) t.join();
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(answers[i].status, 503) << cases[i].target << ": " << answers[i].body;
    EXPECT_EQ(cases[i].code(answers[i].json()), "40001") << cases[i].target << ": " << answers[i].body;
  }
}

}  // namespace mlsync::live
