// Many clients writing at once against the built service, with commits shared (the default) and
// made one by one: a SIGKILL loses no acknowledged write; compare-and-swap updates never both
// win from one version; stamps rise along every note's history and never repeat in an account;
// a keyset pull running beside the writers misses no row.
#include "live_service.h"
#include "postgres_cluster.h"

#include "codec.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace mlsync::live {

using nlohmann::json;

namespace {

const std::vector<std::string> kSignUps = {"--rate-limit", "sign-up=1000/60"};

std::string note_id(int account, int n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%06d%06d", account % 1000000, n % 1000000);
  return buf;
}

std::vector<Account> accounts(const LiveService& svc, int n) {
  std::vector<Account> out;
  for (int i = 0; i < n; ++i) out.push_back(svc.linked_account());
  return out;
}

json note_row(const Account& a, const std::string& id, const std::string& nonce) {
  return {{"id", id}, {"user_pubkey", a.pubkey}, {"nonce", nonce}, {"ciphertext", std::string(200, 'c')},
          {"updated_at", "2026-01-01T00:00:00Z"}};
}

std::set<std::string> stored_ids(const LiveService& svc, const Account& a) {
  Answer r = svc.call("GET", "/rest/v1/notes?select=id&user_pubkey=eq." + a.pubkey, a.access_token);
  EXPECT_EQ(r.status, 200) << r.body;
  std::set<std::string> ids;
  for (const auto& row : r.json()) ids.insert(row["id"].get<std::string>());
  return ids;
}

// One compare-and-swap that won: the version it replaced, the one it wrote, and its stamp.
struct Swap {
  std::string from;
  std::string to;
  std::string changed_at;
};

}  // namespace

TEST(ConcurrentWrites, ASigkillWhileFiftyClientsWriteLosesNoAcknowledgedWrite) {
  LiveService svc(kSignUps);
  constexpr int kClients = 50;
  constexpr int kAccounts = 10;
  constexpr int kAckedBeforeKill = 600;
  auto owners = accounts(svc, kAccounts);

  std::mutex mutex;
  std::condition_variable progress;
  std::vector<std::set<std::string>> acked(kAccounts);
  int acked_total = 0;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      const Account& owner = owners[c % kAccounts];
      for (int n = 0;; ++n) {
        std::string id = note_id(c, n);
        Answer a = svc.call("POST", "/rest/v1/notes", owner.access_token, note_row(owner, id, "n").dump());
        if (!a.answered) return;  // the service is gone
        ASSERT_EQ(a.status, 201) << a.body;
        std::lock_guard lock(mutex);
        acked[c % kAccounts].insert(id);
        ++acked_total;
        progress.notify_all();
      }
    });
  }
  {
    std::unique_lock lock(mutex);
    progress.wait(lock, [&] { return acked_total >= kAckedBeforeKill; });
  }
  svc.kill();
  for (auto& t : clients) t.join();

  svc.start();
  for (int i = 0; i < kAccounts; ++i) {
    auto stored = stored_ids(svc, owners[i]);
    for (const auto& id : acked[i]) EXPECT_TRUE(stored.count(id)) << "acknowledged note " << id << " was lost";
  }
  EXPECT_GE(acked_total, kAckedBeforeKill);
}

