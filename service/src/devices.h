// The installs of each account: functions `register-device` and `revoke-device`, the procedure
// `device_heartbeat`, the account's device limit, and the binding of sessions to devices (a
// session whose device was revoked may not write account data until it registers again).
#pragma once

#include "config.h"
#include "database.h"
#include "functions.h"
#include "rest_engine.h"
#include "rpc.h"
#include "time_util.h"

#include <string>

namespace mlsync {

// Revoked rows stay in the device-limit answer this long, so the dialog can list them.
constexpr int64_t kRecentlyRevokedMicros = 30LL * 24 * 3600 * 1000000;

// The slot an install takes: a hash of the account key and the four fingerprint hashes, so a
// reinstall on the same machine shares its slot. The fingerprint hashes are keyed per account
// on the device, so the same machine has unrelated groups in two accounts.
std::string device_group(const std::string& pubkey, const nlohmann::json& fingerprint_hashes);

class Devices {
 public:
  Devices(Database& db, Clock& clock, ServiceConfig& config, Functions& functions, Procedures& procedures,
          RestEngine& rest);

  void create_schema();
  void clear_all();
  // The caller's session is bound to a revoked device: it may not write account data.
  bool session_revoked(const Caller& caller);

 private:
  Response register_device(FunctionCall& call);
  Response revoke_device(FunctionCall& call);
  nlohmann::json heartbeat(const Caller& caller, const nlohmann::json& args);
  // Refuses account-data writes of a session bound to a revoked device (a write check of the
  // table engine: queues its read, answers the check).
  std::function<void()> check_write(const Caller& caller, const TableDef& t);
  // The account's active rows and those revoked lately, newest first, in the table's wire form.
  nlohmann::json listed_rows(const std::string& pubkey);

  Database& db_;
  Clock& clock_;
  ServiceConfig& config_;
  TableDef table_;
};

}  // namespace mlsync
