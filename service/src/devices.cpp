/*
 * Registers, revokes and tracks the installs of an account, and blocks account writes from
 * sessions whose device was revoked. The constructor hooks the handlers into the function,
 * procedure and table engines, which then call them. Registering and revoking check their input
 * and a signature by the account key first, then open a transaction and take the account's lock
 * before touching rows. Registration also ties the session to the device in device_sessions; the
 * heartbeat and the write check later join that table to devices to see whether the device is
 * revoked.
 */
#include "devices.h"

#include "codec.h"
#include "tables.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace mlsync {

using nlohmann::json;

namespace {

// Counted in code points, whereas the two limits below count bytes.
constexpr size_t kMaxDeviceName = 100;
constexpr size_t kMaxToken = 32;
constexpr size_t kMaxFingerprintHash = 128;
// The order is part of the stored data: device_group hashes the members in this sequence, so
// reordering them gives known machines new groups that no longer match their rows.
const char* const kFingerprintMembers[] = {"platform_hash", "gpu_hash", "cores_hash", "language_hash"};

// The character is taken as unsigned because std::tolower is undefined for negative values, which
// bytes above 0x7f would be where char is signed.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "é" is C3 A9, of which only
// C3 counts, giving 1.
size_t code_points(const std::string& s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](unsigned char c) { return (c & 0xC0) != 0x80; }));
}

// A device's name is shown in lists: no control characters (a NUL, which PostgreSQL's text
// cannot hold, among them), so either backend answers it the same.
bool shown_name(const std::string& s) {
  return is_utf8(s) && std::none_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// A short token of letters, digits, ".", "_" and "-" (platform names and versions).
bool is_token(const std::string& s) {
  // An empty string is refused, so callers with an optional version test for absence first.
  return !s.empty() && s.size() <= kMaxToken &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '_' || c == '-'; });
}

// Lower-cased before the check, so one id in either case reaches the same row. The signed text is
// built from this lower-case form, which the client must therefore sign.
std::string device_id_member(const json& body, const char* name) {
  if (!body.contains(name) || !body[name].is_string()) throw function_error(400, "invalid_request");
  std::string id = lower(body[name].get<std::string>());
  if (!is_hex(id, 32)) throw function_error(400, "invalid_request");
  return id;
}

std::string signature_member(const json& body) {
  if (!body.contains("signature") || !body["signature"].is_string()) throw function_error(400, "invalid_request");
  std::string signature = lower(body["signature"].get<std::string>());
  if (!is_hex(signature, 128)) throw function_error(400, "invalid_request");
  return signature;
}

// An equal member count plus the presence of each name means exactly these four members and no
// extras.
bool valid_fingerprint(const json& fp) {
  if (!fp.is_object() || fp.size() != std::size(kFingerprintMembers)) return false;
  for (const char* name : kFingerprintMembers) {
    if (!fp.contains(name)) return false;
    const json& v = fp[name];
    // Only gpu_hash may be null. An empty string is refused for all four, so in device_group an
    // empty line can only mean a null GPU hash.
    bool nullable = std::string_view(name) == "gpu_hash";
    if (v.is_null() && nullable) continue;
    if (!v.is_string() || v.get<std::string>().empty() || v.get<std::string>().size() > kMaxFingerprintHash) return false;
  }
  return true;
}

// The reference points into the call's token and is valid only while the call lives.
const std::string& account_of(const FunctionCall& call) {
  if (!call.token.caller.pubkey) throw function_error(403, "no_account");
  return *call.token.caller.pubkey;
}

}  // namespace

// Expects a fingerprint that passed valid_fingerprint, since reading a missing member of a const
// json is undefined. A null member still adds its newline, so hashes a, null, c, d give
// "pubkey\na\n\nc\nd" and the later ones keep their positions. The digest is cut to 32 hex digits.
std::string device_group(const std::string& pubkey, const json& fp) {
  std::string joined = pubkey;
  for (const char* name : kFingerprintMembers) joined += "\n" + (fp[name].is_string() ? fp[name].get<std::string>() : "");
  return sha256_hex(joined).substr(0, 32);
}

// The handlers capture this, so the object must outlive every call the engines make to them.
Devices::Devices(Database& db, Clock& clock, ServiceConfig& config, Functions& functions, Procedures& procedures,
                 RestEngine& rest)
    : db_(db), clock_(clock), config_(config), table_(devices_table()) {
  functions.add("register-device", [this](FunctionCall& call) { return register_device(call); }, false, true);
  functions.add("revoke-device", [this](FunctionCall& call) { return revoke_device(call); });
  procedures.add("device_heartbeat", false, [this](const Caller& caller, const json& args) { return heartbeat(caller, args); });
  rest.set_write_check([this](const Caller& caller, const TableDef& t) { return check_write(caller, t); });
}

