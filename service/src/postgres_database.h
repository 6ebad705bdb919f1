// The PostgreSQL backend of the storage interface (libpq): one connection per request thread,
// any number of processes on one database. Transactions run at READ COMMITTED; writers that must
// see each other take lock_key (a transaction-scoped advisory lock) first.
#pragma once

#include "database.h"

#include <libpq-fe.h>

#include <cstdint>
#include <unordered_map>

namespace mlsync {

class PostgresDatabase : public Database {
 public:
  // `url`: a libpq connection address (postgres://user@host:port/db or a socket folder in
  // ?host=). Throws DbError when the server cannot be reached within the connect timeout (5 s
  // unless the address sets connect_timeout).
  explicit PostgresDatabase(const std::string& url);
  ~PostgresDatabase() override;
  PostgresDatabase(const PostgresDatabase&) = delete;
  PostgresDatabase& operator=(const PostgresDatabase&) = delete;

  void exec(const std::string& sql) override;
  std::vector<std::vector<Value>> query(const std::string& sql, const std::vector<Value>& params = {}) override;
  int64_t run(const std::string& sql, const std::vector<Value>& params = {}) override;
  bool has_column(const std::string& table, const std::string& column) override;
  void begin() override;
  void commit() override;
  void rollback() override;
  void lock_key(const std::string& key) override;
  // Queued until the next statement that is waited for, and sent in one pipeline with it.
  Later later(const std::string& sql, const std::vector<Value>& params = {}) override;
  void lock_key_later(const std::string& key) override;
  void flush() override;
  std::string bytes_type() const override { return "BYTEA"; }
  std::string json_member(const std::string& column, const std::string& member) const override;
  // The server checks its own pages; what is left to see is that it answers.
  std::string integrity_check() override;
  void close() override;

 private:
  void configure();  // the session's settings, after every connect
  // Runs one statement; throws DbError unless it succeeded. The result is the caller's to clear.
  // `changes_nothing`: the statement may be sent again when the connection was found lost.
  PGresult* execute(const std::string& sql, const std::vector<Value>& params, bool changes_nothing = false);
  struct StepRef {
    const std::string* sql;
    const std::vector<Value>* params;
  };
  PGresult* send_alone(const StepRef& step, bool changes_nothing);
  PGresult* send_pipeline(const StepRef* last);
  void reconnect();
  // Forgets every prepared statement when `statements` more would pass the bound.
  void make_room(size_t statements);
  // The name `sql` is prepared under on this connection, prepared first when new; nullptr with
  // the server's answer in `failure` when it refused.
  const std::string* prepared(const std::string& sql, int n, const Oid* types, PGresult*& failure);

  std::string url_;
  PGconn* conn_ = nullptr;
  // Statements prepared on this connection, by text and parameter types: each is parsed and
  // planned once, not at every request.
  std::unordered_map<std::string, std::string> statements_;
  uint64_t statement_serial_ = 0;  // names are never reused, so none can be taken twice
  bool in_transaction_ = false;
  bool begin_pending_ = false;  // begun, BEGIN not yet sent
  // Statements later() holds for the next one sent, in order.
  struct Queued {
    std::string sql;
    std::vector<Value> params;
    Later answer;
  };
  std::vector<Queued> queued_;
  // A queued statement failed, or was never sent: the transaction may only roll back.
  bool broken_ = false;
};

// `?` placeholders as PostgreSQL's `$1, $2, ...`, leaving string literals and quoted names alone.
std::string numbered_placeholders(const std::string& sql);

}  // namespace mlsync
