/*
 * Defines the account tables the REST engine serves: their columns, keys and the rules a write has
 * to meet. Each function returns a finished TableDef, and add_account_tables() hands them all to
 * the engine. Every table names an owner column holding the account key. Rules that flags cannot
 * express are lambdas on the definition, and those of note_versions also query the database they
 * were given.
 */
#include "tables.h"

namespace mlsync {

namespace {

ColumnDef col(std::string name, ColType type, bool nullable = true) {
  ColumnDef c;
  c.name = std::move(name);
  c.type = type;
  c.nullable = nullable;
  return c;
}

// For times that get a default of now when a row leaves them out; unlike stamp_col() it does not
// mark the column service_only.
ColumnDef now_col(std::string name) {
  ColumnDef c = col(std::move(name), ColType::Timestamp, false);
  c.default_now = true;
  return c;
}

// Both tables that use this also name the column in stamp_column, so a change to one has to be
// matched in the other.
ColumnDef stamp_col(std::string name) {
  ColumnDef c = col(std::move(name), ColType::Timestamp, false);
  c.service_only = true;
  return c;
}

}  // namespace

TableDef notes_table() {
  TableDef t;
  t.name = "notes";
  t.columns = {col("id", ColType::Uuid, false),    col("user_pubkey", ColType::Text, false),
               col("ciphertext", ColType::Text, false), col("nonce", ColType::Text, false),
               now_col("created_at"),              now_col("updated_at"),
               col("deleted_at", ColType::Timestamp), stamp_col("changed_at")};
  t.owner_column = "user_pubkey";
  // The account comes first in the key, so two accounts may hold notes with the same id.
  t.unique_keys = {{"notes_pkey", {"user_pubkey", "id"}}};
  t.stamp_column = "changed_at";
  // Leads with the account, then the stamp, so one account's notes can be read in order of change,
  // with id settling equal stamps.
  t.extra_schema = {
      "CREATE INDEX IF NOT EXISTS notes_changed ON notes (user_pubkey, changed_at, id)"};
  t.check_row = [](const Row& row) {
    // Counts the bytes of the text as sent; a ciphertext of exactly the maximum passes.
    if (row.at("ciphertext").get<std::string>().size() > kNoteCiphertextMax)
      throw pg_error(400, "23514",
                     "new row for relation \"notes\" violates check constraint \"notes_ciphertext_max_1mb\"");
  };
  // A tombstone is final: it is neither revived nor rewritten.
  t.may_update = [](const Row& existing) { return existing.at("deleted_at").is_null(); };
  // A null deleted_at is taken out and the rest of the patch kept: {"nonce": "n", "deleted_at":
  // null} becomes {"nonce": "n"}. A real time stays in, which is how a live note becomes a
  // tombstone.
  t.check_patch = [](const Row&, Row& patch) {
    auto it = patch.find("deleted_at");
    if (it != patch.end() && it->is_null()) patch.erase(it);
  };
  return t;
}

TableDef user_settings_table() {
  TableDef t;
  t.name = "user_settings";
  t.columns = {col("user_pubkey", ColType::Text, false), col("ciphertext", ColType::Text, false),
               col("nonce", ColType::Text, false), now_col("updated_at")};
  t.owner_column = "user_pubkey";
  // The account key alone is unique, so an account has a single settings row.
  t.unique_keys = {{"user_settings_user_pubkey_key", {"user_pubkey"}}};
  return t;
}

TableDef pending_blob_gc_table() {
  TableDef t;
  t.name = "pending_blob_gc";
  // When the row was queued is the service's own time: the quota counts a blob queued for too
  // long again, and a client must not be able to keep one young.
  ColumnDef queued_at = now_col("created_at");
  queued_at.service_only = true;
  t.columns = {col("user_pubkey", ColType::Text, false), col("uuid", ColType::Uuid, false), queued_at};
  t.owner_column = "user_pubkey";
  t.unique_keys = {{"pending_blob_gc_pkey", {"user_pubkey", "uuid"}}};
  // The only table here that allows deletes, so entries can be taken off the queue; the key above
  // lets an account queue a given blob just once.
  t.allow_delete = true;
  return t;
}

// Append-only copies of note contents. Two of its rules keep a reference to db, so the database
// has to outlive the returned definition.
TableDef note_versions_table(Database& db) {
  TableDef t;
  ColumnDef id = col("id", ColType::Uuid, false);
  // The id is generated by the service and not taken from the client, while note_id, just below,
  // is the client's to give.
  id.service_only = true;
  id.default_uuid = true;
  t.name = "note_versions";
  t.columns = {id, col("note_id", ColType::Uuid, false), col("user_pubkey", ColType::Text, false),
               col("ciphertext", ColType::Text, false), col("nonce", ColType::Text, false), stamp_col("created_at")};
  t.owner_column = "user_pubkey";
  t.unique_keys = {{"note_versions_pkey", {"id"}}};
  t.stamp_column = "created_at";
  t.insert_only = true;
  t.extra_schema = {
      "CREATE INDEX IF NOT EXISTS note_versions_by_note ON note_versions (user_pubkey, note_id, created_at, id)"};
  // Tests the size first, which needs no query, then looks for the note. The lookup includes the
  // account, so naming another account's note fails like naming one that does not exist.
  t.check_row = [&db](const Row& row) {
    if (row.at("ciphertext").get<std::string>().size() > kNoteCiphertextMax)
      throw pg_error(400, "23514",
                     "new row for relation \"note_versions\" violates check constraint \"note_versions_ciphertext_max_1mb\"");
    // A version belongs to a note row of the same account; a tombstone still counts.
    if (db.query("SELECT 1 FROM notes WHERE user_pubkey = ? AND id = ?",
                 {row.at("user_pubkey").get<std::string>(), row.at("note_id").get<std::string>()})
            .empty())
      throw pg_error(409, "23503",
                     "insert or update on table \"note_versions\" violates foreign key constraint "
                     "\"note_versions_note_id_fkey\"",
                     "Key (note_id)=(" + row.at("note_id").get<std::string>() + ") is not present in table \"notes\".");
  };
  // The newest versions of a note are kept; older ones go in the insert's transaction.
  t.after_insert = [&db](const Row& row) {
    const std::string pubkey = row.at("user_pubkey").get<std::string>();
    const std::string note = row.at("note_id").get<std::string>();
    // Keeps the first kVersionsPerNote rows by newest stamp and deletes the others of that note.
    // With a limit of 2 and stamps 10, 20 and 30, the row of 10 goes. Ordering by id as well makes
    // the choice definite when stamps are equal. Account and note are bound twice, once for the
    // delete and once for the subquery.
    db.run(
        "DELETE FROM note_versions WHERE user_pubkey = ? AND note_id = ? AND id NOT IN (SELECT id FROM note_versions "
        "WHERE user_pubkey = ? AND note_id = ? ORDER BY created_at DESC, id DESC LIMIT ?)",
        {pubkey, note, pubkey, note, kVersionsPerNote});
  };
  return t;
}

TableDef devices_table() {
  TableDef t;
  t.name = "devices";
  t.columns = {col("pubkey", ColType::Text, false),      col("device_id", ColType::Text, false),
               col("device_name", ColType::Text, false), col("platform", ColType::Text, false),
               now_col("created_at"),                    now_col("last_seen_at"),
               col("revoked_at", ColType::Timestamp),    col("device_group", ColType::Text),
               col("app_version", ColType::Text)};
  t.owner_column = "pubkey";
  // Device ids are unique within an account only, so the same id may appear under two accounts.
  t.unique_keys = {{"devices_pkey", {"pubkey", "device_id"}}};
  // Rows change only through register-device, revoke-device and the heartbeat.
  t.read_only = true;
  return t;
}

TableDef pubkey_quotas_table() {
  TableDef t;
  t.name = "pubkey_quotas";
  t.columns = {col("pubkey", ColType::Text, false), col("note_count", ColType::Int, false),
               col("total_bytes", ColType::Int, false), col("image_bytes", ColType::Int, false),
               col("updated_at", ColType::Timestamp, false)};
  t.owner_column = "pubkey";
  // One row of figures for each account.
  t.unique_keys = {{"pubkey_quotas_pkey", {"pubkey"}}};
  // Figures come from the service's own counts only.
  t.read_only = true;
  return t;
}

// The engine keeps the note_versions rules, and with them a reference to db, so db must stay alive
// as long as the engine may run them. Those rules query the notes table, so both tables have to
// live in this same database.
void add_account_tables(RestEngine& engine, Database& db) {
  engine.add_table(notes_table());
  engine.add_table(note_versions_table(db));
  engine.add_table(devices_table());
  engine.add_table(user_settings_table());
  engine.add_table(pending_blob_gc_table());
  engine.add_table(pubkey_quotas_table());
}

}  // namespace mlsync
