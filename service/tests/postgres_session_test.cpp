// The PostgreSQL backend against a real server whose own settings differ from the defaults.
#include "live_service.h"
#include "postgres_cluster.h"
#include "postgres_database.h"
#include "quotas.h"
#include "service.h"
#include "storage.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

namespace mlsync::live {

namespace {

// A new database with `setting` as its default for every session that connects to it.
std::string database_with(const std::string& setting) {
  std::string url = shared_postgres().create_database();
  PostgresDatabase admin(url);
  auto name = std::get<std::string>(admin.query("SELECT current_database()")[0][0]);
  admin.exec("ALTER DATABASE \"" + name + "\" SET " + setting);
  return url;
}

}  // namespace

// Stored pictures are bytea rows: an operator's older output format must not change the bytes
// a download answers with.
TEST(PostgresSession, BytesReadBackAsStoredWhateverTheServersOutputFormat) {
  PostgresDatabase db(database_with("bytea_output = 'escape'"));
  db.exec("CREATE TABLE objects (id BIGINT PRIMARY KEY, bytes BYTEA NOT NULL)");
  std::string all_bytes;
  for (int i = 0; i < 256; ++i) all_bytes.push_back(static_cast<char>(i));
  const std::vector<std::string> cases = {all_bytes, "\\x41", "plain text", std::string(1, '\0'), ""};
  for (size_t i = 0; i < cases.size(); ++i)
    db.run("INSERT INTO objects (id, bytes) VALUES (?, ?)", {static_cast<int64_t>(i), Blob{cases[i]}});
  auto rows = db.query("SELECT id, bytes FROM objects ORDER BY id");
  ASSERT_EQ(rows.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(std::get<std::string>(rows[i][1]), cases[i]) << "case " << i;
}

}  // namespace mlsync::live


namespace mlsync::live {

// A server restart ends every connection of every service process. The next read and the next
// write transaction are served on a new connection, not answered with a failure.
TEST(PostgresSession, ASessionTheServerEndedIsMadeAgainForTheNextReadOrTransaction) {
  std::string url = shared_postgres().create_database();
  PostgresDatabase db(url), admin(url);
  db.exec("CREATE TABLE t (a BIGINT)");
  auto end_session = [&] {
    // Waits (up to 10 s) until the session is gone.
    auto ended = admin.query("SELECT pg_terminate_backend(?::int, 10000)", {db.query("SELECT pg_backend_pid()")[0][0]});
    ASSERT_EQ(std::get<int64_t>(ended[0][0]), 1);
  };
  end_session();
  EXPECT_EQ(std::get<int64_t>(db.query("SELECT COUNT(*) FROM t")[0][0]), 0);
  end_session();
  {
    Transaction tx(db);
    db.lock_key("k");
    db.run("INSERT INTO t (a) VALUES (?)", {int64_t{7}});
    tx.commit();
  }
  EXPECT_EQ(std::get<int64_t>(db.query("SELECT SUM(a) FROM t")[0][0]), 7);
}

// A session that ends inside a transaction fails that transaction, whose writes are gone: nothing
// is sent again there, and the commit never reports success.
TEST(PostgresSession, ASessionEndedInsideATransactionFailsItAndTheNextIsServed) {
  std::string url = shared_postgres().create_database();
  PostgresDatabase db(url), admin(url);
  db.exec("CREATE TABLE t (a BIGINT)");
  auto pid = db.query("SELECT pg_backend_pid()")[0][0];
  EXPECT_THROW(
      {
        Transaction tx(db);
        db.run("INSERT INTO t (a) VALUES (?)", {int64_t{1}});
        admin.query("SELECT pg_terminate_backend(?::int, 10000)", {pid});
        db.query("SELECT COUNT(*) FROM t");
        tx.commit();
      },
      DbError);
  EXPECT_EQ(std::get<int64_t>(db.query("SELECT COUNT(*) FROM t")[0][0]), 0);
}

}  // namespace mlsync::live

namespace mlsync::live {

// PostgreSQL ends a transaction at its first failed statement and answers the COMMIT that follows
// with a rollback: that commit must fail, never report the earlier writes as made.
TEST(PostgresSession, ACommitOfATransactionWithAFailedStatementFails) {
  PostgresDatabase db(shared_postgres().create_database());
  db.exec("CREATE TABLE t (a BIGINT PRIMARY KEY)");
  db.run("INSERT INTO t (a) VALUES (?)", {int64_t{1}});
  {
    Transaction tx(db);
    db.run("INSERT INTO t (a) VALUES (?)", {int64_t{2}});
    try {
      db.run("INSERT INTO t (a) VALUES (?)", {int64_t{1}});
      ADD_FAILURE() << "a duplicate key was written";
    } catch (const DbError& e) {
      EXPECT_EQ(e.kind, DbError::Kind::Duplicate);
    }
    EXPECT_THROW(tx.commit(), DbError);
  }
  EXPECT_EQ(std::get<int64_t>(db.query("SELECT COUNT(*) FROM t")[0][0]), 1);
}

}  // namespace mlsync::live

namespace mlsync::live {

// A transaction's first statement refused before it is sent (a text holding NUL) still leaves the
// transaction open: what follows runs inside it and goes with its rollback, never on its own.
TEST(PostgresSession, AFirstStatementRefusedBeforeSendingLeavesItsTransactionWhole) {
  PostgresDatabase db(shared_postgres().create_database());
  db.exec("CREATE TABLE t (s TEXT)");
  {
    Transaction tx(db);
    EXPECT_THROW(db.run("INSERT INTO t (s) VALUES (?)", {std::string("a\0b", 3)}), DbError);
    db.run("INSERT INTO t (s) VALUES (?)", {std::string("rolled back")});
    EXPECT_EQ(std::get<int64_t>(db.query("SELECT COUNT(*) FROM t")[0][0]), 1);
  }
  EXPECT_EQ(std::get<int64_t>(db.query("SELECT COUNT(*) FROM t")[0][0]), 0) << "a write escaped its transaction";
  {
    Transaction tx(db);
    EXPECT_THROW(db.run("INSERT INTO t (s) VALUES (?)", {std::string("a\0b", 3)}), DbError);
    db.run("INSERT INTO t (s) VALUES (?)", {std::string("committed")});
    tx.commit();
  }
  EXPECT_EQ(std::get<int64_t>(db.query("SELECT COUNT(*) FROM t")[0][0]), 1);
}

}  // namespace mlsync::live

namespace mlsync::live {

// A transaction's first statement the server refuses to prepare is refused before BEGIN is sent:
// what follows still runs inside the transaction and goes with its rollback.
TEST(PostgresSession, AFirstStatementTheServerRefusesLeavesItsTransactionWhole) {
  PostgresDatabase db(shared_postgres().create_database());
  db.exec("CREATE TABLE t (s TEXT)");
  {
    Transaction tx(db);
    EXPECT_THROW(db.run("INSERT INTO missing (s) VALUES (?)", {std::string("x")}), DbError);
    db.run("INSERT INTO t (s) VALUES (?)", {std::string("rolled back")});
  }
  EXPECT_EQ(std::get<int64_t>(db.query("SELECT COUNT(*) FROM t WHERE s <> ?", {std::string("")})[0][0]), 0)
      << "a write escaped its transaction";
}

// Statements are prepared once a connection: the prepared ones stay few however many texts the
// filters make, each text runs again after they are forgotten, inside a transaction too, and a
// session the server ended prepares them again on its new connection.
TEST(PostgresSession, PreparedStatementsStayBoundedAndOutliveAForgettingAndANewSession) {
  std::string url = shared_postgres().create_database();
  PostgresDatabase db(url), admin(url);
  db.exec("CREATE TABLE t (a BIGINT, b BYTEA)");
  const std::string insert = "INSERT INTO t (a, b) VALUES (?, ?)";
  db.run(insert, {int64_t{1}, Blob{std::string("\0\1", 2)}});
  db.run(insert, {int64_t{2}, std::monostate{}});
  {
    Transaction tx(db);
    for (int64_t i = 0; i < 600; ++i) {
      auto rows = db.query("SELECT COUNT(*) + " + std::to_string(i) + " FROM t WHERE a >= ?", {int64_t{1}});
      ASSERT_EQ(std::get<int64_t>(rows.at(0)[0]), 2 + i);
    }
    db.run(insert, {int64_t{3}, Blob{std::string("\2")}});
    tx.commit();
  }
  auto held = db.query("SELECT COUNT(*) FROM pg_prepared_statements WHERE name LIKE ?", {std::string("ml%")});
  EXPECT_LE(std::get<int64_t>(held.at(0)[0]), 256);
  auto ended = admin.query("SELECT pg_terminate_backend(?::int, 10000)", {db.query("SELECT pg_backend_pid()")[0][0]});
  ASSERT_EQ(std::get<int64_t>(ended[0][0]), 1);
  auto rows = db.query("SELECT b FROM t WHERE a = ?", {int64_t{1}});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::get<std::string>(rows[0][0]), std::string("\0\1", 2));
  {
    Transaction tx(db);
    db.run(insert, {int64_t{4}, Blob{std::string("\3")}});
    tx.commit();
  }
  EXPECT_EQ(std::get<int64_t>(db.query("SELECT COUNT(*) FROM t WHERE a > ?", {int64_t{0}})[0][0]), 4);
}

}  // namespace mlsync::live

