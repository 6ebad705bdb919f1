// The account tables of the service and their service-side rules.
#pragma once

#include "rest_engine.h"

namespace mlsync {

constexpr size_t kNoteCiphertextMax = 1048576;
constexpr int64_t kVersionsPerNote = 50;

TableDef notes_table();
TableDef user_settings_table();
TableDef note_versions_table(Database& db);  // history versions, the newest 50 of each note
TableDef pending_blob_gc_table();  // blobs waiting to be removed from the bucket
TableDef devices_table();          // the installs of each account (written by the device functions)
TableDef pubkey_quotas_table();    // what each account keeps (written by the service's own counts)

// Registers every table the service offers.
void add_account_tables(RestEngine& engine, Database& db);

}  // namespace mlsync
