#include "group_commit.h"

#include "database.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

namespace mlsync {

namespace {

// SQLite's own automatic checkpoint threshold, which this replaces.
constexpr int kCheckpointPages = 1000;

int open_or_throw(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) throw DbError(SQLITE_CANTOPEN, "cannot open " + path + ": " + std::strerror(errno));
  return fd;
}

}  // namespace

GroupCommit::GroupCommit(sqlite3* db, const std::string& db_path, std::function<int(int fd)> sync)
    : db_(db), sync_(sync ? std::move(sync) : [](int fd) { return ::fdatasync(fd); }) {
  // The log exists once the connection has opened the database in WAL mode.
  wal_fd_ = open_or_throw(db_path + "-wal", O_RDONLY);
  std::string folder = std::filesystem::absolute(db_path).parent_path().string();
  int dir_fd = open_or_throw(folder, O_RDONLY | O_DIRECTORY);
  int synced = ::fsync(dir_fd);
  ::close(dir_fd);
  if (synced != 0 || sync_(wal_fd_) != 0) {
    ::close(wal_fd_);
    throw DbError(SQLITE_IOERR, "cannot sync the database log: " + std::string(std::strerror(errno)));
  }
  if (sqlite3_open_v2(db_path.c_str(), &checkpointer_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
          SQLITE_OK ||
      sqlite3_exec(checkpointer_, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::string msg = checkpointer_ ? sqlite3_errmsg(checkpointer_) : "cannot open the database";
    sqlite3_close(checkpointer_);
    ::close(wal_fd_);
    throw DbError(SQLITE_CANTOPEN, msg);
  }
  sqlite3_busy_timeout(checkpointer_, 5000);
  // Replaces the automatic checkpoint too: it now runs on the syncer, off the I/O thread.
  sqlite3_wal_hook(db_, &GroupCommit::on_commit, this);
  syncer_ = std::thread([this] { run(); });
}

GroupCommit::~GroupCommit() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  syncer_.join();
  sqlite3_wal_hook(db_, nullptr, nullptr);
  sqlite3_close(checkpointer_);
  ::close(wal_fd_);
}

uint64_t GroupCommit::committed() const {
  std::lock_guard lock(mutex_);
  return committed_;
}

uint64_t GroupCommit::durable() const {
  std::lock_guard lock(mutex_);
  return durable_;
}

void GroupCommit::set_listener(std::function<void(uint64_t)> listener) {
  std::lock_guard lock(listener_mutex_);
  listener_ = std::move(listener);
}

// Runs on the committing thread once the commit's frames are written to the log.
int GroupCommit::on_commit(void* self, sqlite3*, const char*, int pages) {
  auto* group = static_cast<GroupCommit*>(self);
  {
    std::lock_guard lock(group->mutex_);
    ++group->committed_;
    group->log_pages_ = pages;
  }
  group->wake_.notify_one();
  return SQLITE_OK;
}

void GroupCommit::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || committed_ > durable_; });
    if (committed_ == durable_) return;  // stopping, with nothing left to sync
    const uint64_t target = committed_;
    const bool long_log = log_pages_ >= kCheckpointPages;
    lock.unlock();
    if (sync_(wal_fd_) != 0) {
      std::cerr << "[sync] cannot make the database log durable (" << std::strerror(errno) << "); stopping\n";
      std::abort();
    }
    {
      std::lock_guard told(listener_mutex_);
      lock.lock();
      durable_ = target;
      lock.unlock();
      if (listener_) listener_(target);
    }
    if (long_log) checkpoint();
    lock.lock();
  }
}

// Passive: copies what no reader still needs and never blocks the writer.
void GroupCommit::checkpoint() {
  int rc = sqlite3_wal_checkpoint_v2(checkpointer_, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  if (rc != SQLITE_OK && rc != SQLITE_BUSY)
    std::cerr << "[sync] checkpoint failed: " << sqlite3_errmsg(checkpointer_) << "\n";
}

}  // namespace mlsync
