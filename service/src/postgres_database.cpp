#include "postgres_database.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

namespace mlsync {

namespace {

// Type ids of the results the service reads (pg_type.oid).
constexpr Oid kBoolOid = 16;
constexpr Oid kByteaOid = 17;
constexpr Oid kInt8Oid = 20;
constexpr Oid kInt2Oid = 21;
constexpr Oid kInt4Oid = 23;
constexpr Oid kFloat4Oid = 700;
constexpr Oid kFloat8Oid = 701;
constexpr Oid kNumericOid = 1700;

struct ResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

DbError::Kind error_kind(const std::string& state) {
  if (state == "23505") return DbError::Kind::Duplicate;
  if (state == "40001" || state == "40P01" || state == "55P03") return DbError::Kind::Busy;
  return DbError::Kind::Other;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// A bytea column in the text form of the results ("\x" and two hex digits a byte).
std::string decode_bytea(const char* text, size_t size) {
  std::string out;
  if (size < 2 || text[0] != '\\' || text[1] != 'x') return std::string(text, size);
  out.reserve((size - 2) / 2);
  for (size_t i = 2; i + 1 < size; i += 2) out.push_back(static_cast<char>(hex_digit(text[i]) * 16 + hex_digit(text[i + 1])));
  return out;
}

Value column_value(const PGresult* r, int row, int col) {
  if (PQgetisnull(r, row, col)) return std::monostate{};
  const char* text = PQgetvalue(r, row, col);
  size_t size = static_cast<size_t>(PQgetlength(r, row, col));
  switch (PQftype(r, col)) {
    case kBoolOid:
      return int64_t{text[0] == 't'};
    case kInt2Oid:
    case kInt4Oid:
    case kInt8Oid: {
      int64_t v = 0;
      std::from_chars(text, text + size, v);
      return v;
    }
    case kNumericOid: {
      // Sums of whole numbers come back as numeric.
      int64_t v = 0;
      auto [end, ec] = std::from_chars(text, text + size, v);
      if (ec == std::errc() && end == text + size) return v;
      return std::strtod(text, nullptr);
    }
    case kFloat4Oid:
    case kFloat8Oid:
      return std::strtod(text, nullptr);
    case kByteaOid:
      return decode_bytea(text, size);
    default:
      return std::string(text, size);
  }
}

void ignore_notice(void*, const char*) {}

// Beyond this many prepared statements a connection forgets them all: filters make statement
// texts without end, and each one holds server memory.
constexpr size_t kMaxPrepared = 256;

// Seconds a connection attempt may take, unless the address says otherwise.
constexpr const char* kConnectTimeout = "5";

}  // namespace

namespace {

bool identifier_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

// The length of the token at `i` that no placeholder can stand in: a quoted literal or name, a
// comment, a dollar-quoted literal; 0 when none starts there. Unclosed, it runs to the end.
size_t opaque_length(const std::string& sql, size_t i) {
  const size_t size = sql.size();
  char c = sql[i];
  if (c == '\'' || c == '"') {
    // E'...' takes backslash escapes; a doubled quote closes and reopens, which reads the same.
    bool escapes = c == '\'' && i > 0 && (sql[i - 1] == 'E' || sql[i - 1] == 'e') && (i == 1 || !identifier_char(sql[i - 2]));
    size_t j = i + 1;
    while (j < size && sql[j] != c) j += escapes && sql[j] == '\\' ? 2 : 1;
    return std::min(j + 1, size) - i;
  }
  if (sql.compare(i, 2, "--") == 0) {
    size_t end = sql.find('\n', i);
    return (end == std::string::npos ? size : end) - i;
  }
  if (sql.compare(i, 2, "/*") == 0) {
    // Block comments nest.
    size_t j = i + 2;
    for (int depth = 1; j < size && depth > 0;) {
      if (sql.compare(j, 2, "/*") == 0) ++depth, j += 2;
      else if (sql.compare(j, 2, "*/") == 0) --depth, j += 2;
      else ++j;
    }
    return j - i;
  }
  if (c == '$' && (i == 0 || !identifier_char(sql[i - 1]))) {
    // $$...$$ or $tag$...$tag$ (a tag does not start with a digit: $1 is a parameter).
    size_t j = i + 1;
    if (j < size && std::isdigit(static_cast<unsigned char>(sql[j]))) return 0;
    while (j < size && identifier_char(sql[j]) && sql[j] != '$') ++j;
    if (j >= size || sql[j] != '$') return 0;
    std::string tag = sql.substr(i, j + 1 - i);
    size_t end = sql.find(tag, j + 1);
    return (end == std::string::npos ? size : end + tag.size()) - i;
  }
  return 0;
}

}  // namespace

std::string numbered_placeholders(const std::string& sql) {
  std::string out;
  out.reserve(sql.size() + 16);
  int n = 0;
  for (size_t i = 0; i < sql.size();) {
    if (size_t skip = opaque_length(sql, i)) {
      out.append(sql, i, skip);
      i += skip;
    } else if (sql[i] == '?') {
      out += "$" + std::to_string(++n);
      ++i;
    } else {
      out += sql[i++];
    }
  }
  return out;
}

PostgresDatabase::PostgresDatabase(const std::string& url) : url_(url) {
  // A database host that vanishes (or a port that accepts and never answers) must not hold a
  // request thread for the minutes TCP would wait: connecting gives up after a few seconds, and
  // an open connection that stops answering is found dead by keepalive probes and unacknowledged
  // sends within about a minute. The address's own settings come last and win.
  const char* keys[] = {"connect_timeout", "keepalives",     "keepalives_idle", "keepalives_interval",
                        "keepalives_count", "tcp_user_timeout", "dbname",          nullptr};
  const char* values[] = {kConnectTimeout, "1", "30", "10", "3", "30000", url.c_str(), nullptr};
  conn_ = PQconnectdbParams(keys, values, 1);
  if (PQstatus(conn_) != CONNECTION_OK) {
    std::string msg = PQerrorMessage(conn_);
    PQfinish(conn_);
    conn_ = nullptr;
    throw DbError(0, "cannot reach the database: " + msg);
  }
  configure();
}

void PostgresDatabase::configure() {
  statements_.clear();  // a new session has none
  PQsetNoticeProcessor(conn_, ignore_notice, nullptr);
  exec("SET client_encoding = 'UTF8'");
  exec("SET TIME ZONE 'UTC'");
  // Results are read as text: bytes in the one form decode_bytea reads, whatever the server's
  // or the database's own default says.
  exec("SET bytea_output = 'hex'");
  // A process stuck inside a transaction must not stall the others' writers of its accounts for
  // long: the server ends such a session, and a wait for a lock gives up (answered "retry"). The
  // server counts the time a statement takes to arrive after its transaction's last answer as
  // idle, so a large parameter goes out in the pipeline of the transaction's BEGIN (an upload's
  // bytes), never alone between two statements.
  exec("SET lock_timeout = '10s'");
  exec("SET idle_in_transaction_session_timeout = '15s'");
}

PostgresDatabase::~PostgresDatabase() { close(); }

void PostgresDatabase::close() {
  if (conn_) {
    PQfinish(conn_);
    conn_ = nullptr;
  }
}

namespace {

// A statement's parameters as libpq takes them. Built where it stays: the pointers point into it.
struct Bound {
  std::vector<std::string> texts;
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
  std::vector<Oid> types;  // 0: the server infers the type from where it stands

