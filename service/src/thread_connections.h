// One database connection per request thread behind one Database: the modules keep their single
// Database&, and each thread that handles requests reaches a connection of its own, so requests
// run side by side (SQLite: one WAL connection each; PostgreSQL: one libpq connection each).
#pragma once

#include "database.h"

#include <memory>
#include <vector>

namespace mlsync {

class ThreadConnections : public Database {
 public:
  // connections[0] serves every thread that bound none (start-up, the I/O thread). Closed in
  // reverse order: the first one last.
  explicit ThreadConnections(std::vector<std::unique_ptr<Database>> connections);
  ~ThreadConnections() override;

  size_t size() const { return connections_.size(); }
  // From now on the calling thread uses connection `index`, and no other thread may.
  void bind(size_t index);

  void exec(const std::string& sql) override { current().exec(sql); }
  std::vector<std::vector<Value>> query(const std::string& sql, const std::vector<Value>& params = {}) override {
    return current().query(sql, params);
  }
  int64_t run(const std::string& sql, const std::vector<Value>& params = {}) override {
    return current().run(sql, params);
  }
  bool has_column(const std::string& table, const std::string& column) override {
    return current().has_column(table, column);
  }
  void begin() override { current().begin(); }
  void commit() override { current().commit(); }
  void rollback() override { current().rollback(); }
  void lock_key(const std::string& key) override { current().lock_key(key); }
  Later later(const std::string& sql, const std::vector<Value>& params = {}) override {
    return current().later(sql, params);
  }
  void lock_key_later(const std::string& key) override { current().lock_key_later(key); }
  void flush() override { current().flush(); }
  std::string bytes_type() const override { return connections_[0]->bytes_type(); }
  std::string json_member(const std::string& column, const std::string& member) const override {
    return connections_[0]->json_member(column, member);
  }
  std::string integrity_check() override { return current().integrity_check(); }
  GroupCommit* group_commit() override { return connections_[0]->group_commit(); }
  void close() override;

 private:
  Database& current();

  std::vector<std::unique_ptr<Database>> connections_;
};

}  // namespace mlsync
