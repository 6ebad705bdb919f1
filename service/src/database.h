// The storage interface every module reaches its tables through, and its SQLite backend (one
// connection, cached prepared statements). SQL given to it is the dialect SQLite and PostgreSQL
// share: `?` placeholders, ON CONFLICT ... DO UPDATE/NOTHING, RETURNING, BIGINT for integers.
// Values are always bound, never spliced into the text.
#pragma once

#include "group_commit.h"

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace mlsync {

// Bytes bound as a BLOB (a plain string binds as TEXT); columns read back as std::string.
struct Blob {
  std::string bytes;
};

using Value = std::variant<std::monostate, int64_t, double, std::string, Blob>;

inline bool is_null(const Value& v) { return std::holds_alternative<std::monostate>(v); }

using Rows = std::vector<std::vector<Value>>;

struct DbError : std::runtime_error {
  enum class Kind { Other, Duplicate, Busy };
  int code;           // SQLite's result code
  Kind kind;
  std::string state;  // PostgreSQL's SQLSTATE
  DbError(int c, const std::string& what, Kind k = Kind::Other, std::string s = "")
      : std::runtime_error(what), code(c), kind(k), state(std::move(s)) {}
  // What a log line may show: the code alone, never the message (it can quote stored values).
  std::string label() const { return state.empty() ? std::to_string(code) : state; }
};

class Database;

// The answer of a statement sent ahead of the ones that need it (Database::later).
class Later {
 public:
  Later() = default;
  // Waits for the answer if it has not come yet; throws the statement's failure.
  const Rows& rows() const;

 private:
  friend class Database;
  struct State {
    Database* db = nullptr;
    std::optional<Rows> rows;
    std::optional<DbError> failure;
  };
  explicit Later(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

class Database {
 public:
  virtual ~Database() = default;

  // One statement without parameters (schema, clearing tables).
  virtual void exec(const std::string& sql) = 0;
  virtual std::vector<std::vector<Value>> query(const std::string& sql, const std::vector<Value>& params = {}) = 0;
  virtual int64_t run(const std::string& sql, const std::vector<Value>& params = {}) = 0;  // rows changed
  virtual bool has_column(const std::string& table, const std::string& column) = 0;
  // Write transactions (see Transaction).
  virtual void begin() = 0;
  virtual void commit() = 0;
  virtual void rollback() = 0;
  // Inside a transaction: waits until no other transaction, in any process on this database,
  // holds `key`, and holds it until commit or rollback. Writers of one account take its key
  // first, so their reads see every earlier commit and their stamps follow commit order.
  virtual void lock_key(const std::string& key) = 0;
  // Inside a transaction, a statement whose answer is not needed yet: it may wait and go to the
  // server together with the next statement that is waited for (one round trip for both). It
  // still runs in order, after every statement before it. A failure is thrown by whichever call
  // sends it, or by rows(). Outside a transaction it runs at once.
  virtual Later later(const std::string& sql, const std::vector<Value>& params = {});
  // lock_key, sent with the next statement rather than alone. For callers that bind no value read
  // after it (a clock) that must be read while the lock is held: that value would be read before.
  virtual void lock_key_later(const std::string& key) { lock_key(key); }
  // Sends whatever later() or lock_key_later() left waiting, and waits for their answers.
  virtual void flush() {}
  // The column type of raw bytes.
  virtual std::string bytes_type() const = 0;
  // The text member `member` of the JSON object in `column`, as an SQL expression.
  virtual std::string json_member(const std::string& column, const std::string& member) const = 0;
  // "ok", or what the engine found broken.
  virtual std::string integrity_check() = 0;
  // Tracks commits that return before they are durable (the SQLite backend's group commit), so
  // answers can wait for them; null when every commit is durable once it returns.
  virtual GroupCommit* group_commit() { return nullptr; }
  virtual void close() = 0;

 protected:
  // For backends that send statements later: an answer still to come, and how it is filled.
  Later pending_answer() { return Later(std::make_shared<Later::State>(Later::State{this, {}, {}})); }
  static void answer(const Later& later, Rows rows) { later.state_->rows = std::move(rows); }
  static void answer_failure(const Later& later, const DbError& failure) { later.state_->failure = failure; }
  static bool answered(const Later& later) { return later.state_->rows || later.state_->failure; }
};

class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, const Value& value);  // 1-based
  Statement& bind_all(const std::vector<Value>& values);
  bool step();  // true while a row is available
  void reset();
  bool read_only() const { return sqlite3_stmt_readonly(stmt_) != 0; }
  int column_count() const;
  Value column(int index) const;  // 0-based
  std::string column_name(int index) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class SqliteDatabase : public Database {
 public:
  // Opens (creating) the file in WAL mode with full synchronous commits.
  explicit SqliteDatabase(const std::string& path);
  // Another connection to the file of `primary`, for another thread: its writers take turns with
  // the primary's and its other connections' (one write transaction at a time, in this process,
  // so none sleeps in SQLite's busy wait), and its commits join the primary's group commit. Made
  // after share_commits(), closed before the primary.
  //
  // Its write transactions run on one connection the primary keeps for them, shared by all its
  // other connections (the writers' turn hands it on): SQLite drops a connection's page cache
  // whenever another connection has written, so writers taking turns on their own connections
  // each began by reading their pages again. (The primary's own, at start-up, run on itself.)
  explicit SqliteDatabase(SqliteDatabase& primary);
  ~SqliteDatabase() override;
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  void exec(const std::string& sql) override;
  // The returned statement is reset, its bindings cleared, and stays owned by the cache.
  Statement& prepare(const std::string& sql);
  std::vector<std::vector<Value>> query(const std::string& sql, const std::vector<Value>& params = {}) override;
  int64_t run(const std::string& sql, const std::vector<Value>& params = {}) override;
  bool has_column(const std::string& table, const std::string& column) override;
  void begin() override;
  void commit() override;
  void rollback() override;
  // A write transaction (BEGIN IMMEDIATE) already excludes every other writer of the file.
  void lock_key(const std::string&) override {}
  std::string bytes_type() const override { return "BLOB"; }
  std::string json_member(const std::string& column, const std::string& member) const override;
  std::string integrity_check() override;
  sqlite3* handle() { return db_; }
  // From now on commits are written without waiting for their own fsync and made durable
  // together (see group_commit.h); whoever answers for a commit waits for group_commit().
  void share_commits(std::function<int(int fd)> sync = nullptr);
  // Null while every commit is durable once it returns.
  GroupCommit* group_commit() override { return primary_ ? primary_->group_commit() : group_.get(); }
  void close() override;

 private:
  void open();
  void exec_here(const std::string& sql);
  // A statement without parameters or rows, prepared once: transaction control, which every
  // write runs and sqlite3_exec would parse again each time.
  void step_once(const std::string& sql);
  // Held by a write outside a transaction (one statement), for its step.
  struct WriteTurn {
    std::unique_lock<std::mutex> writer;
    std::unique_lock<std::mutex> gate;
  };
  WriteTurn write_turn(bool writes);
  void after_write();
  std::mutex& writer_mutex() { return primary_ ? primary_->writer_ : writer_; }
  // The primary's connection for its other connections' write transactions; with the writers'
  // turn held.
  SqliteDatabase& write_connection();
  // Where this connection's statements run: the write connection during its transaction.
  SqliteDatabase& here() { return in_write_ ? *in_write_ : *this; }

  std::string path_;
  SqliteDatabase* primary_ = nullptr;
  sqlite3* db_ = nullptr;
  std::unique_ptr<GroupCommit> group_;
  std::mutex writer_;                      // the turn of the file's writers (the primary's)
  std::unique_lock<std::mutex> writing_;   // held from begin() to commit or rollback
  GroupCommit::Writer counted_;            // from begin() to commit or rollback: the syncer gathers
  SqliteDatabase* in_write_ = nullptr;     // the write connection, from begin() to commit or rollback
  std::unique_ptr<SqliteDatabase> write_connection_;  // the primary's, made at the first write
  std::map<std::string, std::unique_ptr<Statement>> cache_;
};

// The lock_key key every writer of an account's rows takes.
inline std::string account_lock(const std::string& pubkey) { return "account " + pubkey; }
// The key of a login whose row is read, changed and written back.
inline std::string user_lock(const std::string& user_id) { return "user " + user_id; }

// Scoped write transaction; rolls back unless committed.
class Transaction {
 public:
  explicit Transaction(Database& db);
  ~Transaction();
  void commit();

 private:
  Database& db_;
  bool done_ = false;
};

}  // namespace mlsync
