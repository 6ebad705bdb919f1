// Key custody: the recovery phrase of an account, kept sealed by the service so that an OAuth
// sign-in on a new device needs nothing typed. Functions `store-custodial-phrase` and
// `get-custodial-phrase`.
#pragma once

#include "auth.h"
#include "config.h"
#include "database.h"
#include "functions.h"

#include <optional>
#include <string>

namespace mlsync {

// Trimmed, lower-cased, white-space runs made one space (as the application compares phrases).
std::string normalise_phrase(std::string_view phrase);

// The account key (64 hex) a phrase derives, as the crypto core does: BIP-39 seed (no
// passphrase), HKDF-SHA256 "marrowleaf-signing-v1", Ed25519 public key.
std::string phrase_account_key(const std::string& normalised_phrase);

// Logins (user ids) whose app_metadata names the account key.
std::vector<std::string> logins_of_key(Database& db, const std::string& pubkey);

// The service keeps this account key's phrase.
bool custodial_key(Database& db, const std::string& pubkey);

class Custody {
 public:
  // Registers its functions. Without a configured key (in-process tests) it seals with a key
  // of its own for the life of the process.
  Custody(Database& db, Auth& auth, ServiceConfig& config, Functions& functions);

  void create_schema();
  void clear_all();

 private:
  Response store(FunctionCall& call);
  Response get(FunctionCall& call);

  Database& db_;
  Auth& auth_;
  ServiceConfig& config_;
  std::string key_;
};

}  // namespace mlsync
