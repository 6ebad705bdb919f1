#include "thread_connections.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace mlsync {
namespace {

struct TempFolder {
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ml-connections-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    path = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

int64_t count(Database& db, const std::string& sql) { return std::get<int64_t>(db.query(sql)[0][0]); }

// Request threads on SQLite: each bound thread has a connection of its own, their read-modify-write
// transactions take turns (no increment is lost), and every connection's commits join the one
// group commit, so all of them become durable.
TEST(ThreadConnections, BoundThreadsHaveTheirOwnConnectionsWritersTakeTurnsAndCommitsAreShared) {
  TempFolder dir;
  constexpr int kThreads = 4;
  constexpr int kIncrements = 200;  // per thread
  auto primary = std::make_unique<SqliteDatabase>(dir.path + "/sync.db");
  primary->share_commits();
  SqliteDatabase& first = *primary;
  std::vector<std::unique_ptr<Database>> list;
  list.push_back(std::move(primary));
  for (int i = 0; i < kThreads; ++i) list.push_back(std::make_unique<SqliteDatabase>(first));
  ThreadConnections db(std::move(list));
  db.exec("CREATE TABLE counter (v BIGINT NOT NULL)");
  db.run("INSERT INTO counter (v) VALUES (0)");

  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&db, i] {
      db.bind(static_cast<size_t>(i + 1));
      // A temporary table lives in its connection alone: the same name on every thread would
      // collide if two of them shared one.
      db.exec("CREATE TEMP TABLE only_here (x BIGINT)");
      for (int k = 0; k < kIncrements; ++k) {
        Transaction tx(db);
        int64_t v = count(db, "SELECT v FROM counter");
        db.run("UPDATE counter SET v = ?", {v + 1});
        tx.commit();
      }
    });
  for (auto& t : threads) t.join();

  EXPECT_EQ(count(db, "SELECT v FROM counter"), int64_t{kThreads} * kIncrements) << "an increment was lost";
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM sqlite_temp_master"), 0) << "an unbound thread used a request thread's connection";

  GroupCommit& group = *db.group_commit();
  EXPECT_GE(group.committed(), uint64_t{kThreads} * kIncrements) << "commits of the other connections went uncounted";
  std::mutex mutex;
  std::condition_variable synced;
  uint64_t durable = group.durable();
  group.set_listener([&](uint64_t d) {
    std::lock_guard lock(mutex);
    durable = d;
    synced.notify_all();
  });
  const uint64_t target = group.committed();
  {
    std::unique_lock lock(mutex);
    synced.wait(lock, [&] { return std::max(durable, group.durable()) >= target; });
  }
  group.set_listener(nullptr);
  db.close();
  SqliteDatabase reopened(dir.path + "/sync.db");
  EXPECT_EQ(count(reopened, "SELECT v FROM counter"), int64_t{kThreads} * kIncrements);
}

}  // namespace
}  // namespace mlsync