// The session id is the primary key, so a session is bound to at most one device.
void Devices::create_schema() {
  db_.exec(
      "CREATE TABLE IF NOT EXISTS device_sessions (session_id TEXT PRIMARY KEY, pubkey TEXT NOT NULL, "
      "device_id TEXT NOT NULL)");
}

// Clears the session bindings only; rows in devices are left alone.
void Devices::clear_all() { db_.exec("DELETE FROM device_sessions"); }

// Columns are selected in the order of the table definition, so r[i] belongs to columns[i]. The
// owner column is selected too, to keep the indexes aligned, and dropped when the row is built.
json Devices::listed_rows(const std::string& pubkey) {
  std::string columns;
  for (const auto& c : table_.columns) columns += (columns.empty() ? "\"" : ", \"") + c.name + "\"";
  auto rows = db_.query("SELECT " + columns +
                            " FROM devices WHERE pubkey = ? AND (revoked_at IS NULL OR revoked_at >= ?) "
                            "ORDER BY last_seen_at DESC, device_id",
                        {pubkey, clock_.now() - kRecentlyRevokedMicros});
  json out = json::array();
  for (const auto& r : rows) {
    json row = json::object();
    for (size_t i = 0; i < table_.columns.size(); ++i) {
      if (table_.columns[i].name == table_.owner_column) continue;
      row[table_.columns[i].name] = db_to_wire(table_.columns[i], r[i]);
    }
    out.push_back(std::move(row));
  }
  return out;
}

// All input and the signature are checked before the transaction opens, so a bad request never
// waits for the account's lock.
Response Devices::register_device(FunctionCall& call) {
  const json& body = call.body;
  const std::string& pubkey = account_of(call);
  std::string device_id = device_id_member(body, "device_id");
  std::string signature = signature_member(body);
  if (!body.contains("device_name") || !body["device_name"].is_string()) throw function_error(400, "invalid_request");
  std::string name = body["device_name"];
  // A missing platform becomes empty and is then refused by is_token; an app_version that is
  // missing or not a string counts as absent and is stored as NULL.
  std::string platform = body.value("platform", "");
  std::string version = body.contains("app_version") && body["app_version"].is_string() ? body["app_version"].get<std::string>() : "";
  if (name.empty() || code_points(name) > kMaxDeviceName || !shown_name(name) || !is_token(platform) ||
      (!version.empty() && !is_token(version)) || !body.contains("fingerprint_hashes") ||
      !valid_fingerprint(body["fingerprint_hashes"]))
    throw function_error(400, "invalid_request");
  const std::string& uid = call.token.caller.user_id;
  // The signed text names the action, the login and the device, so a signature made for one of
  // them does not fit another.
  if (!verify_signature(pubkey, signature, "register-device:" + uid + ":" + device_id))
    throw function_error(403, "invalid_signature");
  std::string group = device_group(pubkey, body["fingerprint_hashes"]);

  // The count and the write in one transaction: two new installs cannot both take the last slot.
  Transaction tx(db_);
  db_.lock_key(account_lock(pubkey));
  // Holds groups, not devices: two active installs of one group take one slot, and a row without a
  // group counts under its own device id.
  std::set<std::string> active;
  bool self_active = false;
  for (const auto& r : db_.query("SELECT device_id, COALESCE(device_group, device_id) FROM devices "
                                 "WHERE pubkey = ? AND revoked_at IS NULL",
                                 {pubkey})) {
    active.insert(std::get<std::string>(r[1]));
    if (std::get<std::string>(r[0]) == device_id) self_active = true;
  }
  int64_t limit = config_.device_limit;
  // With a limit of 3 and three active groups, a new install in one of those groups passes and one
  // in a fourth group gets 409. A device that is already active passes even when the count is over
  // the limit. The throw leaves the transaction uncommitted, so it rolls back.
  if (!self_active && !active.count(group) && static_cast<int64_t>(active.size()) >= limit)
    throw ApiError(409, {{"error", "device_limit_reached"}, {"limit", limit}, {"devices", listed_rows(pubkey)}});
  int64_t now = clock_.now();
  // On conflict created_at is left out, so it keeps the first registration's time, while
  // revoked_at is set to NULL, which makes a revoked device active again.
  db_.run(
      "INSERT INTO devices (pubkey, device_id, device_name, platform, created_at, last_seen_at, revoked_at, "
      "device_group, app_version) VALUES (?, ?, ?, ?, ?, ?, NULL, ?, ?) "
      "ON CONFLICT (pubkey, device_id) DO UPDATE SET device_name = excluded.device_name, "
      "platform = excluded.platform, last_seen_at = excluded.last_seen_at, revoked_at = NULL, "
      "device_group = excluded.device_group, app_version = excluded.app_version",
      {pubkey, device_id, name, platform, now, now, group, version.empty() ? Value{} : Value{version}});
  // Rebinding the session to the now active device is what lets a session of a revoked device
  // write again.
  db_.run(
      "INSERT INTO device_sessions (session_id, pubkey, device_id) VALUES (?, ?, ?) "
      "ON CONFLICT (session_id) DO UPDATE SET pubkey = excluded.pubkey, device_id = excluded.device_id",
      {call.token.caller.session_id, pubkey, device_id});
  tx.commit();
  return json_response(200, {{"ok", true}});
}