namespace mlsync::live {

// Every note write reads the account's stored objects: through the owner's index, never by
// reading the objects of every account in the bucket.
TEST(PostgresSession, TheAccountsObjectsAreFoundByTheOwnersIndex) {
  std::string url = shared_postgres().create_database();
  Service service(ServiceConfig{}, std::make_unique<PostgresDatabase>(url));
  PostgresDatabase db(url);
  // The tables are nearly empty: the planner is told that reading one whole costs the most.
  db.exec("SET enable_seqscan = off");
  const std::string account(64, 'a');
  const int64_t id_at = static_cast<int64_t>(account.size() + 2);
  std::string plan;
  for (const auto& line : db.query(std::string("EXPLAIN ") + kAccountObjectsSql,
                                   {id_at, account, std::string(kImageBucket), id_at}))
    plan += std::get<std::string>(line.at(0)) + "\n";
  EXPECT_NE(plan.find("storage_objects_owner"), std::string::npos) << plan;
  EXPECT_NE(plan.find("owner = "), std::string::npos) << plan;
  EXPECT_EQ(plan.find("Seq Scan on storage_objects"), std::string::npos) << plan;
}

}  // namespace mlsync::live

namespace mlsync::live {

// A writer's lock is held before its next statement reads: a writer waiting for an account's
// lock sees what the holder committed (its read is not planned or begun before the wait ends),
// also when the lock goes out in one pipeline with that read.
TEST(PostgresSession, AWriterWaitingForALockReadsWhatItsHolderCommitted) {
  std::string url = shared_postgres().create_database();
  PostgresDatabase holder(url), waiter(url), admin(url);
  holder.exec("CREATE TABLE t (a BIGINT)");
  for (const bool queued : {false, true}) {
    SCOPED_TRACE(queued ? "lock sent with the read" : "lock sent alone");
    Transaction held(holder);
    holder.lock_key("account k");
    holder.run("INSERT INTO t (a) VALUES (?)", {int64_t{1}});
    std::optional<int64_t> seen;
    std::atomic<bool> read{false};
    std::thread second([&] {
      Transaction tx(waiter);
      if (queued) waiter.lock_key_later("account k");
      else waiter.lock_key("account k");
      seen = std::get<int64_t>(waiter.query("SELECT COUNT(*) FROM t WHERE a > ?", {int64_t{0}})[0][0]);
      read = true;
      tx.commit();
    });
    // Until the second writer waits for the lock (or read without waiting, which fails below).
    for (int64_t waiting = 0; waiting == 0 && !read;)
      waiting = std::get<int64_t>(
          admin.query("SELECT COUNT(*) FROM pg_locks WHERE locktype = ? AND NOT granted", {std::string("advisory")})[0][0]);
    const int64_t committed = std::get<int64_t>(holder.query("SELECT COUNT(*) FROM t")[0][0]);
    held.commit();
    second.join();
    EXPECT_EQ(seen, committed);
  }
}

}  // namespace mlsync::live

