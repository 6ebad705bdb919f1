#include "quotas.h"

#include "codec.h"
#include "storage.h"

#include <algorithm>
#include <set>

namespace mlsync {

using nlohmann::json;

namespace {

const Caller& account_caller(const Caller& caller, const char* procedure) {
  if (!caller.pubkey) throw pg_error(403, "42501", std::string("permission denied for function ") + procedure);
  return caller;
}

}  // namespace

Quotas::Quotas(Database& db, Clock& clock, ServiceConfig& config, Procedures& procedures, RestEngine& rest)
    : db_(db), clock_(clock), config_(config) {
  db_.exec("CREATE TABLE IF NOT EXISTS quota_exceeded (pubkey TEXT PRIMARY KEY, since BIGINT NOT NULL)");
  // When each queued blob was first queued, kept while its object is stored: taking a blob off
  // the queue and queueing it again does not make it young again.
  db_.exec(
      "CREATE TABLE IF NOT EXISTS pending_blob_gc_since (pubkey TEXT NOT NULL, uuid TEXT NOT NULL, since BIGINT NOT NULL, "
      "PRIMARY KEY (pubkey, uuid))");
  procedures.add("recalculate_my_quota", false, [this](const Caller& caller, const json& args) { return recalculate(caller, args); });
  procedures.add("get_my_quota_status", false, [this](const Caller& caller, const json&) {
    const std::string& pubkey = *account_caller(caller, "get_my_quota_status").pubkey;
    json status = limits_json();
    // The limits may have moved since the last write: the state is taken again from the figures.
    Transaction tx(db_);
    db_.lock_key(account_lock(pubkey));
    note_over_limit(pubkey);
    tx.commit();
    auto rows = db_.query("SELECT since FROM quota_exceeded WHERE pubkey = ?", {pubkey});
    status["quota_exceeded_since"] = rows.empty() ? json(nullptr) : json(format_timestamp(std::get<int64_t>(rows[0][0])));
    return status;
  });
  procedures.add("get_my_quota_limits", false, [this](const Caller& caller, const json&) {
    account_caller(caller, "get_my_quota_limits");
    return limits_json();
  });
  procedures.add("adjust_blob_bytes", false, [this](const Caller& caller, const json& args) { return adjust_blob_bytes(caller, args); });
  rest.set_after_write([this](const Caller& caller, const TableDef& t) -> std::function<void(const std::vector<RestEngine::RowChange>&)> {
    const std::string pubkey = *caller.pubkey;
    // The account as it was is read as the write begins, beside its first read: a note write
    // changes none of what that reads.
    if (t.name == "notes")
      return [this, pubkey, before = queue_account(pubkey)](const std::vector<RestEngine::RowChange>& changes) {
        check_note_write(pubkey, account_of(before.rows(), {}), changes);
      };
    if (t.name == "pending_blob_gc") return [this, pubkey](const std::vector<RestEngine::RowChange>&) { note_queued_since(pubkey); };
    return nullptr;
  });
}

json Quotas::limits_json() const {
  const QuotaLimits& l = config_.quota_limits;
  return {{"max_notes", l.max_notes}, {"max_total_bytes", l.max_total_bytes}, {"max_image_bytes", l.max_image_bytes}};
}

void Quotas::note_queued_since(const std::string& pubkey) {
  db_.later(
      "INSERT INTO pending_blob_gc_since (pubkey, uuid, since) SELECT user_pubkey, uuid, created_at FROM pending_blob_gc "
      "WHERE user_pubkey = ? ON CONFLICT (pubkey, uuid) DO NOTHING",
      {pubkey});
  db_.later(
      "DELETE FROM pending_blob_gc_since WHERE pubkey = ? AND uuid NOT IN (SELECT lower(substr(name, ?)) FROM storage_objects "
      "WHERE bucket = ? AND owner = ?) AND uuid NOT IN (SELECT uuid FROM pending_blob_gc WHERE user_pubkey = ?)",
      {pubkey, static_cast<int64_t>(pubkey.size() + 2), std::string(kImageBucket), pubkey, pubkey});
}

// Every note write runs this: the owner's index finds the account's objects, however many
// other accounts store.
const char* const kAccountObjectsSql =
    "SELECT q.note_count, q.total_bytes, q.image_bytes, e.since, lower(substr(o.name, ?)), o.size, "
    "COALESCE(s.since, p.created_at) FROM (SELECT CAST(? AS TEXT) AS pubkey) k "
    "LEFT JOIN pubkey_quotas q ON q.pubkey = k.pubkey LEFT JOIN quota_exceeded e ON e.pubkey = k.pubkey "
    "LEFT JOIN storage_objects o ON o.bucket = ? AND o.owner = k.pubkey "
    "LEFT JOIN pending_blob_gc p ON p.user_pubkey = o.owner AND p.uuid = lower(substr(o.name, ?)) "
    "LEFT JOIN pending_blob_gc_since s ON s.pubkey = p.user_pubkey AND s.uuid = p.uuid";

Later Quotas::queue_account(const std::string& pubkey) {
  const int64_t id_at = static_cast<int64_t>(pubkey.size() + 2);
  return db_.later(kAccountObjectsSql, {id_at, pubkey, std::string(kImageBucket), id_at});
}

Quotas::Account Quotas::account(const std::string& pubkey, const std::vector<std::string>& pending) {
  return account_of(queue_account(pubkey).rows(), pending);
}

Quotas::Account Quotas::account_of(const Rows& rows, const std::vector<std::string>& pending) const {
  const int64_t held_since = clock_.now() - kPendingGcHoldMicros;
  const std::set<std::string> listed(pending.begin(), pending.end());
  Account a;
  const auto& first = rows.at(0);
  if (!is_null(first[0]))
    a.figures = Figures{std::get<int64_t>(first[0]), std::get<int64_t>(first[1]), std::get<int64_t>(first[2])};
  a.marked = !is_null(first[3]);
  for (const auto& r : rows) {
    if (is_null(r[4])) continue;  // no object stored
    // Queued too long: counted, whether the queue or the caller's list names it.
    const bool left_out = is_null(r[6]) ? listed.count(std::get<std::string>(r[4])) > 0 : std::get<int64_t>(r[6]) >= held_since;
    if (!left_out) a.stored_image_bytes += std::get<int64_t>(r[5]);
  }
  return a;
}

int64_t Quotas::image_bytes(const std::string& pubkey, const std::vector<std::string>& pending) {
  return account(pubkey, pending).stored_image_bytes;
}

int64_t Quotas::stored_bytes(const std::string& pubkey) {
  auto rows = db_.query("SELECT COALESCE(SUM(size), 0) FROM storage_objects WHERE bucket = ? AND owner = ?",
                        {std::string(kImageBucket), pubkey});
  return std::get<int64_t>(rows.at(0)[0]);
}

// A queued object's first-queued stamp is the service's own (the client's is never taken), so
// no client keeps an object here past the hold; one that still wants it (a note names it again)
// finds it gone from the queue and uploads it again from its cache.
namespace {

const char* const kHeldSince = "COALESCE(s.since, p.created_at)";

std::string held_objects_sql(const std::string& select, const std::string& where) {
  return "SELECT " + select + " FROM pending_blob_gc p "
         "JOIN storage_objects o ON o.bucket = ? AND o.owner = p.user_pubkey AND lower(substr(o.name, length(p.user_pubkey) + 2)) = p.uuid "
         "LEFT JOIN pending_blob_gc_since s ON s.pubkey = p.user_pubkey AND s.uuid = p.uuid WHERE " + where;
}

}  // namespace

int64_t Quotas::remove_held_blobs_of(const std::string& pubkey) {
  const int64_t due = clock_.now() - kPendingGcHoldMicros;
  auto rows = db_.query(held_objects_sql("o.name, o.id, p.uuid", std::string("p.user_pubkey = ? AND ") + kHeldSince + " < ?"),
                        {std::string(kImageBucket), pubkey, due});
  for (const auto& r : rows) {
    db_.run("DELETE FROM storage_objects WHERE bucket = ? AND name = ?", {std::string(kImageBucket), r[0]});
    db_.run("DELETE FROM storage_object_bytes WHERE id = ?", {r[1]});
    db_.run("DELETE FROM pending_blob_gc WHERE user_pubkey = ? AND uuid = ?", {pubkey, r[2]});
    db_.run("DELETE FROM pending_blob_gc_since WHERE pubkey = ? AND uuid = ?", {pubkey, r[2]});
  }
  return static_cast<int64_t>(rows.size());
}

int64_t Quotas::remove_held_blobs(size_t accounts) {
  const int64_t due = clock_.now() - kPendingGcHoldMicros;
  auto owners = db_.query(held_objects_sql("DISTINCT p.user_pubkey", std::string(kHeldSince) + " < ?") + " LIMIT ?",
                          {std::string(kImageBucket), due, static_cast<int64_t>(accounts)});
  int64_t removed = 0;
  for (const auto& r : owners) {
    const std::string pubkey = std::get<std::string>(r[0]);
    Transaction tx(db_);
    db_.lock_key(account_lock(pubkey));
    removed += remove_held_blobs_of(pubkey);
    tx.commit();
  }
  return removed;
}

void Quotas::clear_all() { db_.exec("DELETE FROM quota_exceeded"); }

bool Quotas::over_limit(int64_t notes, int64_t bytes) const {
  const QuotaLimits& l = config_.quota_limits;
  return notes > l.max_notes || bytes > l.max_total_bytes;
}

namespace {

// A live note's share of the figures: the characters of its ciphertext, as SQL's length() counts
// them (the text is valid UTF-8 without NUL, both checked as it came in).
int64_t counted_length(const Row* row) {
  if (!row || !row->at("deleted_at").is_null()) return 0;
  const std::string& text = row->at("ciphertext").get_ref<const std::string&>();
  return static_cast<int64_t>(std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool counted(const Row* row) { return row && row->at("deleted_at").is_null(); }

}  // namespace

// The stored objects, the figures and mark before, and the figures after, all inside every note
// write. The figures move by what the write changed (the rows under the account's lock, so no
// other write moves them meanwhile): a recount of every note would read the whole account at
// each write, which is what made one update of a large account take tens of milliseconds. An
// account's first figures are counted whole.
void Quotas::check_note_write(const std::string& pubkey, const Account& before,
                              const std::vector<RestEngine::RowChange>& changes) {
  // As at the upload check, objects stored and not queued for deletion count even when the
  // figure left them out (a recount told to, or a credit taken).
  const int64_t stored = before.stored_image_bytes;
  int64_t notes_before = before.figures ? before.figures->note_count : 0;
  int64_t bytes_before = before.figures ? before.figures->total_bytes + std::max(before.figures->image_bytes, stored) : stored;
  bool marked = before.marked;
  Figures after;
  if (!before.figures) {
    // A new row gets its picture figure counted once.
    after = store_figures(pubkey, stored);
  } else {
    after = *before.figures;
    for (const auto& change : changes) {
      after.note_count += (counted(change.after) ? 1 : 0) - (counted(change.before) ? 1 : 0);
      after.total_bytes += counted_length(change.after) - counted_length(change.before);
    }
    db_.later("UPDATE pubkey_quotas SET note_count = ?, total_bytes = ?, updated_at = ? WHERE pubkey = ?",
              {after.note_count, after.total_bytes, clock_.now(), pubkey});
  }
  int64_t notes = after.note_count;
  int64_t bytes = after.total_bytes + std::max(after.image_bytes, stored);
  bool grows = notes > notes_before || bytes > bytes_before;
  bool reduces = notes < notes_before || bytes < bytes_before;
  // Refused writes roll back with the transaction. Deletions and shrinking writes always pass.
  if (over_limit(notes_before, bytes_before)) {
    if (!reduces) throw pg_error(400, "P0001", "Sync frozen: the account is over its storage limit");
  } else if (grows && over_limit(notes, bytes)) {
    throw pg_error(400, "P0001", "Quota exceeded: this write would pass the account's storage limit");
  }
  bool over = over_limit(notes, bytes);
  if (over != marked) mark_over_limit(pubkey, over);
}

void Quotas::note_over_limit(const std::string& pubkey) {
  auto rows = db_.query("SELECT note_count, total_bytes + image_bytes FROM pubkey_quotas WHERE pubkey = ?", {pubkey});
  mark_over_limit(pubkey, !rows.empty() && over_limit(std::get<int64_t>(rows[0][0]), std::get<int64_t>(rows[0][1])));
}

void Quotas::mark_over_limit(const std::string& pubkey, bool over) {
  if (over)
    db_.later("INSERT INTO quota_exceeded (pubkey, since) VALUES (?, ?) ON CONFLICT (pubkey) DO NOTHING", {pubkey, clock_.now()});
  else
    db_.later("DELETE FROM quota_exceeded WHERE pubkey = ?", {pubkey});
}

void Quotas::recount_all(const std::string& pubkey, const std::vector<std::string>& pending) {
  store_figures(pubkey, image_bytes(pubkey, pending));
}

// The count and the write are one statement that answers what it stored.
Quotas::Figures Quotas::store_figures(const std::string& pubkey, std::optional<int64_t> image) {
  auto rows = db_.query(
      "INSERT INTO pubkey_quotas (pubkey, note_count, total_bytes, image_bytes, updated_at) "
      "SELECT CAST(? AS TEXT), COUNT(*), COALESCE(SUM(length(ciphertext)), 0), CAST(? AS BIGINT), CAST(? AS BIGINT) FROM notes "
      "WHERE user_pubkey = ? AND deleted_at IS NULL "
      "ON CONFLICT (pubkey) DO UPDATE SET note_count = excluded.note_count, total_bytes = excluded.total_bytes, "
      "image_bytes = CASE WHEN ? = 1 THEN excluded.image_bytes ELSE pubkey_quotas.image_bytes END, "
      "updated_at = excluded.updated_at RETURNING note_count, total_bytes, image_bytes",
      {pubkey, image.value_or(0), clock_.now(), pubkey, static_cast<int64_t>(image.has_value())});
  return {std::get<int64_t>(rows.at(0)[0]), std::get<int64_t>(rows.at(0)[1]), std::get<int64_t>(rows.at(0)[2])};
}

Quotas::Figures Quotas::figures(const std::string& pubkey) {
  auto rows = db_.query("SELECT note_count, total_bytes, image_bytes FROM pubkey_quotas WHERE pubkey = ?", {pubkey});
  if (rows.empty()) return store_figures(pubkey, image_bytes(pubkey, {}));
  return {std::get<int64_t>(rows[0][0]), std::get<int64_t>(rows[0][1]), std::get<int64_t>(rows[0][2])};
}

std::optional<std::string> Quotas::upload_refusal(const std::string& pubkey, int64_t size) {
  const QuotaLimits& l = config_.quota_limits;
  Figures f = figures(pubkey);
  // The figure is what clients charged; every object stored counts even when nobody charged it
  // (a client that never charges, or one that queued an object, took its credit and took it off
  // the queue again), and so do objects queued for deletion: the client alone writes the queue,
  // so room made by queueing is room only once the object is gone.
  f.image_bytes = std::max(f.image_bytes, stored_bytes(pubkey));
  if (f.image_bytes > l.max_image_bytes || f.total_bytes + f.image_bytes > l.max_total_bytes) return "Sync frozen";
  if (f.image_bytes + size > l.max_image_bytes || f.total_bytes + f.image_bytes + size > l.max_total_bytes)
    return "Quota exceeded";
  return std::nullopt;
}

// Charges (positive) or credits (negative) the account's picture and attachment bytes.
json Quotas::adjust_blob_bytes(const Caller& caller, const json& args) {
  const std::string& pubkey = *account_caller(caller, "adjust_blob_bytes").pubkey;
  // Beyond this no object can be: a bigger delta is a client fault, not a size.
  constexpr int64_t kMaxDelta = int64_t{1} << 50;
  if (!args.contains("delta") || !args["delta"].is_number_integer())
    throw pg_error(400, "22P02", "invalid input syntax for type bigint");
  // A positive number past int64 arrives unsigned and would wrap to a credit when read signed.
  const json& given = args["delta"];
  if (given.is_number_unsigned() && given.get<uint64_t>() > static_cast<uint64_t>(kMaxDelta))
    throw pg_error(400, "22003", "value out of range for type bigint");
  int64_t delta = given.get<int64_t>();
  if (delta > kMaxDelta || delta < -kMaxDelta) throw pg_error(400, "22003", "value out of range for type bigint");
  Transaction tx(db_);
  db_.lock_key(account_lock(pubkey));
  if (charge_refused_ && charge_refused_(caller)) throw pg_error(403, "42501", "permission denied for function adjust_blob_bytes");
  Figures f = figures(pubkey);
  const QuotaLimits& l = config_.quota_limits;
  if (delta > 0 && (f.image_bytes + delta > l.max_image_bytes || f.total_bytes + f.image_bytes + delta > l.max_total_bytes))
    throw pg_error(400, "P0001", "Quota exceeded");
  int64_t next = f.image_bytes + delta;
  if (delta < 0) {
    // A credit never takes the figure below the objects still stored and not queued for deletion:
    // otherwise any client could free itself of its quota by crediting what it keeps. (Nor does it
    // raise a figure that is lower, as it is between an upload and its charge.)
    next = std::max(next, std::min(f.image_bytes, image_bytes(pubkey, {})));
  }
  db_.run("UPDATE pubkey_quotas SET image_bytes = ?, updated_at = ? WHERE pubkey = ?", {std::max<int64_t>(next, 0), clock_.now(), pubkey});
  tx.commit();
  return nullptr;
}

json Quotas::recalculate(const Caller& caller, const json& args) {
  const std::string& pubkey = *account_caller(caller, "recalculate_my_quota").pubkey;
  std::vector<std::string> pending;
  if (args.contains("p_pending_gc") && !args["p_pending_gc"].is_null()) {
    const json& ids = args["p_pending_gc"];
    if (!ids.is_array()) throw pg_error(400, "22P02", "malformed array literal: \"" + ids.dump() + "\"");
    if (ids.size() > kMaxPendingGcIds)
      throw pg_error(400, "22023", "p_pending_gc holds more than " + std::to_string(kMaxPendingGcIds) + " ids");
    for (const json& id : ids) {
      std::string text = id.is_string() ? id.get<std::string>() : id.dump();
      auto uuid = id.is_string() ? normalize_uuid(text) : std::nullopt;
      if (!uuid) throw pg_error(400, "22P02", "invalid input syntax for type uuid: \"" + text + "\"");
      pending.push_back(*uuid);
    }
  }
  Transaction tx(db_);
  db_.lock_key(account_lock(pubkey));
  recount_all(pubkey, pending);
  tx.commit();
  return true;
}

}  // namespace mlsync
