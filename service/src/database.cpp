/*
 * Runs SQL on SQLite through cached prepared statements and makes the writers of one process take
 * turns. A transaction begun on a secondary connection runs on the primary's write connection:
 * in_write_ redirects exec, query and run there until commit or rollback. When share_commits() has
 * set up a group, commits pass through its gate and checkpoints are left to it. Transaction wraps
 * begin and commit and rolls back on early exit, while Later holds an answer that may arrive after
 * the call.
 */
#include "database.h"

namespace mlsync {

namespace {

DbError::Kind error_kind(int extended_code) {
  // Compared as full codes, because the primary code for constraints also covers foreign keys and
  // NOT NULL.
  if (extended_code == SQLITE_CONSTRAINT_PRIMARYKEY || extended_code == SQLITE_CONSTRAINT_UNIQUE)
    return DbError::Kind::Duplicate;
  // The low byte is the primary code: SQLITE_BUSY_SNAPSHOT, 517, gives 5, which is SQLITE_BUSY.
  int primary = extended_code & 0xff;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return DbError::Kind::Busy;
  return DbError::Kind::Other;
}

}  // namespace

Statement::Statement(sqlite3* db, const std::string& sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK)
    throw DbError(sqlite3_errcode(db), sqlite3_errmsg(db));
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind(int index, const Value& value) {
  int rc = SQLITE_OK;
  if (std::holds_alternative<std::monostate>(value)) {
    rc = sqlite3_bind_null(stmt_, index);
  } else if (auto* i = std::get_if<int64_t>(&value)) {
    rc = sqlite3_bind_int64(stmt_, index, *i);
  } else if (auto* d = std::get_if<double>(&value)) {
    rc = sqlite3_bind_double(stmt_, index, *d);
  } else if (auto* b = std::get_if<Blob>(&value)) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the value may be gone by the time step()
    // runs.
    rc = sqlite3_bind_blob64(stmt_, index, b->bytes.data(), b->bytes.size(), SQLITE_TRANSIENT);
  } else {
    const auto& s = std::get<std::string>(value);
    rc = sqlite3_bind_text64(stmt_, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  if (rc != SQLITE_OK) throw DbError(rc, sqlite3_errmsg(db_));
  return *this;
}

Statement& Statement::bind_all(const std::vector<Value>& values) {
  // SQLite numbers parameters from 1, so values[0] goes to index 1.
  for (size_t i = 0; i < values.size(); ++i) bind(static_cast<int>(i + 1), values[i]);
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Code and message are read before the reset, as later calls on the connection may replace them.
  int ext = sqlite3_extended_errcode(db_);
  std::string msg = sqlite3_errmsg(db_);
  sqlite3_reset(stmt_);
  throw DbError(ext, msg, error_kind(ext));
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  // sqlite3_reset keeps the bindings. Clearing them makes a parameter left unbound read as NULL,
  // not as the previous caller's value.
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

Value Statement::column(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_NULL:
      return std::monostate{};
    case SQLITE_INTEGER:
      return static_cast<int64_t>(sqlite3_column_int64(stmt_, index));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt_, index);
    // Text and blobs both come back as std::string, so a value bound as Blob is read with
    // std::get<std::string>. A zero-length blob has a null pointer, hence the fallback.
    default: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_blob(stmt_, index));
      int size = sqlite3_column_bytes(stmt_, index);
      return std::string(text ? text : "", static_cast<size_t>(size));
    }
  }
}

std::string Statement::column_name(int index) const { return sqlite3_column_name(stmt_, index); }

SqliteDatabase::SqliteDatabase(const std::string& path) : path_(path) { open(); }

// Opens a further connection to the primary's file; it copies neither statements nor transaction
// state. It keeps a pointer to the primary, which must outlive it.
SqliteDatabase::SqliteDatabase(SqliteDatabase& primary) : path_(primary.path_), primary_(&primary) {
  open();
  if (GroupCommit* group = primary.group_commit()) {
    group->attach(db_);
    exec_here("PRAGMA synchronous=NORMAL");
  }
}