namespace mlsync::live {

// Statements sent later run in their order, inside their transaction, before the statement that
// takes them along: nothing of them is seen outside before the commit, all of it after.
TEST(PostgresSession, StatementsSentLaterRunInOrderInsideTheirTransaction) {
  std::string url = shared_postgres().create_database();
  PostgresDatabase db(url), other(url);
  db.exec("CREATE TABLE t (a BIGINT PRIMARY KEY, b BIGINT NOT NULL)");
  Transaction tx(db);
  Later first = db.later("INSERT INTO t (a, b) VALUES (?, ?) RETURNING a", {int64_t{1}, int64_t{10}});
  Later second = db.later("UPDATE t SET b = b + ? WHERE a = ? RETURNING b", {int64_t{5}, int64_t{1}});
  db.lock_key_later("k");
  // Waited for: the three above go with it, and ran before it.
  EXPECT_EQ(std::get<int64_t>(db.query("SELECT b FROM t WHERE a = ?", {int64_t{1}}).at(0)[0]), 15);
  EXPECT_EQ(std::get<int64_t>(first.rows().at(0)[0]), 1);
  EXPECT_EQ(std::get<int64_t>(second.rows().at(0)[0]), 15);
  EXPECT_EQ(std::get<int64_t>(other.query("SELECT COUNT(*) FROM t")[0][0]), 0);
  // Queued last, answered by the commit that takes it along.
  Later last = db.later("INSERT INTO t (a, b) VALUES (?, ?) RETURNING b", {int64_t{2}, int64_t{20}});
  tx.commit();
  EXPECT_EQ(std::get<int64_t>(last.rows().at(0)[0]), 20);
  EXPECT_EQ(std::get<int64_t>(other.query("SELECT SUM(b) FROM t")[0][0]), 35);
}

// A statement sent later that fails fails its whole transaction, whichever call sends it: the
// failure comes back as the server gave it, the commit is refused, and nothing is kept. A rolled
// back transaction sends nothing it queued.
TEST(PostgresSession, AStatementSentLaterThatFailsFailsItsTransaction) {
  std::string url = shared_postgres().create_database();
  PostgresDatabase db(url), other(url);
  db.exec("CREATE TABLE t (a BIGINT PRIMARY KEY)");
  db.run("INSERT INTO t (a) VALUES (?)", {int64_t{1}});
  const auto duplicate = [&] { return db.later("INSERT INTO t (a) VALUES (?)", {int64_t{1}}); };
  struct Case {
    std::string name;
    std::function<void()> send;  // sends what is queued
  };
  const std::vector<Case> cases = {
      {"taken along by a read", [&] { db.query("SELECT COUNT(*) FROM t"); }},
      {"taken along by a write", [&] { db.run("INSERT INTO t (a) VALUES (?)", {int64_t{3}}); }},
      {"sent by a flush", [&] { db.flush(); }},
      {"taken along by the commit", [&] { db.commit(); }},
  };
  for (const bool begun : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (begun ? ", transaction begun before" : ", first of its transaction"));
      {
        Transaction tx(db);
        if (begun) db.run("INSERT INTO t (a) VALUES (?)", {int64_t{2}});
        db.later("INSERT INTO t (a) VALUES (?)", {int64_t{4}});
        Later refused = duplicate();
        Later after = db.later("INSERT INTO t (a) VALUES (?)", {int64_t{5}});
        try {
          c.send();
          ADD_FAILURE() << "the duplicate key went unnoticed";
        } catch (const DbError& e) {
          EXPECT_EQ(e.kind, DbError::Kind::Duplicate) << e.what();
        }
        EXPECT_THROW(refused.rows(), DbError);
        EXPECT_THROW(after.rows(), DbError);
        EXPECT_THROW(tx.commit(), DbError);
      }
      EXPECT_EQ(std::get<int64_t>(other.query("SELECT COUNT(*) FROM t")[0][0]), 1);
    }
  }
  // A text the server refuses to prepare fails the transaction too, before anything of it is sent.
  {
    Transaction tx(db);
    db.later("INSERT INTO t (a) VALUES (?)", {int64_t{6}});
    db.later("INSERT INTO no_such_table (a) VALUES (?)", {int64_t{7}});
    EXPECT_THROW(db.query("SELECT COUNT(*) FROM t WHERE a > ?", {int64_t{0}}), DbError);
    EXPECT_THROW(tx.commit(), DbError);
  }
  {
    Transaction tx(db);
    Later dropped = db.later("INSERT INTO t (a) VALUES (?)", {int64_t{8}});
    db.rollback();
    EXPECT_THROW(dropped.rows(), DbError);
  }
  EXPECT_EQ(std::get<int64_t>(other.query("SELECT COUNT(*) FROM t")[0][0]), 1);
}

