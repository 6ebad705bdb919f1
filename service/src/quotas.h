// What each account keeps on the service: the table `pubkey_quotas` (read only for clients;
// its note figures are recounted inside every note write, so they are exact), and the
// procedures `recalculate_my_quota`, `get_my_quota_status` and `get_my_quota_limits`.
#pragma once

#include "config.h"
#include "database.h"
#include "rest_engine.h"
#include "rpc.h"
#include "time_util.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mlsync {

// Blob ids a recount may be told to leave out.
constexpr size_t kMaxPendingGcIds = 5000;
// How long a blob queued for deletion stays out of the account's figures. Clients remove queued
// blobs a day after queueing them; one that keeps a blob queued past this has it counted again,
// and the service removes it (see remove_held_blobs).
constexpr int64_t kPendingGcHoldMicros = int64_t{7} * 24 * 3600 * 1000 * 1000;
// How often (on the service's clock) a process looks for objects queued past the hold.
constexpr int64_t kHeldBlobSweepMicros = int64_t{10} * 60 * 1000 * 1000;

// The account's figures and when it went over a limit (null when it has none), beside each of
// its stored objects with when that was first queued for deletion (null when not queued now); one
// row with null object columns when it stores none. Parameters: the blob id's place in the name,
// the account, the bucket, the blob id's place again.
extern const char* const kAccountObjectsSql;

class Quotas {
 public:
  Quotas(Database& db, Clock& clock, ServiceConfig& config, Procedures& procedures, RestEngine& rest);

  // Recounts all three figures, leaving out the objects of `pending` and of pending_blob_gc,
  // except those queued longer than kPendingGcHoldMicros.
  void recount_all(const std::string& pubkey, const std::vector<std::string>& pending);
  // Whether an object of `size` bytes may be stored: "Sync frozen" when the account is already
  // over a limit, "Quota exceeded" when the object would pass one; the picture bytes are at
  // least those of every object stored, queued for deletion or not. Runs inside the upload's
  // transaction.
  std::optional<std::string> upload_refusal(const std::string& pubkey, int64_t size);
  // Removes the objects still queued for deletion past the hold, with their queue rows, for up
  // to `accounts` accounts (each in a transaction under its lock); answers how many it removed.
  int64_t remove_held_blobs(size_t accounts);
  // Forgets when accounts went over a limit (the test hook's reset).
  void clear_all();
  // A caller whose charges and credits are refused (a revoked device's session); asked under the
  // account's lock, which a revocation takes too.
  void set_charge_refusal(std::function<bool(const Caller& caller)> refused) { charge_refused_ = std::move(refused); }

 private:
  nlohmann::json recalculate(const Caller& caller, const nlohmann::json& args);
  nlohmann::json limits_json() const;
  nlohmann::json adjust_blob_bytes(const Caller& caller, const nlohmann::json& args);
  struct Figures {
    int64_t note_count = 0;
    int64_t total_bytes = 0;
    int64_t image_bytes = 0;
  };
  // The account's figures, its row made first when it has none.
  Figures figures(const std::string& pubkey);
  bool over_limit(int64_t notes, int64_t bytes) const;
  // Records when the account first went over a limit, or forgets it once it is under again.
  void note_over_limit(const std::string& pubkey);
  void mark_over_limit(const std::string& pubkey, bool over);
  struct Account {
    std::optional<Figures> figures;  // none before the account's first write
    bool marked = false;             // over a limit when last looked at
    // The objects stored and not left out: neither queued nor in `pending`, unless queued for
    // longer than kPendingGcHoldMicros.
    int64_t stored_image_bytes = 0;
  };
  // In one statement, so a note write reads all it checks at once.
  Account account(const std::string& pubkey, const std::vector<std::string>& pending);
  Later queue_account(const std::string& pubkey);
  Account account_of(const Rows& rows, const std::vector<std::string>& pending) const;
  // After a note write, inside its transaction, with the account as it was before: refuses a
  // write that takes the account over a limit ("Quota exceeded") or that does not reduce the use
  // of an account already over one ("Sync frozen"); the refusal rolls the whole request back.
  void check_note_write(const std::string& pubkey, const Account& before, const std::vector<RestEngine::RowChange>& changes);
  int64_t image_bytes(const std::string& pubkey, const std::vector<std::string>& pending);
  // Every byte the account stores, queued for deletion or not.
  int64_t stored_bytes(const std::string& pubkey);
  // remove_held_blobs for one account, inside its transaction under its lock.
  int64_t remove_held_blobs_of(const std::string& pubkey);
  // After a write to pending_blob_gc: remembers when newly queued blobs were first queued, and
  // forgets blobs neither queued nor stored any more.
  void note_queued_since(const std::string& pubkey);
  // Recounts and writes the note figures, and `image` as the picture figure when given (a new
  // row gets 0 without it); answers the figures stored.
  Figures store_figures(const std::string& pubkey, std::optional<int64_t> image);

  Database& db_;
  Clock& clock_;
  ServiceConfig& config_;
  std::function<bool(const Caller& caller)> charge_refused_;
};

}  // namespace mlsync
