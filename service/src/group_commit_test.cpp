#include "database.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace mlsync {
namespace {

// A database file in a fresh folder, removed afterwards.
struct TempDb {
  TempDb() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ml-group-commit-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    folder = pattern;
    path = folder + "/sync.db";
  }
  ~TempDb() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  std::string folder;
  std::string path;
};

// A sync the test lets through one call at a time, and what the listener was told.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  int syncs_started = 0;
  int syncs_allowed = 0;
  std::vector<uint64_t> told;

  int sync(int fd) {
    std::unique_lock lock(mutex);
    ++syncs_started;
    changed.notify_all();
    changed.wait(lock, [&] { return syncs_started <= syncs_allowed; });
    lock.unlock();
    return ::fdatasync(fd);
  }
  void allow_one() {
    std::lock_guard lock(mutex);
    ++syncs_allowed;
    changed.notify_all();
  }
  void wait_for_sync(int n) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return syncs_started >= n; });
  }
  void wait_told(uint64_t durable) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return !told.empty() && told.back() >= durable; });
  }
  void tell(uint64_t durable) {
    std::lock_guard lock(mutex);
    told.push_back(durable);
    changed.notify_all();
  }
};

void insert(SqliteDatabase& db, int n) { db.run("INSERT INTO t (v) VALUES (?)", {static_cast<int64_t>(n)}); }

TEST(GroupCommit, ACommitCountsAsDurableOnlyAfterASyncThatBeganAfterIt) {
  TempDb dir;
  Gate gate;
  SqliteDatabase db(dir.path);
  db.exec("CREATE TABLE t (v INTEGER)");
  db.share_commits([&](int fd) { return gate.sync(fd); });
  GroupCommit& group = *db.group_commit();
  group.set_listener([&](uint64_t durable) { gate.tell(durable); });

  insert(db, 1);
  EXPECT_EQ(group.committed(), 1u);
  gate.wait_for_sync(1);  // the sync for commit 1 has begun and is held
  insert(db, 2);          // written while that sync runs: not covered by it
  insert(db, 3);
  EXPECT_EQ(group.durable(), 0u);
  gate.allow_one();
  gate.wait_told(1);
  EXPECT_EQ(gate.told.back(), 1u);
  EXPECT_EQ(group.durable(), 1u) << "commits made after a sync began wait for the next";
  EXPECT_EQ(group.syncs(), 1u);
  gate.wait_for_sync(2);
  EXPECT_EQ(group.committed(), 3u);
  gate.allow_one();
  gate.wait_told(3);
  EXPECT_EQ(group.durable(), 3u) << "one sync covers every commit made before it began";
  EXPECT_EQ(group.syncs(), 2u) << "commits 2 and 3 shared one";
  // A rolled-back transaction writes no commit.
  {
    Transaction tx(db);
    insert(db, 4);
  }
  EXPECT_EQ(group.committed(), 3u);
  group.set_listener(nullptr);
  gate.allow_one();
}

// A service out of descriptors (a flood of connections) must still make its commits durable: the
// log is opened with the group, not at its first sync.
TEST(GroupCommit, CommitsStayDurableWhenTheProcessRunsOutOfDescriptors) {
  TempDb dir;
  SqliteDatabase db(dir.path);
  db.exec("CREATE TABLE t (v INTEGER)");  // SQLite's own files are open, as after the schema
  db.share_commits();
  // A low ceiling for this process while the test takes every descriptor under it.
  rlimit was{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
  rlimit low = was;
  low.rlim_cur = std::min<rlim_t>(was.rlim_cur, 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> taken;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
  ASSERT_EQ(errno, EMFILE);
  db.run("INSERT INTO t (v) VALUES (1)");
  GroupCommit& group = *db.group_commit();
  const uint64_t target = group.committed();
  for (int i = 0; i < 1000 && group.durable() < target; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (int fd : taken) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &was);
  EXPECT_GE(group.durable(), target);
}

TEST(GroupCommit, CheckpointsKeepTheLogShortAndLoseNoCommit) {
  TempDb dir;
  constexpr int kRows = 3000;
  const std::string filler(4000, 'x');  // about a page a row
  {
    SqliteDatabase db(dir.path);
    db.share_commits();  // before the first write: a new database has no log yet
    db.exec("CREATE TABLE t (v INTEGER, filler TEXT)");
    for (int i = 0; i < kRows; ++i)
      db.run("INSERT INTO t (v, filler) VALUES (?, ?)", {static_cast<int64_t>(i), filler});
    struct stat log {};
    ASSERT_EQ(::stat((dir.path + "-wal").c_str(), &log), 0);
    EXPECT_LT(log.st_size, static_cast<off_t>(kRows) * 4096 / 2) << "the log restarts after checkpoints";
  }
  SqliteDatabase reopened(dir.path);
  auto rows = reopened.query("SELECT COUNT(*), SUM(v) FROM t");
  EXPECT_EQ(std::get<int64_t>(rows[0][0]), kRows);
  EXPECT_EQ(std::get<int64_t>(rows[0][1]), static_cast<int64_t>(kRows) * (kRows - 1) / 2);
}

// Linux forgets a failed fdatasync once reported, so what reached the disk is unknown: the
// process stops before any commit counts as durable, and so before any answer is released.
TEST(GroupCommitDeathTest, AFailedSyncStopsTheProcessBeforeAnyCommitCountsAsDurable) {
  TempDb dir;
  GTEST_FLAG_SET(death_test_style, "fast");  // forked before the syncer thread starts
  EXPECT_DEATH(
      {
        SqliteDatabase db(dir.path);
        db.exec("CREATE TABLE t (v INTEGER)");
        db.share_commits([](int) { return errno = EIO, -1; });
        GroupCommit& group = *db.group_commit();
        group.set_listener([](uint64_t) { std::fputs("told durable\n", stderr); });
        insert(db, 1);
        for (int i = 0; i < 2000 && group.durable() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::_Exit(0);
      },
      "cannot make the database log durable \\(fdatasync: Input/output error\\); stopping");
}

}  // namespace
}  // namespace mlsync