// A session the server ended between transactions: a transaction whose BEGIN had not gone out is
// sent whole on a new connection, statements sent later included.
TEST(PostgresSession, ATransactionOfStatementsSentLaterIsSentWholeOnANewSession) {
  std::string url = shared_postgres().create_database();
  PostgresDatabase db(url), admin(url);
  db.exec("CREATE TABLE t (a BIGINT)");
  const auto end_session = [&] {
    auto ended = admin.query("SELECT pg_terminate_backend(?::int, 10000)", {db.query("SELECT pg_backend_pid()")[0][0]});
    ASSERT_EQ(std::get<int64_t>(ended[0][0]), 1);
  };
  end_session();
  {
    Transaction tx(db);
    db.lock_key_later("k");
    db.later("INSERT INTO t (a) VALUES (?)", {int64_t{1}});
    db.run("INSERT INTO t (a) VALUES (?)", {int64_t{2}});
    db.later("INSERT INTO t (a) VALUES (?)", {int64_t{4}});
    tx.commit();
  }
  EXPECT_EQ(std::get<int64_t>(admin.query("SELECT SUM(a) FROM t")[0][0]), 7);
  // Nothing but queued statements: the commit sends them first, then itself.
  end_session();
  {
    Transaction tx(db);
    db.lock_key_later("k");
    db.later("INSERT INTO t (a) VALUES (?)", {int64_t{8}});
    tx.commit();
  }
  EXPECT_EQ(std::get<int64_t>(admin.query("SELECT SUM(a) FROM t")[0][0]), 15);
}

}  // namespace mlsync::live

