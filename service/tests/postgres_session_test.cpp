// The PostgreSQL backend against a real server whose own settings differ from the defaults.
#include "postgres_cluster.h"
#include "postgres_database.h"
#include "quotas.h"
#include "service.h"
#include "storage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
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
