// A small SQLite layer: one connection, cached prepared statements, bound values only.
#pragma once

#include "group_commit.h"

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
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

struct DbError : std::runtime_error {
  int code;
  DbError(int c, const std::string& what) : std::runtime_error(what), code(c) {}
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
  int column_count() const;
  Value column(int index) const;  // 0-based
  std::string column_name(int index) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class Database {
 public:
  // Opens (creating) the file in WAL mode with full synchronous commits.
  explicit Database(const std::string& path);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  void exec(const std::string& sql);
  // The returned statement is reset, its bindings cleared, and stays owned by the cache.
  Statement& prepare(const std::string& sql);
  std::vector<std::vector<Value>> query(const std::string& sql, const std::vector<Value>& params = {});
  int64_t run(const std::string& sql, const std::vector<Value>& params = {});  // rows changed
  bool has_column(const std::string& table, const std::string& column);
  sqlite3* handle() { return db_; }
  // From now on commits are written without waiting for their own fsync and made durable
  // together (see group_commit.h); whoever answers for a commit waits for group_commit().
  void share_commits(std::function<int(int fd)> sync = nullptr);
  // Null while every commit is durable once it returns.
  GroupCommit* group_commit() { return group_.get(); }
  void close();

 private:
  std::string path_;
  sqlite3* db_ = nullptr;
  std::unique_ptr<GroupCommit> group_;
  std::map<std::string, std::unique_ptr<Statement>> cache_;
};

// Scoped write transaction (BEGIN IMMEDIATE); rolls back unless committed.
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