namespace mlsync::live {

namespace {

// A slow link to a database of the shared cluster: a loopback port whose connections are relayed
// to the server, what the client sends at no more than `bytes_per_second` (what the server sends
// passes freely).
class SlowLink {
 public:
  SlowLink(const std::string& url, size_t bytes_per_second) : bytes_per_second_(bytes_per_second) {
    static const std::regex address(R"(^postgres://postgres@/([^?]+)\?host=([^&]+)&port=(\d+)$)");
    std::smatch m;
    if (!std::regex_match(url, m, address)) throw std::runtime_error("not a database of the shared cluster: " + url);
    database_ = m[1];
    server_socket_ = std::string(m[2]) + "/.s.PGSQL." + std::string(m[3]);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
      throw std::runtime_error("the link cannot listen");
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_all(); });
  }
  ~SlowLink() {
    stop_ = true;
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
    for (auto& t : pumps_) t.join();
    for (int fd : sockets_) ::close(fd);
    ::close(listener_);
  }
  SlowLink(const SlowLink&) = delete;
  SlowLink& operator=(const SlowLink&) = delete;

  // The same database, reached through the link.
  std::string url() const { return "postgres://postgres@127.0.0.1:" + std::to_string(port_) + "/" + database_; }

 private:
  void accept_all() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un u{};
      u.sun_family = AF_UNIX;
      std::snprintf(u.sun_path, sizeof u.sun_path, "%s", server_socket_.c_str());
      if (::connect(server, reinterpret_cast<sockaddr*>(&u), sizeof u) != 0) {
        ::close(server);
        ::close(client);
        continue;
      }
      std::lock_guard lock(mutex_);
      sockets_.insert(sockets_.end(), {client, server});
      pumps_.emplace_back([this, client, server] { pump(client, server, bytes_per_second_); });
      pumps_.emplace_back([this, client, server] { pump(server, client, 0); });
    }
  }
  // Passes bytes on until either side ends, then ends both directions.
  static void pump(int from, int to, size_t bytes_per_second) {
    char chunk[16384];
    for (;;) {
      ssize_t n = ::read(from, chunk, sizeof chunk);
      if (n <= 0) break;
      bool sent = true;
      for (ssize_t at = 0; at < n && sent;) {
        ssize_t w = ::send(to, chunk + at, static_cast<size_t>(n - at), MSG_NOSIGNAL);
        sent = w > 0;
        at += sent ? w : 0;
      }
      if (!sent) break;
      if (bytes_per_second) std::this_thread::sleep_for(std::chrono::microseconds(n * 1000000 / static_cast<ssize_t>(bytes_per_second)));
    }
    ::shutdown(from, SHUT_RDWR);
    ::shutdown(to, SHUT_RDWR);
  }

  size_t bytes_per_second_;
  std::string database_;
  std::string server_socket_;
  int listener_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> sockets_;
  std::vector<std::thread> pumps_;
};

}  // namespace