void SqliteDatabase::open() {
  // With NOMUTEX SQLite does no locking of its own on the connection, so two threads must not use
  // it at once.
  int rc = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : "cannot open database";
    // A failed open can still hand back a handle, which has to be closed.
    sqlite3_close(db_);
    db_ = nullptr;
    throw DbError(rc, msg);
  }
  // error_kind() depends on extended codes to tell a duplicate from other constraint failures.
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, 5000);
  exec_here("PRAGMA journal_mode=WAL");
  exec_here("PRAGMA synchronous=FULL");
  exec_here("PRAGMA foreign_keys=ON");
}

SqliteDatabase::~SqliteDatabase() { close(); }

void SqliteDatabase::share_commits(std::function<int(int fd)> sync) {
  group_ = std::make_unique<GroupCommit>(db_, path_, std::move(sync));
  // In WAL mode NORMAL no longer syncs at each commit, as the FULL set by open() does.
  exec_here("PRAGMA synchronous=NORMAL");
}

// Made by the first write of another connection, so after share_commits(): it joins the group.
SqliteDatabase& SqliteDatabase::write_connection() {
  if (!write_connection_) write_connection_ = std::make_unique<SqliteDatabase>(*this);
  return *write_connection_;
}

// Can run twice, since the destructor calls it again. The write connection goes first because it
// points back to this one.
void SqliteDatabase::close() {
  if (write_connection_) write_connection_->close();
  write_connection_.reset();
  group_.reset();
  // Statements must be finalised first: sqlite3_close refuses while any remain.
  cache_.clear();
  if (db_) {
    if (primary_) sqlite3_wal_hook(db_, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
  }
}

// Runs on this very connection, without the redirect to in_write_ and without taking a turn.
void SqliteDatabase::exec_here(const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "sqlite error";
    sqlite3_free(err);
    int ext = sqlite3_extended_errcode(db_);
    throw DbError(ext, msg, error_kind(ext));
  }
}

void SqliteDatabase::step_once(const std::string& sql) {
  Statement& st = prepare(sql);
  while (st.step()) {
  }
  st.reset();
}

// A write outside a transaction is a transaction of its own: it takes the writers' turn, and the
// group's gate around its commit.
SqliteDatabase::WriteTurn SqliteDatabase::write_turn(bool writes) {
  WriteTurn turn;
  // Autocommit is off inside a transaction. The turn is then already held from begin(), and
  // locking the mutex again would deadlock.
  if (!writes || !sqlite3_get_autocommit(db_)) return turn;
  turn.writer = std::unique_lock(writer_mutex());
  if (GroupCommit* group = group_commit()) turn.gate = group->gate();
  return turn;
}

void SqliteDatabase::after_write() {
  if (GroupCommit* group = group_commit()) group->checkpoint_if_due(db_);
}

void SqliteDatabase::exec(const std::string& sql) {
  if (in_write_) return in_write_->exec(sql);
  {
    WriteTurn turn = write_turn(true);
    exec_here(sql);
  }
  if (sqlite3_get_autocommit(db_)) after_write();
}

// The reference is good only until the next prepare(): that call may clear the whole cache, or
// reset this statement if the SQL is the same.
Statement& SqliteDatabase::prepare(const std::string& sql) {
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    if (cache_.size() > 512) cache_.clear();
    it = cache_.emplace(sql, std::make_unique<Statement>(db_, sql)).first;
  }
  it->second->reset();
  return *it->second;
}

std::vector<std::vector<Value>> SqliteDatabase::query(const std::string& sql, const std::vector<Value>& params) {
  if (in_write_) return in_write_->query(sql, params);
  Statement& st = prepare(sql);
  st.bind_all(params);
  std::vector<std::vector<Value>> rows;
  // A statement that returns rows may write as well, such as INSERT ... RETURNING, so the choice
  // doesn't rest on which method was called.
  const bool writes = !st.read_only();
  {
    WriteTurn turn = write_turn(writes);
    const int columns = st.column_count();
    while (st.step()) {
      std::vector<Value> row;
      row.reserve(static_cast<size_t>(columns));
      for (int i = 0; i < columns; ++i) row.push_back(st.column(i));
      rows.push_back(std::move(row));
    }
    st.reset();
  }
  if (writes && sqlite3_get_autocommit(db_)) after_write();
  return rows;
}

