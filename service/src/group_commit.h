// Group commit for the SQLite database: many commits share one fsync of the write-ahead log.
//
// Why this design: requests run on a few threads, each with its own connection to the file, and
// their writers take turns on the one connection kept for write transactions (one transaction at
// a time, see SqliteDatabase::begin); what made writes slow was the fsync each COMMIT waited for.
// Commits therefore run with synchronous=NORMAL (written to the log, not yet synced) and a syncer
// thread fdatasyncs the log once for all commits made since its last round; an answer leaves only
// once a sync that began after every commit its request could have seen has ended. The handlers
// stay as they are, checkpoints run where SQLite's own would, writers keep commit order (stamps
// stay increasing in commit order), and no read ever queues behind a write batch.
//
// Why no acknowledged commit is lost:
// - A commit's frames are written to the log before the log hook counts it, so a sync that starts
//   after the count covers them.
// - A checkpoint syncs the log before copying frames into the database (synchronous=NORMAL still
//   syncs at checkpoints) and syncs the database before it records them as copied. The log
//   restarts from its beginning only once every frame is copied, and the restarted log's header
//   is synced, so an acknowledged commit is always in the synced log or in the synced database.
// - The log file is deleted only when the connection closes, after the syncer has stopped; the
//   folder is synced once before the first sync counts, so the log's name is durable too.
// - A failed fdatasync leaves unknown what reached the disk (and Linux forgets the error once
//   reported), so the process stops rather than answer.
//
// When to sync: at once when a commit finds the syncer idle and no other write transaction is
// under way or queued for the writers' turn, so a lone write waits for one fdatasync and no
// more. While other writers are under way the syncer first gathers their commits, for at most
// as long as its last fdatasync took: a commit that just misses a sync waits for that sync and
// the next, so a client with several writes in flight would otherwise get about one commit per
// sync. (A bound on the wait keeps a steady stream of writers from holding syncs back.)
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace mlsync {

class GroupCommit {
 public:
  // `db` is the connection whose commits are shared, already in WAL mode with synchronous=NORMAL
  // at `db_path`. `sync` makes a file's data durable (fdatasync; a test may hold it back).
  GroupCommit(sqlite3* db, const std::string& db_path, std::function<int(int fd)> sync = nullptr);
  ~GroupCommit();  // makes every commit durable, then stops the syncer
  GroupCommit(const GroupCommit&) = delete;
  GroupCommit& operator=(const GroupCommit&) = delete;

  // Another connection to the same file, whose commits are shared too. It closes before `db`.
  void attach(sqlite3* other);
  // Held from a write transaction's begin (before it queues for the writers' turn) until it has
  // committed or rolled back: while any is held, the syncer gathers before it syncs.
  class Writer {
   public:
    Writer() = default;
    explicit Writer(GroupCommit* group);
    Writer(Writer&& other) noexcept : group_(std::exchange(other.group_, nullptr)) {}
    Writer& operator=(Writer&& other) noexcept;
    ~Writer() { release(); }
    void release();

   private:
    GroupCommit* group_ = nullptr;
  };
  Writer writer() { return Writer(this); }
  // Held around every commit of every attached connection: committed() waits for it, so the count
  // it answers includes every commit another connection could already read (SQLite shows a
  // commit to readers before its log hook has counted it).
  std::unique_lock<std::mutex> gate() { return std::unique_lock(gate_); }
  // After a commit, with the gate let go and the writer still alone: the checkpoint a commit's
  // log hook found due.
  void checkpoint_if_due(sqlite3* db);

  // Commits made so far, how many of them are durable, and the fdatasyncs that made them so.
  uint64_t committed() const;
  uint64_t durable() const;
  uint64_t syncs() const;
  // Called on the syncer thread with the new durable count after each sync; nullptr stops the
  // calls (once set_listener returns, no call is running).
  void set_listener(std::function<void(uint64_t)> listener);

 private:
  static int on_commit(void* self, sqlite3* db, const char* name, int pages);
  void open_log();
  void run();

  sqlite3* db_;
  std::string wal_path_;
  int wal_fd_ = -1;  // opened with the group, before any commit
  std::function<int(int)> sync_;
  mutable std::mutex gate_;
  std::atomic<bool> checkpoint_due_{false};
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  uint64_t committed_ = 0;
  uint64_t durable_ = 0;
  uint64_t syncs_ = 0;
  int writers_ = 0;                          // write transactions begun and not yet ended
  std::chrono::steady_clock::duration last_sync_{};  // how long the last fdatasync took
  bool stopping_ = false;
  std::mutex listener_mutex_;
  std::function<void(uint64_t)> listener_;
  std::thread syncer_;
};

}  // namespace mlsync