  explicit Bound(const std::vector<Value>& params)
      : texts(params.size()), values(params.size(), nullptr), lengths(params.size(), 0), formats(params.size(), 0),
        types(params.size(), 0) {
    for (size_t i = 0; i < params.size(); ++i) {
      const Value& v = params[i];
      if (is_null(v)) continue;
      if (auto* n = std::get_if<int64_t>(&v)) {
        texts[i] = std::to_string(*n);
      } else if (auto* d = std::get_if<double>(&v)) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.17g", *d);
        texts[i] = buf;
      } else if (auto* b = std::get_if<Blob>(&v)) {
        values[i] = b->bytes.data();
        lengths[i] = static_cast<int>(b->bytes.size());
        formats[i] = 1;
        types[i] = kByteaOid;
        continue;
      } else {
        texts[i] = std::get<std::string>(v);
      }
      values[i] = texts[i].c_str();
      lengths[i] = static_cast<int>(texts[i].size());
    }
  }
  int size() const { return static_cast<int>(values.size()); }
};

// Text parameters end at their first NUL: refused rather than cut short, before anything is sent.
void refuse_nul(const std::vector<Value>& params) {
  for (const Value& v : params)
    if (auto* s = std::get_if<std::string>(&v); s && s->find('\0') != std::string::npos)
      throw DbError(0, "text holds a NUL character", DbError::Kind::Other, "22P05");
}

DbError failure_of(const PGresult* r, PGconn* conn) {
  const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  std::string sqlstate = state ? state : "";
  std::string msg = r ? PQresultErrorMessage(r) : PQerrorMessage(conn);
  return DbError(0, msg, error_kind(sqlstate), sqlstate.empty() ? "08006" : sqlstate);
}

bool succeeded(const PGresult* r) {
  ExecStatusType status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

Rows rows_of(const PGresult* r) {
  Rows rows;
  int n = PQntuples(r), cols = PQnfields(r);
  rows.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    std::vector<Value> row;
    row.reserve(static_cast<size_t>(cols));
    for (int c = 0; c < cols; ++c) row.push_back(column_value(r, i, c));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

// A connection lost between transactions (a server restart) is made again; one lost inside a
// transaction fails that transaction.
void PostgresDatabase::reconnect() {
  const bool pending = std::exchange(begin_pending_, false);  // the session's settings go out alone
  PQreset(conn_);
  if (PQstatus(conn_) == CONNECTION_OK) configure();
  begin_pending_ = pending;
}

PGresult* PostgresDatabase::execute(const std::string& sql, const std::vector<Value>& params, bool changes_nothing) {
  if (!conn_) throw DbError(0, "the database is closed");
  refuse_nul(params);
  const StepRef step{&sql, &params};
  PGresult* r = begin_pending_ || !queued_.empty() ? send_pipeline(&step) : send_alone(step, changes_nothing);
  if (succeeded(r)) return r;
  DbError failure = failure_of(r, conn_);
  PQclear(r);
  throw failure;
}

PGresult* PostgresDatabase::send_alone(const StepRef& step, bool changes_nothing) {
  if (PQstatus(conn_) != CONNECTION_OK && !in_transaction_) reconnect();
  auto send = [&]() -> PGresult* {
    // Statements without parameters are commands (COMMIT, schema) with nothing to plan.
    if (step.params->empty()) return PQexecParams(conn_, step.sql->c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
    Bound bound(*step.params);
    PGresult* failure = nullptr;
    const std::string* name = prepared(*step.sql, bound.size(), bound.types.data(), failure);
    if (!name) return failure;
    return PQexecPrepared(conn_, name->c_str(), bound.size(), bound.values.data(), bound.lengths.data(),
                          bound.formats.data(), 0);
  };
  PGresult* r = send();
  // The server ended the session since the last statement (a restart): libpq only finds out by
  // sending. A statement that changes nothing is sent once more on a new connection rather than
  // failing the request; one inside a transaction fails with its transaction.
  if (changes_nothing && !in_transaction_ && PQstatus(conn_) == CONNECTION_BAD) {
    PQclear(r);
    reconnect();
    r = send();
  }
  return r;
}

// BEGIN when it is still to go, the queued statements and `last` go out in one pipeline: one
// round trip where there were as many as statements. Each queued statement's answer goes to its
// Later; `last`'s result is returned (the caller's to clear). A queued statement's failure is
// thrown, and fails the transaction: nothing after it ran.
PGresult* PostgresDatabase::send_pipeline(const StepRef* last) {
  std::vector<Queued> queued = std::exchange(queued_, {});
  std::vector<StepRef> steps;
  for (const Queued& q : queued) steps.push_back({&q.sql, &q.params});
  if (last) steps.push_back(*last);
  const bool with_begin = begin_pending_;
  if (with_begin && PQstatus(conn_) != CONNECTION_OK) reconnect();

  std::vector<PGresult*> results(steps.size(), nullptr);
  PGresult* begun = nullptr;
  const auto clear_results = [&] {
    for (PGresult*& r : results) PQclear(std::exchange(r, nullptr));
    PQclear(std::exchange(begun, nullptr));
  };
  // Nothing of a transaction whose BEGIN had not gone out was on the lost connection: all of it is
  // sent once more on a new one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0) {
      if (!with_begin || PQstatus(conn_) != CONNECTION_BAD) break;
      clear_results();
      reconnect();
    }
    // Every statement is prepared before any is sent (each new text costs its own round trip,
    // once a connection), so a text the server refuses leaves nothing sent.
    std::deque<Bound> bound;
    std::vector<const char*> names;
    make_room(steps.size());
    size_t refused = steps.size();
    for (size_t i = 0; i < steps.size() && refused == steps.size(); ++i) {
      const Bound& b = bound.emplace_back(*steps[i].params);
      if (b.size() == 0) {
        names.push_back(nullptr);
        continue;
      }
      PGresult* failure = nullptr;
      const std::string* name = prepared(*steps[i].sql, b.size(), b.types.data(), failure);
      names.push_back(name ? name->c_str() : nullptr);
      if (!name) results[i] = failure, refused = i;
    }
    if (refused != steps.size()) {
      if (PQstatus(conn_) == CONNECTION_BAD) continue;  // found lost while preparing
      break;
    }
    if (!PQenterPipelineMode(conn_)) break;
    size_t sent = 0;
    bool ok = !with_begin || PQsendQueryParams(conn_, "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 0);
    for (; ok && sent < steps.size(); ++sent) {
      const Bound& b = bound[sent];
      ok = names[sent] ? PQsendQueryPrepared(conn_, names[sent], b.size(), b.values.data(), b.lengths.data(),
                                             b.formats.data(), 0)
                       : PQsendQueryParams(conn_, steps[sent].sql->c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
    }
    if (ok && PQpipelineSync(conn_)) {
      // Each query's results end with a null; the sync's own result comes last.
      const auto first_result = [&](PGresult*& first) {
        while (PGresult* part = PQgetResult(conn_)) {
          if (first) PQclear(part);
          else first = part;
        }
      };
      if (with_begin) first_result(begun);
      for (size_t i = 0; i < sent && PQstatus(conn_) == CONNECTION_OK; ++i) first_result(results[i]);
      while (PQstatus(conn_) == CONNECTION_OK) {
        PGresult* part = PQgetResult(conn_);
        if (!part) break;
        const bool sync = PQresultStatus(part) == PGRES_PIPELINE_SYNC;
        PQclear(part);
        if (sync) break;
      }
    }
    PQexitPipelineMode(conn_);
    if (with_begin) begin_pending_ = false;
  }

  // The reason the server (or this side) gave for the first failure: later statements were only
  // skipped because of it.
  const bool begin_failed = with_begin && !begin_pending_ && !succeeded(begun);
  std::optional<DbError> cause;
  if (begin_failed) cause = failure_of(begun, conn_);
  for (size_t i = 0; i < steps.size() && !cause; ++i)
    if (results[i] && !succeeded(results[i]) && PQresultStatus(results[i]) != PGRES_PIPELINE_ABORTED)
      cause = failure_of(results[i], conn_);
  const DbError not_run(0, "not run: the connection or an earlier statement of its transaction failed",
                        DbError::Kind::Other, PQstatus(conn_) == CONNECTION_OK ? "25P02" : "08006");
  bool queued_failed = false;
  for (size_t i = 0; i < queued.size(); ++i) {
    if (!begin_failed && succeeded(results[i])) {
      answer(queued[i].answer, rows_of(results[i]));
      continue;
    }
    answer_failure(queued[i].answer, cause.value_or(not_run));
    queued_failed = true;
  }
  PGresult* answer_to_last = nullptr;
  if (last && !queued_failed) answer_to_last = std::exchange(begin_failed ? begun : results.back(), nullptr);
  clear_results();
  if (queued_failed) {
    broken_ = true;
    throw cause.value_or(not_run);
  }
  return answer_to_last;
}

const std::string* PostgresDatabase::prepared(const std::string& sql, int n, const Oid* types, PGresult*& failure) {
  std::string key(reinterpret_cast<const char*>(types), static_cast<size_t>(n) * sizeof(Oid));
  key += sql;
  if (auto it = statements_.find(key); it != statements_.end()) return &it->second;
  make_room(1);
  std::string name = "ml" + std::to_string(++statement_serial_);
  PGresult* r = PQprepare(conn_, name.c_str(), numbered_placeholders(sql).c_str(), n, types);
  if (!r || PQresultStatus(r) != PGRES_COMMAND_OK) {
    failure = r;
    return nullptr;
  }
  PQclear(r);
  return &statements_.emplace(std::move(key), std::move(name)).first->second;
}

// Forgotten only where the server takes a command: not inside a failed transaction.
void PostgresDatabase::make_room(size_t statements) {
  if (statements_.size() + statements > kMaxPrepared && PQtransactionStatus(conn_) != PQTRANS_INERROR) {
    Result(PQexec(conn_, "DEALLOCATE ALL"));
    statements_.clear();
  }
}

void PostgresDatabase::exec(const std::string& sql) { Result(execute(sql, {})); }

std::vector<std::vector<Value>> PostgresDatabase::query(const std::string& sql, const std::vector<Value>& params) {
  // Outside a transaction the service only reads through query().
  Result r(execute(sql, params, true));
  return rows_of(r.get());
}

int64_t PostgresDatabase::run(const std::string& sql, const std::vector<Value>& params) {
  Result r(execute(sql, params));
  const char* changed = PQcmdTuples(r.get());
  int64_t n = 0;
  if (changed && *changed) std::from_chars(changed, changed + std::char_traits<char>::length(changed), n);
  return n;
}

bool PostgresDatabase::has_column(const std::string& table, const std::string& column) {
  return !query("SELECT 1 FROM information_schema.columns WHERE table_schema = current_schema() AND table_name = ? "
                "AND column_name = ?",
                {table, column})
              .empty();
}

// BEGIN waits for the transaction's first statement (see send_after_begin); a transaction that
// sends none costs no round trip at all.
void PostgresDatabase::begin() {
  if (in_transaction_) {
    // Already inside one: told so as the server tells it.
    Result(execute("BEGIN", {}, true));
    return;
  }
  in_transaction_ = true;
  begin_pending_ = true;
  broken_ = false;
}

void PostgresDatabase::commit() {
  // After a failed statement the server answers COMMIT with a rollback and no error, and a lost
  // connection has no transaction left: only an open, healthy transaction is committed.
  const DbError failed(0, "the transaction failed before its commit", DbError::Kind::Other, "25P02");
  if (broken_) throw failed;
  // BEGIN and what is queued behind it go out before the COMMIT: that pipeline is sent whole once
  // more when the connection is found lost, which a COMMIT never may be (it may have committed).
  if (begin_pending_) flush();
  if (begin_pending_) {  // nothing was sent
    begin_pending_ = in_transaction_ = false;
    return;
  }
  if (!conn_ || PQtransactionStatus(conn_) != PQTRANS_INTRANS) throw failed;
  if (queued_.empty()) {
    in_transaction_ = false;
    exec("COMMIT");
    return;
  }
  // The queued statements go out with the COMMIT: one that fails leaves the COMMIT unrun (the
  // pipeline skips the rest) and the transaction open for its rollback.
  exec("COMMIT");
  in_transaction_ = false;
}

void PostgresDatabase::rollback() {
  in_transaction_ = false;
  broken_ = false;
  const DbError dropped(0, "not sent: its transaction was rolled back", DbError::Kind::Other, "25P02");
  for (const Queued& q : std::exchange(queued_, {})) answer_failure(q.answer, dropped);
  if (begin_pending_) {
    begin_pending_ = false;
    return;
  }
  exec("ROLLBACK");
}

namespace {

const char* const kLockSql = "SELECT pg_advisory_xact_lock(hashtextextended(?, 0))";

}  // namespace

void PostgresDatabase::lock_key(const std::string& key) { query(kLockSql, {key}); }

void PostgresDatabase::lock_key_later(const std::string& key) { later(kLockSql, {key}); }

Later PostgresDatabase::later(const std::string& sql, const std::vector<Value>& params) {
  if (!in_transaction_) return Database::later(sql, params);
  if (!conn_) throw DbError(0, "the database is closed");
  refuse_nul(params);
  Later answer_to = pending_answer();
  queued_.push_back({sql, params, answer_to});
  return answer_to;
}

void PostgresDatabase::flush() {
  if (!queued_.empty()) PQclear(send_pipeline(nullptr));
}

std::string PostgresDatabase::json_member(const std::string& column, const std::string& member) const {
  return "(" + column + "::jsonb ->> '" + member + "')";
}

std::string PostgresDatabase::integrity_check() {
  query("SELECT 1");
  return "ok";
}

}  // namespace mlsync
