// The table engine behind /rest/v1/<table>: PostgREST wire forms over SQLite.
// Every identifier in generated SQL comes from a table definition; every request value is a
// bound parameter.
#pragma once

#include "database.h"
#include "http_types.h"
#include "rest_query.h"
#include "time_util.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mlsync {

enum class ColType { Uuid, Text, Timestamp, Bool, Int, Json };

struct ColumnDef {
  std::string name;
  ColType type = ColType::Text;
  bool nullable = true;
  bool service_only = false;     // stamped by the service; a client-sent value is ignored
  bool default_now = false;      // missing on insert: the service time
  bool default_uuid = false;     // with service_only: a new random uuid on insert
};

// Who is calling, as the bearer token says.
struct Caller {
  bool authenticated = false;  // false: the public client key only
  std::string user_id;
  std::string session_id;
  std::string aal;
  std::optional<std::string> pubkey;  // app_metadata.pubkey
  // The token's signature held but its session is still to be read: a table write reads it with
  // its own first statements (RestEngine::set_session_check).
  bool session_unread = false;
};

using Row = nlohmann::json;  // column name -> value in its wire form

struct UniqueKey {
  std::string constraint;
  std::vector<std::string> columns;
};

struct TableDef {
  std::string name;
  std::vector<ColumnDef> columns;
  std::string owner_column;            // must equal the caller's account key
  std::vector<UniqueKey> unique_keys;  // the first is the primary key
  std::string stamp_column;            // stamped on every write, or empty
  bool allow_delete = false;
  bool read_only = false;              // written by the service only: every client write is refused
  bool insert_only = false;            // rows are added, never changed by a client
  std::vector<std::string> extra_schema;  // indexes
  // Checks a complete row about to be written; throws ApiError.
  std::function<void(const Row& row)> check_row;
  // False leaves an existing row untouched and unreported by an update.
  std::function<bool(const Row& existing)> may_update;
  // Checks or adjusts a patch against the row it applies to; throws ApiError.
  std::function<void(const Row& existing, Row& patch)> check_patch;
  // Runs in the insert's transaction after each new row was written.
  std::function<void(const Row& row)> after_insert;

  const ColumnDef* column(const std::string& n) const {
    for (const auto& c : columns)
      if (c.name == n) return &c;
    return nullptr;
  }
};

class RestEngine {
 public:
  RestEngine(Database& db, Clock& clock) : db_(db), clock_(clock) {}

  void add_table(TableDef def);
  // Write hooks are called as each client write to a table begins, under the account's lock, and
  // may queue the reads they need there (Database::later), to go out with the write's own first
  // read. What a hook answers (or nothing) runs later in the write's transaction; throws ApiError
  // to refuse the write.
  using WriteHook = std::function<std::function<void()>(const Caller& caller, const TableDef& t)>;
  // Its answer runs before the first row is written.
  void set_write_check(WriteHook check) { write_check_ = std::move(check); }
  // One row a write changed: as it was (null for an insert) and as it is now (null for a deletion).
  struct RowChange {
    const Row* before;
    const Row* after;
  };
  // Called for callers with an account key; its answer runs after the last row is written, with
  // the rows the write changed (figures kept from the rows).
  using AfterWriteHook = std::function<std::function<void(const std::vector<RowChange>&)>(const Caller& caller, const TableDef& t)>;
  void set_after_write(AfterWriteHook after) { after_write_ = std::move(after); }
  // Reads the session of a session_unread caller. Inside a write it is queued behind the account's
  // lock, to go out with the write's first read (one round trip fewer); its answer throws ApiError
  // when the session has ended, and runs before anything else is decided. A write refused before
  // that answer was read reads the session alone first, so an ended session is what it is told.
  using SessionCheck = std::function<std::function<void()>(const Caller& caller)>;
  void set_session_check(SessionCheck check) { session_check_ = std::move(check); }
  void create_schema();
  bool has_table(const std::string& name) const { return tables_.count(name) > 0; }
  const TableDef& table(const std::string& name) const { return tables_.at(name); }
  // Highest stamp already stored, so stamps keep increasing across restarts.
  int64_t max_stamp();
  void clear_all();

  Response handle(const Request& req, const std::string& table, const Caller& caller);
  // The table a request names, if the caller may use it at all (throws ApiError).
  const TableDef& admit(const std::string& table, const Caller& caller) const;

 private:
  struct Where {
    std::string sql;
    std::vector<Value> params;
  };

  Response dispatch(const Request& req, const std::string& table, const Caller& caller);
  Response select(const Request& req, const TableDef& t, const Caller& caller);
  Response insert(const Request& req, const TableDef& t, const Caller& caller);
  Response update(const Request& req, const TableDef& t, const Caller& caller);
  Response remove(const Request& req, const TableDef& t, const Caller& caller);

  Where owner_where(const TableDef& t, const Caller& caller, const FilterNode& filter);
  void build_filter(const TableDef& t, const FilterNode& node, std::string& sql, std::vector<Value>& params);
  std::vector<Row> read_rows(const TableDef& t, const Where& where, const std::vector<OrderTerm>& order,
                             std::optional<int64_t> limit, std::optional<int64_t> offset);
  std::optional<Row> find_by_key(const TableDef& t, const UniqueKey& key, const Row& row);
  // A row as stored, once its statement has been answered.
  struct Written {
    std::optional<Row> row;  // known already
    Later stored;            // else the statement's RETURNING
  };
  std::vector<Row> stored_rows(const TableDef& t, const std::vector<Written>& written);
  Written write_insert(const TableDef& t, const Row& row);
  Written write_update(const TableDef& t, const Row& existing, const Row& patch);
  Row complete_insert_row(const TableDef& t, const Row& given, const Caller& caller);
  Row clean_patch(const TableDef& t, const Row& given, const Caller& caller);
  struct WriteSteps {
    std::function<void()> check;                                  // before the first row is written
    std::function<void(const std::vector<RowChange>&)> after;  // after the last
  };
  // Inside a write's transaction: holds the caller's account until commit, and starts the hooks.
  WriteSteps begin_write(const Caller& caller, const TableDef& t);
  int64_t stamp(const std::string& owner);
  // The request's stamp as an SQL value, binding what it needs into `params`.
  std::string stamp_value(const std::string& owner, std::vector<Value>& params);
  void queue_stamp(const std::string& owner);

  std::vector<std::string> selected_columns(const TableDef& t, const RestQuery& q);
  Response rows_response(int status, const Request& req, const Prefer& prefer, const TableDef& t,
                         const std::vector<Row>& rows, const std::vector<std::string>& columns,
                         std::optional<int64_t> total, int64_t offset, bool body_wanted);

  Database& db_;
  Clock& clock_;
  std::map<std::string, TableDef> tables_;
  WriteHook write_check_;
  AfterWriteHook after_write_;
  SessionCheck session_check_;
};

// Conversions between wire values and stored values; throw ApiError for bad input.
Value wire_to_db(const TableDef& t, const ColumnDef& c, const nlohmann::json& v);
Value filter_to_db(const TableDef& t, const ColumnDef& c, const std::string& text);
nlohmann::json db_to_wire(const ColumnDef& c, const Value& v);

ApiError rls_error(const Caller& caller, const std::string& table);

}  // namespace mlsync