int64_t SqliteDatabase::run(const std::string& sql, const std::vector<Value>& params) {
  if (in_write_) return in_write_->run(sql, params);
  Statement& st = prepare(sql);
  st.bind_all(params);
  int64_t changes = 0;
  {
    WriteTurn turn = write_turn(true);
    while (st.step()) {
    }
    st.reset();
    // SQLite keeps the count of the latest INSERT, UPDATE or DELETE, so the result has meaning
    // only after one of these.
    changes = sqlite3_changes64(db_);
  }
  if (sqlite3_get_autocommit(db_)) after_write();
  return changes;
}

bool SqliteDatabase::has_column(const std::string& table, const std::string& column) {
  return !query("SELECT 1 FROM pragma_table_info(?) WHERE name = ?", {table, column}).empty();
}

// One write transaction at a time among this process's connections: they queue here rather than
// in SQLite's busy wait, which sleeps for milliseconds between tries.
void SqliteDatabase::begin() {
  // Without this a nested begin() would wait for the mutex its own connection holds.
  if (writing_) here().exec_here("BEGIN IMMEDIATE");  // already inside one: refused as SQLite refuses it
  GroupCommit::Writer counted = group_commit() ? group_commit()->writer() : GroupCommit::Writer();
  std::unique_lock turn(writer_mutex());
  SqliteDatabase& writer = primary_ ? primary_->write_connection() : *this;
  writer.step_once("BEGIN IMMEDIATE");
  // Stored only once BEGIN has succeeded; if it throws, the locals release the turn and the count.
  writing_ = std::move(turn);
  counted_ = std::move(counted);
  if (&writer != this) in_write_ = &writer;
}

void SqliteDatabase::commit() {
  SqliteDatabase& writer = here();
  const auto ended = [&] {
    // Redirecting stops before the turn is given up, because the next writer may start on the same
    // write connection at once.
    in_write_ = nullptr;
    writing_ = {};
    counted_.release();
  };
  {
    std::unique_lock<std::mutex> gate;
    if (GroupCommit* group = group_commit()) gate = group->gate();
    try {
      writer.step_once("COMMIT");
    } catch (const DbError&) {
      // Busy leaves the transaction open for its rollback; anything else has ended it.
      if (sqlite3_get_autocommit(writer.db_)) ended();
      throw;
    }
  }
  // Committed: the syncer need not wait for the checkpoint below.
  counted_.release();
  writer.after_write();
  ended();
}

void SqliteDatabase::rollback() {
  // Let go however the rollback ends.
  auto turn = std::move(writing_);
  auto counted = std::move(counted_);
  // Looked up before in_write_ is cleared, so that ROLLBACK reaches the connection holding the
  // transaction.
  SqliteDatabase& writer = here();
  in_write_ = nullptr;
  writer.step_once("ROLLBACK");
}

std::string SqliteDatabase::json_member(const std::string& column, const std::string& member) const {
  // Both names are pasted in unescaped, so they must be fixed names from the code: app_metadata
  // and pubkey give json_extract(app_metadata, '$.pubkey').
  return "json_extract(" + column + ", '$." + member + "')";
}

std::string SqliteDatabase::integrity_check() {
  auto rows = query("PRAGMA integrity_check");
  // SQLite reports "ok" for a sound database; otherwise this is the first problem it lists.
  return rows.empty() ? "" : std::get<std::string>(rows[0][0]);
}

const Rows& Later::rows() const {
  // Asking for rows still pending sends the waiting statements first. A stored failure is thrown
  // again on each call.
  if (!state_->rows && !state_->failure) state_->db->flush();
  if (state_->failure) throw *state_->failure;
  if (!state_->rows) throw DbError(0, "the statement was never sent", DbError::Kind::Other, "25P02");
  return *state_->rows;
}

Later Database::later(const std::string& sql, const std::vector<Value>& params) {
  Later answer_to = pending_answer();
  // This version runs the query at once, so an error comes out of later() itself and not out of
  // rows().
  answer(answer_to, query(sql, params));
  return answer_to;
}

Transaction::Transaction(Database& db) : db_(db) { db_.begin(); }

Transaction::~Transaction() {
  if (!done_) {
    try {
      // A failed commit may have ended the transaction already. SQLite then refuses the ROLLBACK,
      // and that exception must not leave the destructor.
      db_.rollback();
    } catch (...) {
    }
  }
}

void Transaction::commit() {
  db_.commit();
  // Set only after the commit returns, so one that throws still leads to a rollback.
  done_ = true;
}

}  // namespace mlsync
