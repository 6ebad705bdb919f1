#include "quotas.h"

#include "codec.h"
#include "storage.h"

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
  procedures.add("recalculate_my_quota", false, [this](const Caller& caller, const json& args) { return recalculate(caller, args); });
  procedures.add("get_my_quota_status", false, [this](const Caller& caller, const json&) {
    account_caller(caller, "get_my_quota_status");
    json status = limits_json();
    // Writes over a limit are not refused yet, so no account has exceeded one.
    status["quota_exceeded_since"] = nullptr;
    return status;
  });
  procedures.add("get_my_quota_limits", false, [this](const Caller& caller, const json&) {
    account_caller(caller, "get_my_quota_limits");
    return limits_json();
  });
  procedures.add("adjust_blob_bytes", false, [this](const Caller& caller, const json& args) { return adjust_blob_bytes(caller, args); });
  rest.set_after_write([this](const Caller& caller, const TableDef& t) {
    if (t.name == "notes") recount_notes(*caller.pubkey);
  });
}

json Quotas::limits_json() const {
  const QuotaLimits& l = config_.quota_limits;
  return {{"max_notes", l.max_notes}, {"max_total_bytes", l.max_total_bytes}, {"max_image_bytes", l.max_image_bytes}};
}

int64_t Quotas::image_bytes(const std::string& pubkey, const std::vector<std::string>& pending) {
  json left_out = pending;
  auto rows = db_.query(
      "SELECT COALESCE(SUM(size), 0) FROM storage_objects WHERE bucket = ? AND substr(name, 1, ?) = ? "
      "AND lower(substr(name, ?)) NOT IN (SELECT value FROM json_each(?)) "
      "AND lower(substr(name, ?)) NOT IN (SELECT uuid FROM pending_blob_gc WHERE user_pubkey = ?)",
      {std::string(kImageBucket), static_cast<int64_t>(pubkey.size() + 1), pubkey + "/",
       static_cast<int64_t>(pubkey.size() + 2), left_out.dump(), static_cast<int64_t>(pubkey.size() + 2), pubkey});
  return std::get<int64_t>(rows[0][0]);
}

void Quotas::recount_notes(const std::string& pubkey) { store_figures(pubkey, std::nullopt); }

void Quotas::recount_all(const std::string& pubkey, const std::vector<std::string>& pending) {
  store_figures(pubkey, pending);
}

void Quotas::store_figures(const std::string& pubkey, const std::optional<std::vector<std::string>>& pending) {
  auto rows = db_.query(
      "SELECT COUNT(*), COALESCE(SUM(length(ciphertext)), 0) FROM notes WHERE user_pubkey = ? AND deleted_at IS NULL",
      {pubkey});
  int64_t count = std::get<int64_t>(rows[0][0]);
  int64_t bytes = std::get<int64_t>(rows[0][1]);
  db_.run(
      "INSERT INTO pubkey_quotas (pubkey, note_count, total_bytes, image_bytes, updated_at) VALUES (?, ?, ?, ?, ?) "
      "ON CONFLICT (pubkey) DO UPDATE SET note_count = excluded.note_count, total_bytes = excluded.total_bytes, "
      "image_bytes = CASE WHEN ? THEN excluded.image_bytes ELSE image_bytes END, updated_at = excluded.updated_at",
      {pubkey, count, bytes, image_bytes(pubkey, pending.value_or(std::vector<std::string>{})), clock_.now(),
       static_cast<int64_t>(pending.has_value())});
}

Quotas::Figures Quotas::figures(const std::string& pubkey) {
  auto rows = db_.query("SELECT total_bytes, image_bytes FROM pubkey_quotas WHERE pubkey = ?", {pubkey});
  if (rows.empty()) {
    store_figures(pubkey, std::vector<std::string>{});
    rows = db_.query("SELECT total_bytes, image_bytes FROM pubkey_quotas WHERE pubkey = ?", {pubkey});
  }
  return {std::get<int64_t>(rows[0][0]), std::get<int64_t>(rows[0][1])};
}

std::optional<std::string> Quotas::upload_refusal(const std::string& pubkey, int64_t size) {
  const QuotaLimits& l = config_.quota_limits;
  Figures f = figures(pubkey);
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
  int64_t delta = args["delta"].get<int64_t>();
  if (delta > kMaxDelta || delta < -kMaxDelta) throw pg_error(400, "22003", "value out of range for type bigint");
  Transaction tx(db_);
  Figures f = figures(pubkey);
  const QuotaLimits& l = config_.quota_limits;
  if (delta > 0 && (f.image_bytes + delta > l.max_image_bytes || f.total_bytes + f.image_bytes + delta > l.max_total_bytes))
    throw pg_error(400, "P0001", "Quota exceeded");
  db_.run("UPDATE pubkey_quotas SET image_bytes = MAX(0, image_bytes + ?), updated_at = ? WHERE pubkey = ?",
          {delta, clock_.now(), pubkey});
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
  recount_all(pubkey, pending);
  tx.commit();
  return true;
}

}  // namespace mlsync
