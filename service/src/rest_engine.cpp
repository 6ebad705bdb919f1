/*
 * Answers PostgREST-style requests by turning them into parameterised SQL on registered tables,
 * and rows back into JSON. A request enters through handle, and dispatch admits the caller and
 * picks the read or write path. A write opens a transaction, takes the account's lock and hooks
 * from begin_write, queues its statements, runs the after-write hook and commits before the answer
 * is built. Values cross between JSON, filter text and database form in three converters that also
 * raise PostgreSQL's errors. The stamp and the session flag are thread-local, so a request must
 * stay on one thread.
 */
#include "rest_engine.h"

#include "codec.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <limits>
#include <set>

namespace mlsync {

using nlohmann::json;

namespace {

// Does not escape quotes inside the name, so callers pass names taken from a table definition and
// not the request's own text.
std::string quoted(const std::string& identifier) { return "\"" + identifier + "\""; }

ApiError unknown_column(const TableDef& t, const std::string& column) {
  return pg_error(400, "42703", "column " + t.name + "." + column + " does not exist");
}

ApiError invalid_syntax(const std::string& type, const std::string& text) {
  return pg_error(400, type == "timestamp with time zone" ? "22007" : "22P02",
                  "invalid input syntax for type " + type + ": \"" + text + "\"");
}

// PostgreSQL's text holds no NUL character: refused as it refuses it, on either backend.
std::string text_value(std::string text) {
  if (text.find('\0') != std::string::npos)
    throw pg_error(400, "22P05", "unsupported Unicode escape sequence", "\\u0000 cannot be converted to text.");
  return text;
}

// Request column names are looked up here before they reach SQL; using the returned definition's
// name keeps client text out of the statement.
const ColumnDef& need_column(const TableDef& t, const std::string& name) {
  const ColumnDef* c = t.column(name);
  if (!c) throw unknown_column(t, name);
  return *c;
}

// A bigint from its decimal text; a number past the range is refused as PostgreSQL refuses it,
// never wrapped into another number.
int64_t bigint_value(const std::string& text) {
  int64_t v = 0;
  const char* last = text.data() + text.size();
  auto [end, ec] = std::from_chars(text.data(), last, v);
  // from_chars reaches the end of the text even when the number is too large, which tells the two
  // errors apart: 9223372036854775808 is out of range, while 12x stops early and is a syntax
  // error.
  if (end == last && ec == std::errc::result_out_of_range)
    throw pg_error(400, "22003", "value \"" + text + "\" is out of range for type bigint");
  if (end != last || ec != std::errc() || text.empty()) throw invalid_syntax("bigint", text);
  return v;
}

bool wants_object(const Request& req) {
  return req.header("accept").find("application/vnd.pgrst.object+json") != std::string::npos;
}

}  // namespace

ApiError rls_error(const Caller& caller, const std::string& table) {
  return pg_error(caller.authenticated ? 403 : 401, "42501",
                  "new row violates row-level security policy for table \"" + table + "\"");
}

// Converts one JSON value to its stored form, or throws the 400 PostgreSQL would give. Null is
// settled first for every type, so the branches below see only real values. Timestamps and
// booleans become integers, matching the BIGINT columns made by create_schema.
Value wire_to_db(const TableDef& t, const ColumnDef& c, const json& v) {
  if (v.is_null()) {
    if (!c.nullable)
      throw pg_error(400, "23502",
                     "null value in column \"" + c.name + "\" of relation \"" + t.name + "\" violates not-null constraint");
    return std::monostate{};
  }
  switch (c.type) {
    case ColType::Uuid: {
      // A value that is not a string is tried, and quoted in the error, as its JSON text.
      std::string text = v.is_string() ? v.get<std::string>() : v.dump();
      auto u = normalize_uuid(text);
      if (!u) throw invalid_syntax("uuid", text);
      return *u;
    }
    case ColType::Timestamp: {
      std::string text = v.is_string() ? v.get<std::string>() : v.dump();
      auto ts = parse_timestamp(text);
      if (!ts) throw invalid_syntax("timestamp with time zone", text);
      return *ts;
    }
    case ColType::Bool:
      if (v.is_boolean()) return static_cast<int64_t>(v.get<bool>());
      throw invalid_syntax("boolean", v.dump());
    case ColType::Int:
      // A number past int64 arrives unsigned: read from its text, not cast.
      if (v.is_number_integer()) return bigint_value(v.dump());
      if (v.is_string()) return bigint_value(v.get<std::string>());
      throw invalid_syntax("bigint", v.dump());
    case ColType::Json:
      return v.dump();
    case ColType::Text:
      if (v.is_string()) return text_value(v.get<std::string>());
      // Numbers, booleans, arrays and objects are kept as their JSON text, so 12 is stored as
      // "12". No NUL check is needed, because dump escapes control characters.
      return v.dump();
  }
  return std::monostate{};
}

// The counterpart of wire_to_db for filter values, which arrive as plain text. Both must give the
// same stored form for the same value, or an equality filter would miss rows written through the
// other.
Value filter_to_db(const TableDef& t, const ColumnDef& c, const std::string& text) {
  switch (c.type) {
    case ColType::Uuid: {
      auto u = normalize_uuid(text);
      if (!u) throw invalid_syntax("uuid", text);
      return *u;
    }
    case ColType::Timestamp: {
      auto ts = parse_timestamp(text);
      if (!ts) throw invalid_syntax("timestamp with time zone", text);
      return *ts;
    }
    case ColType::Bool:
      if (text == "true") return int64_t{1};
      if (text == "false") return int64_t{0};
      throw invalid_syntax("boolean", text);
    case ColType::Int:
      return bigint_value(text);
    case ColType::Json:
      throw pg_error(400, "42883", "operator does not exist: jsonb = unknown (column " + t.name + "." + c.name + ")");
    case ColType::Text:
      return text_value(text);
  }
  return std::monostate{};
}

// Reverses wire_to_db. Running a value through both gives its canonical form, which the insert and
// patch code relies on when it compares and merges rows.
json db_to_wire(const ColumnDef& c, const Value& v) {
  if (is_null(v)) return nullptr;
  switch (c.type) {
    case ColType::Timestamp:
      return format_timestamp(std::get<int64_t>(v));
    case ColType::Bool:
      return std::get<int64_t>(v) != 0;
    case ColType::Int:
      return std::get<int64_t>(v);
    case ColType::Json:
      // Exceptions are turned off, so stored text that does not parse gives a discarded value
      // instead of a throw.
      return json::parse(std::get<std::string>(v), nullptr, false);
    default:
      if (auto* s = std::get_if<std::string>(&v)) return *s;
      if (auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
      return std::to_string(std::get<double>(v));
  }
}

void RestEngine::add_table(TableDef def) {
  std::string name = def.name;
  // emplace keeps the first definition when a name is registered twice.
  tables_.emplace(name, std::move(def));
}

void RestEngine::create_schema() {
  for (const auto& [name, t] : tables_) {
    std::string sql = "CREATE TABLE IF NOT EXISTS " + quoted(name) + " (";
    for (size_t i = 0; i < t.columns.size(); ++i) {
      const auto& c = t.columns[i];
      if (i) sql += ", ";
      sql += quoted(c.name);
      sql += c.type == ColType::Timestamp || c.type == ColType::Bool || c.type == ColType::Int ? " BIGINT" : " TEXT";
      if (!c.nullable) sql += " NOT NULL";
    }
    for (size_t k = 0; k < t.unique_keys.size(); ++k) {
      // The first unique key becomes the primary key. Updates and deletes find their row by it,
      // and inserts use it as the default conflict target, so each table needs at least one key
      // and the order of the keys matters.
      sql += k == 0 ? ", PRIMARY KEY (" : ", UNIQUE (";
      for (size_t i = 0; i < t.unique_keys[k].columns.size(); ++i)
        sql += (i ? ", " : "") + quoted(t.unique_keys[k].columns[i]);
      sql += ")";
    }
    sql += ")";
    db_.exec(sql);
    for (const auto& extra : t.extra_schema) db_.exec(extra);
  }
  // The last stamp of each account, so stamps keep increasing however many processes write.
  db_.exec("CREATE TABLE IF NOT EXISTS account_stamps (pubkey TEXT PRIMARY KEY, last BIGINT NOT NULL)");
}

int64_t RestEngine::max_stamp() {
  int64_t best = 0;
  for (const auto& [name, t] : tables_) {
    if (t.stamp_column.empty()) continue;
    auto rows = db_.query("SELECT MAX(" + quoted(t.stamp_column) + ") FROM " + quoted(name));
    // MAX over an empty table is null, not an integer, so such a table is passed over; with no
    // stamps at all the result is 0.
    if (!rows.empty() && std::holds_alternative<int64_t>(rows[0][0]))
      best = std::max(best, std::get<int64_t>(rows[0][0]));
  }
  return best;
}

void RestEngine::clear_all() {
  for (const auto& [name, t] : tables_) db_.exec("DELETE FROM " + quoted(name));
  db_.exec("DELETE FROM account_stamps");
}

namespace {

// Whether the request being handled has had its session's answer checked (see set_session_check).
thread_local bool session_judged = true;

}  // namespace

// The write check runs under the lock, so nothing it refuses (a device revoked) can be decided
// by another writer of the account between the check and this write's commit. The lock is only
// queued: it goes out with the hooks' reads and the write's first read, each of which the server
// runs once the lock is held. The one value read here that must follow the lock, the stamp's
// clock, is read after a flush (queue_stamp).
RestEngine::WriteSteps RestEngine::begin_write(const Caller& caller, const TableDef& t) {
  // Prepares a write inside the caller's open transaction and returns the hooks still to run:
  // check before anything is written, after once the changes are known. A caller without an
  // account takes no lock and gets no after hook.
  WriteSteps steps;
  if (caller.pubkey) db_.lock_key_later(account_lock(*caller.pubkey));
  std::function<void()> session = caller.session_unread ? session_check_(caller) : nullptr;
  if (write_check_) steps.check = write_check_(caller, t);
  // The session is judged before the write check, so its error wins. The flag is set before the
  // call, so that handle does not repeat the session check when it throws.
  if (session) steps.check = [session, check = std::move(steps.check)] {
    session_judged = true;
    session();
    if (check) check();
  };
  if (after_write_ && caller.pubkey) steps.after = after_write_(caller, t);
  return steps;
}

namespace {

// The one stamp of the request being handled: a request runs on one thread from start to end,
// and requests run on several threads at once.
thread_local std::optional<int64_t> request_stamp;
// Its statement, until the answer is read.
thread_local std::optional<Later> queued_stamp;

}  // namespace

// Taken under the account's lock (begin_write), so a later commit of the account always
// carries a later stamp, whichever process or thread makes it. One statement reads and moves the
// account's last stamp. What is queued goes out first, so the clock is read with the lock held.
void RestEngine::queue_stamp(const std::string& owner) {
  // One statement per request, so all rows written by one request carry the same stamp.
  if (queued_stamp) return;
  db_.flush();
  // The stamp moves forward even when the clock does not: with a last stamp of 100, a clock value
  // of 150 gives 150, but 90 gives 101.
  queued_stamp = db_.later(
      "INSERT INTO account_stamps (pubkey, last) VALUES (?, ?) ON CONFLICT (pubkey) DO UPDATE SET last = "
      "CASE WHEN excluded.last > account_stamps.last THEN excluded.last ELSE account_stamps.last + 1 END RETURNING last",
      {owner, clock_.next_stamp()});
}

// Waits for the stamp's answer, unlike stamp_value. Inserts need the number itself, because it
// goes into the row that checks and hooks see.
int64_t RestEngine::stamp(const std::string& owner) {
  if (request_stamp) return *request_stamp;
  queue_stamp(owner);
  request_stamp = std::get<int64_t>(queued_stamp->rows().at(0)[0]);
  clock_.observe_stamp(*request_stamp);
  return *request_stamp;
}

// Until its answer has come, the stamp is read where its statement put it: a statement queued
// after that one runs after it, under the same lock, in the same transaction.
std::string RestEngine::stamp_value(const std::string& owner, std::vector<Value>& params) {
  // Either branch returns SQL with exactly one mark and pushes exactly one parameter. The caller
  // must append the text at the matching place, or later values would bind to the wrong marks.
  if (request_stamp) {
    params.push_back(*request_stamp);
    return "?";
  }
  queue_stamp(owner);
  params.push_back(owner);
  return "(SELECT last FROM account_stamps WHERE pubkey = ?)";
}

// An unknown table is reported before missing authentication. The reference returned points into
// the table map.
const TableDef& RestEngine::admit(const std::string& table, const Caller& caller) const {
  auto it = tables_.find(table);
  if (it == tables_.end())
    throw pg_error(404, "PGRST205", "Could not find the table 'public." + table + "' in the schema cache");
  // Account tables are closed to the public client key altogether.
  if (!caller.authenticated)
    throw pg_error(401, "42501", "permission denied for table " + it->second.name);
  return it->second;
}

Response RestEngine::handle(const Request& req, const std::string& table, const Caller& caller) {
  session_judged = !caller.session_unread;
  // Outside the write's transaction, which has ended by now.
  const auto session_first = [&] {
    if (!session_judged) {
      session_judged = true;
      session_check_(caller)();
    }
  };
  try {
    return dispatch(req, table, caller);
  } catch (const ApiError&) {
    session_first();
    throw;
  } catch (const nlohmann::json::exception&) {
    session_first();
    throw;
  }
}

Response RestEngine::dispatch(const Request& req, const std::string& table, const Caller& caller) {
  const TableDef& t = admit(table, caller);
  // Threads serve one request after another, so what the last request left must go, or this one
  // would reuse an old stamp.
  request_stamp.reset();
  queued_stamp.reset();
  bool write = req.method == "POST" || req.method == "PATCH" || req.method == "DELETE";
  // Refused before the body is parsed or a transaction opened.
  if (write && t.read_only) throw rls_error(caller, t.name);
  if (t.insert_only && req.method == "PATCH") throw rls_error(caller, t.name);
  try {
    if (req.method == "GET" || req.method == "HEAD") return select(req, t, caller);
    if (req.method == "POST") return insert(req, t, caller);
    if (req.method == "PATCH") return update(req, t, caller);
    if (req.method == "DELETE") return remove(req, t, caller);
  } catch (const DbError& e) {
    // insert looks up its keys first and names the exact constraint; this answers for a clash that
    // only the database noticed. Database errors other than these two kinds pass through
    // unchanged.
    if (e.kind == DbError::Kind::Duplicate)
      throw pg_error(409, "23505", "duplicate key value violates unique constraint \"" + t.name + "_pkey\"");
    if (e.kind == DbError::Kind::Busy) throw pg_error(503, "40001", "could not serialize access, retry");
    throw;
  }
  throw pg_error(405, "PGRST117", "Unsupported HTTP method: " + req.method);
}

// Limits a read, update or delete to the caller's own rows. The caller must have an account, since
// the pubkey is dereferenced unchecked. The filter comes out in parentheses after the owner test,
// as in owner = ? AND (a = ? OR b = ?), so an OR inside it cannot reach other accounts' rows.
RestEngine::Where RestEngine::owner_where(const TableDef& t, const Caller& caller, const FilterNode& filter) {
  Where w;
  w.sql = quoted(t.owner_column) + " = ?";
  w.params.push_back(*caller.pubkey);
  if (!filter.children.empty()) {
    w.sql += " AND ";
    build_filter(t, filter, w.sql, w.params);
  }
  return w;
}

// Appends the node's SQL and its parameters in one left-to-right walk, which keeps the marks and
// the values in step. Conditions are leaves; other nodes recurse into their children. Column names
// and values are checked on the way, so building a filter also validates it.
void RestEngine::build_filter(const TableDef& t, const FilterNode& node, std::string& sql, std::vector<Value>& params) {
  if (node.negate) sql += "NOT ";
  if (node.kind == FilterNode::Kind::Condition) {
    const Condition& c = node.condition;
    const ColumnDef& col = need_column(t, c.column);
    std::string expr = quoted(col.name);
    if (c.op == "is") {
      // Booleans are stored as 0 and 1, so true compares with 1 and what remains compares with 0.
      if (c.value == "null" || c.value == "unknown") expr += " IS NULL";
      else expr += c.value == "true" ? " = 1" : " = 0";
    } else if (c.op == "in") {
      // PostgreSQL does not accept an empty IN list. A false condition matches nothing, and when
      // negated below it matches everything, as an empty list should.
      if (c.list.empty()) {
        expr = "1 = 0";
      } else {
        expr += " IN (";
        for (size_t i = 0; i < c.list.size(); ++i) {
          expr += i ? ", ?" : "?";
          params.push_back(filter_to_db(t, col, c.list[i]));
        }
        expr += ")";
      }
    } else {
      static const std::map<std::string, std::string> kOps = {{"eq", " = ?"}, {"neq", " <> ?"}, {"gt", " > ?"},
                                                              {"gte", " >= ?"}, {"lt", " < ?"}, {"lte", " <= ?"}};
      // The operator must be one of these six; at throws for another.
      expr += kOps.at(c.op);
      params.push_back(filter_to_db(t, col, c.value));
    }
    sql += c.negate ? "NOT (" + expr + ")" : "(" + expr + ")";
    return;
  }
  // An empty AND is true and an empty OR is false, so neither changes the result of the group
  // around it.
  if (node.children.empty()) {
    sql += node.kind == FilterNode::Kind::And ? "(1 = 1)" : "(1 = 0)";
    return;
  }
  sql += "(";
  for (size_t i = 0; i < node.children.size(); ++i) {
    if (i) sql += node.kind == FilterNode::Kind::And ? " AND " : " OR ";
    build_filter(t, node.children[i], sql, params);
  }
  sql += ")";
}

namespace {

// Every column of the table, in its declared order: what read_rows and RETURNING give back.
std::string all_columns(const TableDef& t) {
  std::string sql;
  for (size_t i = 0; i < t.columns.size(); ++i) sql += (i ? ", " : "") + quoted(t.columns[i].name);
  return sql;
}

Row row_of(const TableDef& t, const std::vector<Value>& values) {
  Row row = json::object();
  // Values are matched to columns by position, so the query must have selected all_columns in that
  // order.
  for (size_t i = 0; i < t.columns.size(); ++i) row[t.columns[i].name] = db_to_wire(t.columns[i], values[i]);
  return row;
}

}  // namespace

std::vector<Row> RestEngine::read_rows(const TableDef& t, const Where& where, const std::vector<OrderTerm>& order,
                                       std::optional<int64_t> limit, std::optional<int64_t> offset) {
  std::string sql = "SELECT " + all_columns(t) + " FROM " + quoted(t.name) + " WHERE " + where.sql;
  std::vector<Value> params = where.params;
  if (!order.empty()) {
    sql += " ORDER BY ";
    for (size_t i = 0; i < order.size(); ++i) {
      const ColumnDef& col = need_column(t, order[i].column);
      // Postgres puts nulls last when ascending and first when descending unless told otherwise.
      bool nulls_first = order[i].nulls_first.value_or(order[i].descending);
      sql += i ? ", " : "";
      // A false test sorts before a true one, so IS NULL as the first sort term puts nulls last
      // and IS NOT NULL puts them first. Spelling it out gives the same order on either backend,
      // whatever its own default.
      if (col.nullable) sql += quoted(col.name) + (nulls_first ? " IS NOT NULL, " : " IS NULL, ");
      sql += quoted(col.name) + (order[i].descending ? " DESC" : " ASC");
    }
  }
  if (limit || offset) {
    sql += " LIMIT ? OFFSET ?";
    // SQLite takes OFFSET only after a LIMIT, so an offset alone comes with the largest limit
    // there is. These two values follow the filter's, in the order of their marks.
    params.push_back(limit ? *limit : std::numeric_limits<int64_t>::max());
    params.push_back(offset.value_or(0));
  }
  std::vector<Row> rows;
  for (auto& values : db_.query(sql, params)) rows.push_back(row_of(t, values));
  return rows;
}

std::vector<std::string> RestEngine::selected_columns(const TableDef& t, const RestQuery& q) {
  std::vector<std::string> cols;
  if (q.select_all)
    for (const auto& c : t.columns) cols.push_back(c.name);
  // A column named twice is returned once, and an unknown one is refused before rows are read or
  // written.
  for (const auto& name : q.select) {
    need_column(t, name);
    if (std::find(cols.begin(), cols.end(), name) == cols.end()) cols.push_back(name);
  }
  return cols;
}

// Builds the answer for reads and writes alike. Rows must hold every selected column, since at
// throws on a missing one.
Response RestEngine::rows_response(int status, const Request& req, const Prefer& prefer, const TableDef&,
                                   const std::vector<Row>& rows, const std::vector<std::string>& columns,
                                   std::optional<int64_t> total, int64_t offset, bool body_wanted) {
  json out = json::array();
  for (const auto& row : rows) {
    json r = json::object();
    for (const auto& c : columns) r[c] = row.at(c);
    out.push_back(std::move(r));
  }
  Response res;
  res.status = status;
  // The range is inclusive: five rows from offset 20 with a total of 83 give 20-24/83. Without
  // rows the first part is a star, and without a count the second is.
  std::string range = rows.empty() ? "*" : std::to_string(offset) + "-" + std::to_string(offset + rows.size() - 1);
  range += "/" + (total ? std::to_string(*total) : std::string("*"));
  res.set_header("Content-Range", range);
  (void)prefer;
  if (wants_object(req)) {
    // The single-object form demands exactly one row, even when no body was asked for.
    if (out.size() != 1)
      throw pg_error(406, "PGRST116", "JSON object requested, multiple (or no) rows returned",
                     "The result contains " + std::to_string(out.size()) + " rows");
    if (body_wanted) {
      res.body = dump_json(out[0]);
      res.set_header("Content-Type", "application/vnd.pgrst.object+json; charset=utf-8");
    }
    return res;
  }
  if (body_wanted) {
    res.body = dump_json(out);
    res.set_header("Content-Type", "application/json; charset=utf-8");
  }
  return res;
}

Response RestEngine::select(const Request& req, const TableDef& t, const Caller& caller) {
  RestQuery q = parse_rest_query(req.query);
  Prefer prefer = parse_prefer(req.header("prefer"));
  auto columns = selected_columns(t, q);
  std::vector<Row> rows;
  std::optional<int64_t> total;
  if (caller.pubkey) {
    Where where = owner_where(t, caller, q.filter);
    for (const auto& o : q.order) need_column(t, o.column);
    rows = read_rows(t, where, q.order, q.limit, q.offset);
    if (prefer.count_exact) {
      // Counts with the same filter but without limit and offset, so the total covers all matching
      // rows and not just this page.
      auto counted = db_.query("SELECT COUNT(*) FROM " + quoted(t.name) + " WHERE " + where.sql, where.params);
      total = std::get<int64_t>(counted[0][0]);
    }
  } else {
    // A token without an account claim sees no rows, yet its filters are still checked.
    Where probe;
    // The SQL is thrown away; building it raises the errors for unknown columns and malformed
    // values.
    build_filter(t, q.filter, probe.sql, probe.params);
    for (const auto& o : q.order) need_column(t, o.column);
    if (prefer.count_exact) total = 0;
  }
  return rows_response(200, req, prefer, t, rows, columns, total, q.offset.value_or(0), req.method != "HEAD");
}

// Turns the client's object into a full row with each column present, in canonical form. The owner
// must be named and must be the caller. The row check comes last, when defaults and server-made
// values are in place.
Row RestEngine::complete_insert_row(const TableDef& t, const Row& given, const Caller& caller) {
  if (!given.is_object()) throw pg_error(400, "PGRST102", "Empty or invalid json");
  for (auto it = given.begin(); it != given.end(); ++it)
    if (!t.column(it.key()))
      throw pg_error(400, "PGRST204", "Could not find the '" + it.key() + "' column of '" + t.name + "' in the schema cache");
  auto owner = given.find(t.owner_column);
  if (!caller.pubkey || owner == given.end() || !owner->is_string() || owner->get<std::string>() != *caller.pubkey)
    throw rls_error(caller, t.name);
  Row row = json::object();
  for (const auto& c : t.columns) {
    // Whatever the client sent for such a column is ignored without an error; the server supplies
    // the stamp, a new id, the time or null.
    if (c.service_only) {
      row[c.name] = c.name == t.stamp_column ? json(format_timestamp(stamp(*caller.pubkey)))
                    : c.default_uuid            ? json(new_uuid())
                    : c.default_now             ? json(format_timestamp(clock_.now()))
                                                : json(nullptr);
      continue;
    }
    auto v = given.find(c.name);
    // An explicit null in a column that defaults to the current time counts as left out.
    if (v != given.end() && !(v->is_null() && c.default_now)) {
      // Normalise through the stored form so comparisons and answers are canonical.
      row[c.name] = db_to_wire(c, wire_to_db(t, c, *v));
    } else if (c.default_now) {
      row[c.name] = format_timestamp(clock_.now());
    } else {
      // Called only for its throw: a missing value in a column that must not be null is refused
      // here.
      wire_to_db(t, c, nullptr);
      row[c.name] = nullptr;
    }
  }
  if (t.check_row) t.check_row(row);
  return row;
}

// Reduces a client's object to the columns it may change. Server-made columns are dropped, and so
// is the owner once it is seen to be the caller, so a client can send back a whole row it read
// earlier. Nothing is filled in: a column left out stays out of the patch.
Row RestEngine::clean_patch(const TableDef& t, const Row& given, const Caller& caller) {
  if (!given.is_object()) throw pg_error(400, "PGRST102", "Empty or invalid json");
  Row patch = json::object();
  for (auto it = given.begin(); it != given.end(); ++it) {
    const ColumnDef* c = t.column(it.key());
    if (!c)
      throw pg_error(400, "PGRST204", "Could not find the '" + it.key() + "' column of '" + t.name + "' in the schema cache");
    if (c->service_only) continue;
    if (c->name == t.owner_column) {
      if (!it->is_string() || !caller.pubkey || it->get<std::string>() != *caller.pubkey) throw rls_error(caller, t.name);
      continue;
    }
    patch[c->name] = db_to_wire(*c, wire_to_db(t, *c, *it));
  }
  return patch;
}

// Looks across all accounts, so the caller must compare owners before using the row. A null in a
// key column finds nothing, because an SQL equality with null is not true; unique constraints
// likewise let nulls repeat.
std::optional<Row> RestEngine::find_by_key(const TableDef& t, const UniqueKey& key, const Row& row) {
  Where w;
  for (size_t i = 0; i < key.columns.size(); ++i) {
    const ColumnDef& c = need_column(t, key.columns[i]);
    w.sql += (i ? " AND " : "") + quoted(c.name) + " = ?";
    w.params.push_back(wire_to_db(t, c, row.at(c.name)));
  }
  auto rows = read_rows(t, w, {}, 1, std::nullopt);
  if (rows.empty()) return std::nullopt;
  return rows[0];
}

std::vector<Row> RestEngine::stored_rows(const TableDef& t, const std::vector<Written>& written) {
  std::vector<Row> rows;
  rows.reserve(written.size());
  // A written row is either known already, when nothing had to change, or comes from its
  // statement's RETURNING. The answer therefore shows what the database stored, including a stamp
  // that was filled in by subquery.
  for (const Written& w : written) rows.push_back(w.row ? *w.row : row_of(t, w.stored.rows().at(0)));
  // This process's clock keeps up with stamps other processes gave the account.
  if (queued_stamp && !request_stamp) clock_.observe_stamp(std::get<int64_t>(queued_stamp->rows().at(0)[0]));
  return rows;
}

RestEngine::Written RestEngine::write_insert(const TableDef& t, const Row& row) {
  std::string sql = "INSERT INTO " + quoted(t.name) + " (";
  std::string marks;
  std::vector<Value> params;
  for (size_t i = 0; i < t.columns.size(); ++i) {
    sql += (i ? ", " : "") + quoted(t.columns[i].name);
    marks += i ? ", ?" : "?";
    params.push_back(wire_to_db(t, t.columns[i], row.at(t.columns[i].name)));
  }
  return {std::nullopt, db_.later(sql + ") VALUES (" + marks + ") RETURNING " + all_columns(t), params)};
}

// Sets only the patched columns and queues the statement. The row is found by its primary key
// alone, so the caller must have settled that it belongs to the account.
RestEngine::Written RestEngine::write_update(const TableDef& t, const Row& existing, const Row& patch) {
  std::string sql = "UPDATE " + quoted(t.name) + " SET ";
  std::vector<Value> params;
  bool first = true;
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    const ColumnDef& c = need_column(t, it.key());
    sql += (first ? "" : ", ") + quoted(c.name) + " = ?";
    params.push_back(wire_to_db(t, c, *it));
    first = false;
  }
  // The stamp moves even when the patch is empty, so a table with a stamp column gets a statement
  // each time.
  if (!t.stamp_column.empty()) {
    sql += (first ? "" : ", ") + quoted(t.stamp_column) + " = " +
           stamp_value(existing.at(t.owner_column).get<std::string>(), params);
    first = false;
  }
  // With nothing to set there is no valid UPDATE, so the existing row is the answer.
  if (first) return {existing, {}};
  sql += " WHERE ";
  const auto& pk = t.unique_keys.front().columns;
  for (size_t i = 0; i < pk.size(); ++i) {
    const ColumnDef& c = need_column(t, pk[i]);
    sql += (i ? " AND " : "") + quoted(c.name) + " = ?";
    params.push_back(wire_to_db(t, c, existing.at(c.name)));
  }
  return {std::nullopt, db_.later(sql + " RETURNING " + all_columns(t), params)};
}

Response RestEngine::insert(const Request& req, const TableDef& t, const Caller& caller) {
  RestQuery q = parse_rest_query(req.query);
  Prefer prefer = parse_prefer(req.header("prefer"));
  auto columns = selected_columns(t, q);
  json body = parse_json(req.body);
  if (body.is_discarded() || !(body.is_object() || body.is_array()))
    throw pg_error(400, "PGRST102", "Empty or invalid json");
  // From here on a single object is handled as a list of one.
  if (body.is_object()) body = json::array({body});

  const UniqueKey* conflict_key = &t.unique_keys.front();
  if (!q.on_conflict.empty()) {
    // Compared as sets, so the order of the columns in on_conflict does not matter.
    std::set<std::string> wanted(q.on_conflict.begin(), q.on_conflict.end());
    conflict_key = nullptr;
    for (const auto& k : t.unique_keys)
      if (std::set<std::string>(k.columns.begin(), k.columns.end()) == wanted) conflict_key = &k;
    if (!conflict_key)
      throw pg_error(400, "42P10", "there is no unique or exclusion constraint matching the ON CONFLICT specification");
  }

  Transaction tx(db_);
  WriteSteps steps = begin_write(caller, t);
  if (steps.check) steps.check();
  std::vector<Written> written;
  // The rows as they were and are, for the after-write hook (a deque keeps them in place).
  std::deque<Row> kept;
  std::vector<RowChange> changes;
  for (const auto& given : body) {
    Row row = complete_insert_row(t, given, caller);
    bool handled = false;
    // Each unique key is tried in turn, and the first one with a stored row decides what happens
    // to this row. A merge or an ignored duplicate ends the search; a row that clashes with none
    // is inserted.
    for (const auto& key : t.unique_keys) {
      auto existing = find_by_key(t, key, row);
      if (!existing) continue;
      // The key belongs to another account's row, so this is refused before merging or ignoring is
      // considered.
      if ((*existing)[t.owner_column] != row[t.owner_column]) throw rls_error(caller, t.name);
      // Compares addresses: conflict_key points into the same list, so only the chosen key may be
      // merged or ignored. A clash on another key is an error whatever the client prefers.
      if (prefer.resolution == Prefer::Resolution::None || &key != conflict_key) {
        std::string detail = "Key (";
        std::string vals;
        for (size_t i = 0; i < key.columns.size(); ++i) {
          detail += (i ? ", " : "") + key.columns[i];
          const json& v = row[key.columns[i]];
          vals += (i ? ", " : "") + (v.is_string() ? v.get<std::string>() : v.dump());
        }
        throw pg_error(409, "23505", "duplicate key value violates unique constraint \"" + key.constraint + "\"",
                       detail + ")=(" + vals + ") already exists.");
      }
      if (prefer.resolution == Prefer::Resolution::MergeDuplicates && t.insert_only) throw rls_error(caller, t.name);
      // Ignored duplicates, and rows that may_update refuses, are left as they are and do not
      // appear in the answer.
      if (prefer.resolution == Prefer::Resolution::MergeDuplicates && (!t.may_update || t.may_update(*existing))) {
        // Built from what the client sent and not from the completed row, so columns it left out
        // keep their stored values instead of falling to defaults or null.
        Row patch = clean_patch(t, given, caller);
        for (const auto& kc : key.columns) patch.erase(kc);
        if (t.check_patch) t.check_patch(*existing, patch);
        Row merged = *existing;
        for (auto it = patch.begin(); it != patch.end(); ++it) merged[it.key()] = *it;
        if (t.check_row) t.check_row(merged);
        written.push_back(write_update(t, *existing, patch));
        // The rows are moved away here, so this has to follow write_update, which still reads the
        // existing one.
        if (steps.after) {
          const Row* before = &kept.emplace_back(std::move(*existing));
          changes.push_back({before, &kept.emplace_back(std::move(merged))});
        }
      }
      handled = true;
      break;
    }
    if (handled) continue;
    written.push_back(write_insert(t, row));
    if (t.after_insert) t.after_insert(row);
    if (steps.after) changes.push_back({nullptr, &kept.emplace_back(std::move(row))});
  }
  bool body_wanted = prefer.return_mode == Prefer::Return::Representation;
  // Runs before the commit, so a throw from the hook stops the whole batch from being committed.
  if (steps.after) steps.after(changes);
  tx.commit();
  // Made once the writers' turn is let go: the answer needs no database.
  return rows_response(201, req, prefer, t, stored_rows(t, written), columns, std::nullopt, 0, body_wanted);
}

// Applies one patch to each row the filter finds. The body is checked before the transaction
// opens, so a malformed one never takes the account's lock. Rows are read first, then checked,
// merged and written one at a time by primary key, as order and limit may narrow the selection.
Response RestEngine::update(const Request& req, const TableDef& t, const Caller& caller) {
  RestQuery q = parse_rest_query(req.query);
  Prefer prefer = parse_prefer(req.header("prefer"));
  auto columns = selected_columns(t, q);
  json body = parse_json(req.body);
  if (body.is_discarded() || !body.is_object()) throw pg_error(400, "PGRST102", "Empty or invalid json");
  Row patch = clean_patch(t, body, caller);
  const auto& pk = t.unique_keys.front().columns;
  for (const auto& kc : pk) {
    // A changed key would turn the row into another one. The owner needs no test here, as
    // clean_patch has already removed it.
    if (kc != t.owner_column && patch.contains(kc))
      throw pg_error(400, "PGRST204", "Column '" + kc + "' of '" + t.name + "' cannot be updated");
  }
  bool body_wanted = prefer.return_mode == Prefer::Return::Representation;
  Transaction tx(db_);
  WriteSteps steps = begin_write(caller, t);
  std::vector<Written> written;
  std::vector<Row> existing_rows;
  // The changes hold pointers into both containers. The rows read are no longer added to, but this
  // one grows in the loop, and a deque does not move its elements when it does.
  std::deque<Row> merged_rows;
  std::vector<RowChange> changes;
  if (caller.pubkey) {
    Where where = owner_where(t, caller, q.filter);
    // The rows' read carries the lock and the hooks' reads with it.
    existing_rows = read_rows(t, where, q.order, q.limit, std::nullopt);
    if (steps.check) steps.check();
    for (const Row& existing : existing_rows) {
      // Such a row is skipped without an error, so the answer can hold fewer rows than the filter
      // matched.
      if (t.may_update && !t.may_update(existing)) continue;
      // A copy for each row, so that whatever check_patch does to it does not carry over to the
      // next.
      Row row_patch = patch;
      if (t.check_patch) t.check_patch(existing, row_patch);
      Row merged = existing;
      for (auto it = row_patch.begin(); it != row_patch.end(); ++it) merged[it.key()] = *it;
      if (t.check_row) t.check_row(merged);
      written.push_back(write_update(t, existing, row_patch));
      if (steps.after) changes.push_back({&existing, &merged_rows.emplace_back(std::move(merged))});
    }
  } else {
    Where probe;
    build_filter(t, q.filter, probe.sql, probe.params);
    if (steps.check) steps.check();
  }
  if (steps.after) steps.after(changes);
  tx.commit();
  return rows_response(body_wanted ? 200 : 204, req, prefer, t, stored_rows(t, written), columns, std::nullopt, 0,
                       body_wanted);
}

// Deletes the rows the filter finds and can return them as they were. The rows are read
// beforehand, because both the answer and the after-write hook need their contents.
Response RestEngine::remove(const Request& req, const TableDef& t, const Caller& caller) {
  RestQuery q = parse_rest_query(req.query);
  Prefer prefer = parse_prefer(req.header("prefer"));
  auto columns = selected_columns(t, q);
  bool body_wanted = prefer.return_mode == Prefer::Return::Representation;
  Transaction tx(db_);
  WriteSteps steps = begin_write(caller, t);
  std::vector<Row> removed;
  // A table that does not allow deletes gives no error: the filter is still checked, nothing is
  // removed and the answer has no rows.
  if (caller.pubkey && t.allow_delete) {
    Where where = owner_where(t, caller, q.filter);
    removed = read_rows(t, where, q.order, q.limit, std::nullopt);
    if (steps.check) steps.check();
    // Deleted one by one, because a DELETE with the filter alone would ignore the order and limit
    // the rows were chosen with.
    for (const Row& existing : removed) {
      std::string sql = "DELETE FROM " + quoted(t.name) + " WHERE ";
      std::vector<Value> params;
      const auto& pk = t.unique_keys.front().columns;
      for (size_t i = 0; i < pk.size(); ++i) {
        const ColumnDef& c = need_column(t, pk[i]);
        sql += (i ? " AND " : "") + quoted(c.name) + " = ?";
        params.push_back(wire_to_db(t, c, existing.at(c.name)));
      }
      db_.later(sql, params);
    }
  } else {
    Where probe;
    build_filter(t, q.filter, probe.sql, probe.params);
    if (steps.check) steps.check();
  }
  if (steps.after) {
    std::vector<RowChange> changes;
    // A null second pointer marks a deletion, as a null first one marks an insert. The pointers
    // stay valid because the list of removed rows no longer changes.
    for (const Row& existing : removed) changes.push_back({&existing, nullptr});
    steps.after(changes);
  }
  tx.commit();
  return rows_response(body_wanted ? 200 : 204, req, prefer, t, removed, columns, std::nullopt, 0, body_wanted);
}

}  // namespace mlsync
