#include "group_commit.h"

#include "database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

namespace mlsync {

namespace {

// SQLite's own automatic checkpoint threshold, which this replaces.
constexpr int kCheckpointPages = 1000;

[[noreturn]] void stop_unsynced(const std::string& what) {
  std::cerr << "[sync] cannot make the database log durable (" << what << ": " << std::strerror(errno)
            << "); stopping\n";
  std::abort();
}

}  // namespace

GroupCommit::GroupCommit(sqlite3* db, const std::string& db_path, std::function<int(int fd)> sync)
    : db_(db), wal_path_(db_path + "-wal"), sync_(sync ? std::move(sync) : [](int fd) { return ::fdatasync(fd); }) {
  // Opened here, before the service accepts anyone: opened at the first sync instead, a flood of
  // connections that took every descriptor first would stop the service.
  open_log();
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
  sqlite3_wal_autocheckpoint(db_, kCheckpointPages);
  if (wal_fd_ >= 0) ::close(wal_fd_);
}

void GroupCommit::attach(sqlite3* other) { sqlite3_wal_hook(other, &GroupCommit::on_commit, this); }

GroupCommit::Writer::Writer(GroupCommit* group) : group_(group) {
  std::lock_guard lock(group_->mutex_);
  ++group_->writers_;
}

GroupCommit::Writer& GroupCommit::Writer::operator=(Writer&& other) noexcept {
  if (this != &other) {
    release();
    group_ = std::exchange(other.group_, nullptr);
  }
  return *this;
}

void GroupCommit::Writer::release() {
  if (!group_) return;
  bool last = false;
  {
    std::lock_guard lock(group_->mutex_);
    last = --group_->writers_ == 0;
  }
  if (last) group_->wake_.notify_one();
  group_ = nullptr;
}

uint64_t GroupCommit::committed() const {
  std::lock_guard wait_for_commit(gate_);
  std::lock_guard lock(mutex_);
  return committed_;
}

void GroupCommit::checkpoint_if_due(sqlite3* db) {
  if (checkpoint_due_.exchange(false)) sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

uint64_t GroupCommit::durable() const {
  std::lock_guard lock(mutex_);
  return durable_;
}

uint64_t GroupCommit::syncs() const {
  std::lock_guard lock(mutex_);
  return syncs_;
}

void GroupCommit::set_listener(std::function<void(uint64_t)> listener) {
  std::lock_guard lock(listener_mutex_);
  listener_ = std::move(listener);
}

// Runs on the committing thread once the commit's frames are written to the log. The hook takes
// the place of SQLite's automatic checkpoint, so a checkpoint runs as that one would: right after
// the commit, before the next writer, where it completes and lets the next write restart the log.
// (A checkpointer beside a busy writer never catches up, and the log grows without end.) It runs
// once the gate is let go, so no answer waits for its copying.
int GroupCommit::on_commit(void* self, sqlite3*, const char*, int pages) {
  auto* group = static_cast<GroupCommit*>(self);
  {
    std::lock_guard lock(group->mutex_);
    ++group->committed_;
  }
  group->wake_.notify_one();
  if (pages >= kCheckpointPages) group->checkpoint_due_ = true;
  return SQLITE_OK;
}

// A new database has no log until its first commit: the file is made here (SQLite takes an empty
// log as it finds it), with the database file's permissions, and its name is made durable before
// any commit in it counts as durable.
void GroupCommit::open_log() {
  struct stat db_file {};
  const std::string db_path = wal_path_.substr(0, wal_path_.size() - 4);
  const mode_t mode = ::stat(db_path.c_str(), &db_file) == 0 ? (db_file.st_mode & 0777) : 0600;
  wal_fd_ = ::open(wal_path_.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, mode);
  if (wal_fd_ < 0) stop_unsynced("open");
  std::string folder = std::filesystem::absolute(wal_path_).parent_path().string();
  int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0 || ::fsync(dir_fd) != 0) stop_unsynced("folder");
  ::close(dir_fd);
}

void GroupCommit::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || committed_ > durable_; });
    if (committed_ == durable_) return;  // stopping, with nothing left to sync
    // Writers under way commit into this sync rather than wait for the one after it.
    if (writers_ > 0) {
      const auto until = std::chrono::steady_clock::now() + last_sync_;
      wake_.wait_until(lock, until, [this] { return stopping_ || writers_ == 0; });
    }
    const uint64_t target = committed_;
    lock.unlock();
    const auto began = std::chrono::steady_clock::now();
    if (sync_(wal_fd_) != 0) stop_unsynced("fdatasync");
    const auto took = std::chrono::steady_clock::now() - began;
    {
      std::lock_guard told(listener_mutex_);
      lock.lock();
      durable_ = target;
      last_sync_ = std::min<std::chrono::steady_clock::duration>(took, std::chrono::milliseconds(10));
      ++syncs_;
      lock.unlock();
      if (listener_) listener_(target);
    }
    lock.lock();
  }
}

}  // namespace mlsync