// PostgreSQL ends a session left idle inside a transaction for 15 s, and it counts the time a
// statement takes to arrive after the one before as idle. On a link slow enough that an upload's
// bytes take longer than that to reach the server, the upload is still stored, whole: its bytes
// never go out between two statements of their transaction.
TEST(PostgresSession, AnUploadSlowerToReachTheServerThanTheIdleLimitIsStored) {
  constexpr size_t kRate = 128 << 10;  // bytes a second
  const std::string bytes(3 << 20, 'u');  // 24 s on the link at the least
  SlowLink link(shared_postgres().create_database(), kRate);
  LiveService svc({"--database", link.url(), "--threads", "2"});
  Account a = svc.linked_account();
  const std::string object = "/storage/v1/object/encrypted-images/" + a.pubkey + "/00000000-0000-4000-8000-00000000e001";
  const auto started = std::chrono::steady_clock::now();
  Answer stored = svc.exchange(http_request("POST", object, {{"apikey", svc.anon_key()}, {"Authorization", "Bearer " + a.access_token},
                                                            {"Content-Type", "image/png"}, {"Connection", "close"}},
                                            bytes),
                               true, false, std::chrono::seconds(600));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_TRUE(stored.answered) << "no answer to the upload";
  EXPECT_EQ(stored.status, 200) << stored.body;
  EXPECT_GT(took, 15.0) << "the link was not slower than the idle limit";
  Answer fetched = svc.exchange(http_request("GET", "/storage/v1/object/authenticated/encrypted-images/" + a.pubkey + "/00000000-0000-4000-8000-00000000e001",
                                             {{"apikey", svc.anon_key()}, {"Authorization", "Bearer " + a.access_token}}),
                                true, false, std::chrono::seconds(600));
  EXPECT_EQ(fetched.status, 200);
  EXPECT_TRUE(fetched.body == bytes) << "the stored object is not the upload (" << fetched.body.size() << " bytes)";
}

}  // namespace mlsync::live