// The request threads' write transactions take turns on one connection: a write refused after
// some of its rows went in (a duplicate or a bad value further down its batch) leaves none of
// them there, and nothing of it reaches the transaction of the writer after it.
// A browser sends a preflight before each compare-and-swap update (every update's address is its
// own). Preflights are answered apart from the requests that touch the database: on one kept-alive
// connection each preflight and each update still gets its own answer, in order, the preflight
// with the whole CORS grant, while other clients' writes are being synced.
TEST(ConcurrentWrites, PreflightsAndUpdatesOnOneConnectionAreAnsweredInOrder) {
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  namespace http = beast::http;
  LiveService svc(kSignUps);
  const auto all = accounts(svc, 3);
  const Account& a = all[0];
  constexpr int kNotes = 20;
  for (int n = 0; n < kNotes; ++n) {
    Answer put = svc.call("POST", "/rest/v1/notes", a.access_token, json::array({note_row(a, note_id(0, n), "v0")}).dump());
    ASSERT_EQ(put.status, 201) << put.body;
  }
  // Writers of other accounts keep commits (and their syncs) under way throughout.
  std::atomic<bool> done{false};
  std::vector<std::thread> others;
  for (int w = 1; w < 3; ++w) {
    others.emplace_back([&, w] {
      for (int n = 0; !done; ++n) {
        Answer put = svc.call("POST", "/rest/v1/notes", all[w].access_token,
                              json::array({note_row(all[w], note_id(w, n), "v0")}).dump());
        if (put.status != 201) ADD_FAILURE() << put.status << " " << put.body;
      }
    });
  }
  const std::string origin = "http://127.0.0.1:5173";
  std::string raw;
  for (int n = 0; n < kNotes; ++n) {
    const std::string target = "/rest/v1/notes?select=id,nonce&id=eq." + note_id(0, n) + "&nonce=eq.v0";
    raw += http_request("OPTIONS", target,
                        {{"Origin", origin}, {"Access-Control-Request-Method", "PATCH"},
                         {"Access-Control-Request-Headers", "apikey,authorization,content-type,prefer"}});
    raw += http_request("PATCH", target,
                        {{"Origin", origin}, {"apikey", svc.anon_key()}, {"Authorization", "Bearer " + a.access_token},
                         {"Content-Type", "application/json"}, {"Prefer", "return=representation"}},
                        json{{"nonce", "v1"}, {"ciphertext", std::string(300, 'u')}}.dump());
  }
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), svc.port()});
  asio::write(socket, asio::buffer(raw));
  beast::flat_buffer buffer;
  for (int n = 0; n < kNotes; ++n) {
    SCOPED_TRACE("note " + std::to_string(n));
    http::response<http::string_body> preflight;
    http::read(socket, buffer, preflight);
    EXPECT_EQ(preflight.result_int(), 204u);
    EXPECT_TRUE(preflight.keep_alive());
    EXPECT_EQ(preflight[http::field::access_control_allow_origin], origin);
    EXPECT_NE(std::string(preflight[http::field::access_control_allow_methods]).find("PATCH"), std::string::npos);
    EXPECT_NE(std::string(preflight[http::field::access_control_allow_headers]).find("apikey"), std::string::npos);
    EXPECT_EQ(preflight[http::field::access_control_max_age], "86400");
    http::response<http::string_body> update;
    http::read(socket, buffer, update);
    ASSERT_EQ(update.result_int(), 200u) << update.body();
    EXPECT_EQ(update[http::field::access_control_allow_origin], origin);
    EXPECT_EQ(json::parse(update.body()), json::parse(R"([{"id":")" + note_id(0, n) + R"(","nonce":"v1"}])"));
  }
  done = true;
  for (auto& t : others) t.join();
}

TEST(ConcurrentWrites, WritesRefusedHalfWayLeaveNothingInTheWritesBesideThem) {
  LiveService svc(kSignUps);
  constexpr int kClients = 12;
  constexpr int kRounds = 30;
  auto owners = accounts(svc, 4);
  std::mutex mutex;
  std::vector<std::set<std::string>> acked(owners.size()), refused(owners.size());
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      const size_t o = static_cast<size_t>(c) % owners.size();
      const Account& owner = owners[o];
      for (int n = 0; n < kRounds; ++n) {
        const std::string first = note_id(c, 2 * n), second = note_id(c, 2 * n + 1);
        json batch = json::array({note_row(owner, first, "n"), note_row(owner, second, "n")});
        int want = 201;
        if (n % 3 == 1) batch[1]["id"] = first, want = 409;                      // its own first row again
        else if (n % 3 == 2) batch[1]["updated_at"] = "yesterday", want = 400;  // a time that is none
        Answer a = svc.call("POST", "/rest/v1/notes", owner.access_token, batch.dump());
        EXPECT_EQ(a.status, want) << a.body;
        std::lock_guard lock(mutex);
        for (const auto& id : {first, second}) (a.status == 201 ? acked : refused)[o].insert(id);
      }
    });
  }
  for (auto& t : clients) t.join();
  for (size_t i = 0; i < owners.size(); ++i) {
    auto stored = stored_ids(svc, owners[i]);
    for (const auto& id : acked[i]) EXPECT_TRUE(stored.count(id)) << "acknowledged note " << id << " is missing";
    for (const auto& id : refused[i]) EXPECT_FALSE(stored.count(id)) << "a refused write's note " << id << " was stored";
    EXPECT_EQ(stored.size(), acked[i].size());
  }
}