Response Devices::revoke_device(FunctionCall& call) {
  const json& body = call.body;
  const std::string& pubkey = account_of(call);
  std::string target = device_id_member(body, "target_device_id");
  std::string signature = signature_member(body);
  if (!verify_signature(pubkey, signature, "revoke-device:" + call.token.caller.user_id + ":" + target))
    throw function_error(403, "invalid_signature");
  Transaction tx(db_);
  db_.lock_key(account_lock(pubkey));
  // COALESCE keeps the first revocation time, so revoking twice succeeds without restarting the 30
  // days of listing. Zero changed rows means this account has no such device.
  if (db_.run("UPDATE devices SET revoked_at = COALESCE(revoked_at, ?) WHERE pubkey = ? AND device_id = ?",
              {clock_.now(), pubkey, target}) == 0)
    throw function_error(404, "device_not_found");
  tx.commit();
  return json_response(200, {{"ok", true}});
}

// Answers false only when the named device is revoked; an unknown device gets true and nothing is
// written.
json Devices::heartbeat(const Caller& caller, const json& args) {
  if (!caller.pubkey) throw pg_error(403, "42501", "permission denied for function device_heartbeat");
  if (!args.contains("p_device_id") || !args["p_device_id"].is_string())
    throw pg_error(400, "22023", "p_device_id must be a device id");
  std::string device_id = lower(args["p_device_id"].get<std::string>());
  if (!is_hex(device_id, 32)) throw pg_error(400, "22023", "p_device_id must be a device id");
  // Stays null when no version is sent, and the COALESCE in the update then keeps the stored one.
  Value version;
  if (args.contains("p_app_version") && !args["p_app_version"].is_null()) {
    if (!args["p_app_version"].is_string() || !is_token(args["p_app_version"].get<std::string>()))
      throw pg_error(400, "22023", "p_app_version must be a version");
    version = args["p_app_version"].get<std::string>();
  }
  Transaction tx(db_);
  db_.lock_key(account_lock(*caller.pubkey));
  auto rows = db_.query("SELECT revoked_at FROM devices WHERE pubkey = ? AND device_id = ?", {*caller.pubkey, device_id});
  // Leaving here without a commit rolls back a transaction that has only read.
  if (!rows.empty() && !is_null(rows[0][0])) return false;
  // The session of a revoked device is told of the device it names, and keeps none alive.
  if (!rows.empty() && !session_revoked(caller)) {
    db_.run("UPDATE devices SET last_seen_at = ?, app_version = COALESCE(?, app_version) WHERE pubkey = ? AND device_id = ?",
            {clock_.now(), version, *caller.pubkey, device_id});
    tx.commit();
  }
  return true;
}

namespace {

// A session without a binding, or whose device row does not exist, yields no row and so counts as
// not revoked.
const char* const kSessionRevokedSql =
    "SELECT 1 FROM device_sessions s JOIN devices d ON d.pubkey = s.pubkey AND d.device_id = s.device_id "
    "WHERE s.session_id = ? AND d.revoked_at IS NOT NULL";

}  // namespace

bool Devices::session_revoked(const Caller& caller) {
  if (caller.session_id.empty()) return false;
  return !db_.query(kSessionRevokedSql, {caller.session_id}).empty();
}

// The read is queued behind the account's lock, so it sees every revocation committed before the
// lock was held; the answer is checked before the write's first row.
std::function<void()> Devices::check_write(const Caller& caller, const TableDef& t) {
  // Without a session id there is no binding to look up, so no check is handed back.
  if (caller.session_id.empty()) return nullptr;
  Later revoked = db_.later(kSessionRevokedSql, {caller.session_id});
  // The check runs after this method has returned, so it holds copies of the caller and table
  // name. rows() waits for the queued answer and throws if the read failed, so a failed read does
  // not let the write through.
  return [revoked, caller, table = t.name] {
    if (!revoked.rows().empty()) throw rls_error(caller, table);
  };
}

}  // namespace mlsync