class ConcurrentCas : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(ConcurrentCas, ConflictsAreRefusedStampsRiseAndAKeysetPullMissesNothing) {
  std::vector<std::string> args = kSignUps;
  args.insert(args.end(), GetParam().begin(), GetParam().end());
  LiveService svc(args);
  constexpr int kAccounts = 2;
  constexpr int kNotes = 10;         // per account
  constexpr int kWriters = 24;       // per account
  constexpr int kAttempts = 30;      // per writer
  constexpr int kPageSize = 4;
  auto owners = accounts(svc, kAccounts);
  for (int a = 0; a < kAccounts; ++a)
    for (int n = 0; n < kNotes; ++n)
      ASSERT_EQ(svc.call("POST", "/rest/v1/notes", owners[a].access_token, note_row(owners[a], note_id(a, n), "v0").dump())
                    .status,
                201);

  std::mutex mutex;
  std::map<std::string, std::vector<Swap>> swaps;  // note id -> its winning swaps, in no order
  std::atomic<int> conflicts{0};
  std::atomic<int> writers_left{kAccounts * kWriters};
  std::vector<std::thread> threads;
  for (int a = 0; a < kAccounts; ++a) {
    for (int w = 0; w < kWriters; ++w) {
      threads.emplace_back([&, a, w] {
        // Counted also when a failed assertion ends the writer early: the pullers wait for none left.
        struct Finished {
          std::atomic<int>& left;
          ~Finished() { --left; }
        } finished{writers_left};
        const Account& owner = owners[a];
        std::mt19937 pick(static_cast<unsigned>(a * 1000 + w));
        for (int k = 0; k < kAttempts; ++k) {
          std::string id = note_id(a, static_cast<int>(pick() % kNotes));
          Answer read = svc.call("GET", "/rest/v1/notes?select=nonce&id=eq." + id, owner.access_token);
          ASSERT_EQ(read.status, 200) << read.body;
          std::string from = read.json()[0]["nonce"];
          std::string to = "w" + std::to_string(a) + "-" + std::to_string(w) + "-" + std::to_string(k);
          Answer swap = svc.call("PATCH", "/rest/v1/notes?select=nonce,changed_at&id=eq." + id + "&nonce=eq." + from,
                                 owner.access_token, json{{"nonce", to}}.dump(), {{"Prefer", "return=representation"}});
          ASSERT_EQ(swap.status, 200) << swap.body;
          json rows = swap.json();
          if (rows.empty()) {
            ++conflicts;
            continue;
          }
          ASSERT_EQ(rows.size(), 1u);
          std::lock_guard lock(mutex);
          swaps[id].push_back({from, to, rows[0]["changed_at"]});
        }
      });
    }
  }

  // Beside the writers, each account is pulled by keyset pages; what the pull last saw of every
  // note must end up being what is stored.
  std::vector<std::map<std::string, std::string>> pulled(kAccounts);
  std::vector<std::thread> pullers;
  for (int a = 0; a < kAccounts; ++a) {
    pullers.emplace_back([&, a] {
      const Account& owner = owners[a];
      std::string after_stamp, after_id;
      for (;;) {
        const bool writers_done = writers_left == 0;
        std::string target = "/rest/v1/notes?select=id,nonce,changed_at&user_pubkey=eq." + owner.pubkey +
                             "&order=changed_at.asc,id.asc&limit=" + std::to_string(kPageSize);
        if (!after_stamp.empty())
          target += "&or=" + url_encode("(changed_at.gt." + after_stamp + ",and(changed_at.eq." + after_stamp +
                                        ",id.gt." + after_id + "))");
        Answer page = svc.call("GET", target, owner.access_token);
        ASSERT_EQ(page.status, 200) << page.body;
        json rows = page.json();
        for (const auto& row : rows) {
          pulled[a][row["id"]] = row["nonce"];
          after_stamp = row["changed_at"];
          after_id = row["id"];
        }
        if (rows.empty() && writers_done) return;
      }
    });
  }
  for (auto& t : threads) t.join();
  for (auto& t : pullers) t.join();
  // A writer or puller that failed has said why; the chains below would only repeat it.
  if (HasFailure()) return;

  EXPECT_GT(conflicts.load(), 0) << "the writers never raced; the test proves nothing";
  for (int a = 0; a < kAccounts; ++a) {
    std::set<std::string> stamps;
    for (int n = 0; n < kNotes; ++n) {
      std::string id = note_id(a, n);
      Answer now = svc.call("GET", "/rest/v1/notes?select=nonce&id=eq." + id, owners[a].access_token);
      std::string stored = now.json()[0]["nonce"];
      // The winners of one note form one chain from its first version: no two replaced the same
      // version, and the stamps rise along it.
      std::map<std::string, Swap> by_from;
      for (const auto& s : swaps[id]) {
        EXPECT_TRUE(by_from.emplace(s.from, s).second) << "two swaps won from version " << s.from << " of " << id;
        EXPECT_TRUE(stamps.insert(s.changed_at).second) << "stamp " << s.changed_at << " given twice";
      }
      std::string version = "v0", stamp;
      size_t steps = 0;
      for (auto it = by_from.find(version); it != by_from.end(); it = by_from.find(version)) {
        EXPECT_GT(it->second.changed_at, stamp) << "stamps of " << id << " do not rise in commit order";
        stamp = it->second.changed_at;
        version = it->second.to;
        ++steps;
      }
      EXPECT_EQ(steps, swaps[id].size()) << "the winning swaps of " << id << " are not one chain";
      EXPECT_EQ(version, stored);
      EXPECT_EQ(pulled[a][id], stored) << "the keyset pull missed the last write of " << id;
    }
  }

  // Each answered write was durable when answered (a won swap, an insert: one commit each), and
  // no more fdatasyncs ran than commits became durable. Only SQLite's group commit counts them.
  json counts = svc.hook("commits");
  const bool grouped = !postgres_backend() && GetParam() != std::vector<std::string>{"--no-group-commit"};
  if (!grouped) {
    EXPECT_TRUE(counts["syncs"].is_null()) << counts;
    return;
  }
  size_t won = 0;
  for (const auto& [id, list] : swaps) won += list.size();
  const uint64_t durable = counts["durable"];
  EXPECT_GE(durable, won + kAccounts * kNotes) << counts;
  EXPECT_LE(durable, counts["commits"].get<uint64_t>()) << counts;
  EXPECT_GE(counts["syncs"].get<uint64_t>(), 1u) << counts;
  EXPECT_LE(counts["syncs"].get<uint64_t>(), durable) << counts;
}

INSTANTIATE_TEST_SUITE_P(Commits, ConcurrentCas,
                         ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"--no-group-commit"},
                                           std::vector<std::string>{"--threads", "16"}, std::vector<std::string>{"--threads", "1"}),
                         [](const auto& info) {
                           if (info.param.empty()) return std::string("Shared");
                           if (info.param[0] == "--no-group-commit") return std::string("OneByOne");
                           return "Threads" + info.param[1];
                         });

}  // namespace mlsync::live
