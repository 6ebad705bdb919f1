// The account's storage figures against the built service: the table `pubkey_quotas` follows
// every note write and is read only for clients, the recount leaves out blobs waiting for
// deletion, and the quota procedures answer only for an account, with the limits of the options
// and of the test hook.
#include "live_service.h"

#include <gtest/gtest.h>

namespace mlsync::live {

using nlohmann::json;

namespace {

std::string note_id(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012d", n);
  return buf;
}

Answer insert_note(const LiveService& svc, const Account& a, const std::string& id, const std::string& ciphertext,
                   bool tombstone = false) {
  json row = {{"id", id}, {"user_pubkey", a.pubkey}, {"nonce", "n"}, {"ciphertext", ciphertext}};
  if (tombstone) row["deleted_at"] = "2026-01-01T00:00:00Z";
  return svc.call("POST", "/rest/v1/notes", a.access_token, row.dump());
}

json quota_rows(const LiveService& svc, const Account& a) {
  Answer r = svc.call("GET", "/rest/v1/pubkey_quotas?select=pubkey,note_count,total_bytes,image_bytes", a.access_token);
  EXPECT_EQ(r.status, 200) << r.body;
  return r.json();
}

Answer rpc(const LiveService& svc, const std::string& name, const std::string& token, const json& args = json::object()) {
  return svc.call("POST", "/rest/v1/rpc/" + name, token, args.dump());
}

}  // namespace

TEST(Quotas, TheRowFollowsEveryNoteWriteAndOnlyItsAccountSeesIt) {
  LiveService svc;
  Account a = svc.linked_account();
  Account b = svc.linked_account();
  EXPECT_EQ(quota_rows(svc, a), json::array());

  ASSERT_EQ(insert_note(svc, a, note_id(1), std::string(100, 'a')).status, 201);
  ASSERT_EQ(insert_note(svc, a, note_id(2), std::string(250, 'b')).status, 201);
  ASSERT_EQ(insert_note(svc, a, note_id(3), std::string(40, 'c'), true).status, 201);
  json rows = quota_rows(svc, a);
  ASSERT_EQ(rows.size(), 1u) << rows.dump();
  EXPECT_EQ(rows[0], (json{{"pubkey", a.pubkey}, {"note_count", 2}, {"total_bytes", 350}, {"image_bytes", 0}}));

  // A note turned into a tombstone leaves the figures; a changed ciphertext moves them.
  Answer gone = svc.call("PATCH", "/rest/v1/notes?id=eq." + note_id(1), a.access_token,
                         json{{"deleted_at", "2026-01-02T00:00:00Z"}}.dump());
  ASSERT_EQ(gone.status, 204) << gone.body;
  Answer grown = svc.call("PATCH", "/rest/v1/notes?id=eq." + note_id(2), a.access_token,
                          json{{"ciphertext", std::string(300, 'd')}}.dump());
  ASSERT_EQ(grown.status, 204) << grown.body;
  rows = quota_rows(svc, a);
  EXPECT_EQ(rows[0]["note_count"], 1);
  EXPECT_EQ(rows[0]["total_bytes"], 300);

  EXPECT_EQ(quota_rows(svc, b), json::array());
  // Filtering for another account's key still shows only the caller's rows.
  Answer probe = svc.call("GET", "/rest/v1/pubkey_quotas?pubkey=eq." + a.pubkey, b.access_token);
  EXPECT_EQ(probe.json(), json::array()) << probe.body;
}

// The figures move by what each write changed; after every kind of note write they are what a
// recount of the whole account finds.
TEST(Quotas, EveryKindOfNoteWriteLeavesTheFiguresARecountFinds) {
  LiveService svc;
  Account a = svc.linked_account();
  ASSERT_EQ(insert_note(svc, a, note_id(1), std::string(100, 'a')).status, 201);
  const auto expect_recounted = [&](const std::string& after) {
    json kept = quota_rows(svc, a);
    ASSERT_EQ(rpc(svc, "recalculate_my_quota", a.access_token, {{"p_pending_gc", json::array()}}).status, 200) << after;
    json recounted = quota_rows(svc, a);
    EXPECT_EQ(kept, recounted) << "after " << after;
  };
  // A batch of new notes, one of them a tombstone and one with characters of two bytes.
  json batch = json::array({
      {{"id", note_id(2)}, {"user_pubkey", a.pubkey}, {"nonce", "n"}, {"ciphertext", std::string(30, 'b')}},
      {{"id", note_id(3)}, {"user_pubkey", a.pubkey}, {"nonce", "n"}, {"ciphertext", "\u00e9\u00e9\u00e9"}},
      {{"id", note_id(4)}, {"user_pubkey", a.pubkey}, {"nonce", "n"}, {"ciphertext", "xyz"}, {"deleted_at", "2026-01-01T00:00:00Z"}},
  });
  ASSERT_EQ(svc.call("POST", "/rest/v1/notes", a.access_token, batch.dump()).status, 201);
  expect_recounted("a batch insert");
  EXPECT_EQ(quota_rows(svc, a)[0]["note_count"], 3);
  EXPECT_EQ(quota_rows(svc, a)[0]["total_bytes"], 100 + 30 + 3) << "characters are counted, not bytes";
  // An upsert over an existing note and a new one.
  json upsert = json::array({
      {{"id", note_id(1)}, {"user_pubkey", a.pubkey}, {"nonce", "m"}, {"ciphertext", std::string(7, 'c')}},
      {{"id", note_id(5)}, {"user_pubkey", a.pubkey}, {"nonce", "m"}, {"ciphertext", std::string(11, 'd')}},
  });
  Answer merged = svc.call("POST", "/rest/v1/notes?on_conflict=user_pubkey,id", a.access_token, upsert.dump(),
                           {{"prefer", "resolution=merge-duplicates"}});
  ASSERT_EQ(merged.status, 201) << merged.body;
  expect_recounted("an upsert");
  // One update of several rows, a compare-and-swap that lands nowhere, and a tombstone's rewrite.
  ASSERT_EQ(svc.call("PATCH", "/rest/v1/notes?id=in.(" + note_id(2) + "," + note_id(3) + ")", a.access_token,
                     json{{"ciphertext", std::string(50, 'e')}}.dump()).status, 204);
  ASSERT_EQ(svc.call("PATCH", "/rest/v1/notes?id=eq." + note_id(5) + "&nonce=eq.other", a.access_token,
                     json{{"ciphertext", std::string(999, 'f')}}.dump()).status, 204);
  ASSERT_EQ(svc.call("PATCH", "/rest/v1/notes?id=eq." + note_id(4), a.access_token,
                     json{{"ciphertext", std::string(999, 'g')}}.dump()).status, 204);
  expect_recounted("updates");
  // Deletions of several notes at once.
  ASSERT_EQ(svc.call("PATCH", "/rest/v1/notes?id=in.(" + note_id(1) + "," + note_id(2) + ")&deleted_at=is.null",
                     a.access_token, json{{"deleted_at", "2026-01-03T00:00:00Z"}}.dump()).status, 204);
  expect_recounted("deletions");
  EXPECT_EQ(quota_rows(svc, a)[0]["note_count"], 2);
  EXPECT_EQ(quota_rows(svc, a)[0]["total_bytes"], 50 + 11);
}

TEST(Quotas, ClientWritesAreRefused) {
  LiveService svc;
  Account a = svc.linked_account();
  ASSERT_EQ(insert_note(svc, a, note_id(1), "abc").status, 201);
  json forged = {{"pubkey", a.pubkey}, {"note_count", 0}, {"total_bytes", 0}, {"image_bytes", 0}, {"updated_at", "2026-01-01T00:00:00Z"}};
  const std::string own = "/rest/v1/pubkey_quotas?pubkey=eq." + a.pubkey;
  for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
           {"POST", "/rest/v1/pubkey_quotas"}, {"PATCH", own}, {"DELETE", own}}) {
    Answer r = svc.call(method, target, a.access_token, method == "DELETE" ? "" : forged.dump());
    EXPECT_EQ(r.json().value("code", ""), "42501") << method << " " << r.body;
  }
  EXPECT_EQ(quota_rows(svc, a)[0]["note_count"], 1);
}

TEST(Quotas, TheRecountLeavesOutBlobsWaitingForDeletion) {
  LiveService svc;
  Account a = svc.linked_account();
  const std::string kept = "00000000-0000-4000-8000-00000000b001";
  const std::string listed = "00000000-0000-4000-8000-00000000b002";
  const std::string queued = "00000000-0000-4000-8000-00000000b003";
  for (const auto& [id, size] : {std::pair{kept, 11}, std::pair{listed, 200}, std::pair{queued, 3000}}) {
    Answer up = svc.call("POST", "/storage/v1/object/encrypted-images/" + a.pubkey + "/" + id, a.access_token,
                         std::string(size, 'x'), {{"Content-Type", "application/octet-stream"}});
    ASSERT_EQ(up.status, 200) << up.body;
  }
  ASSERT_EQ(svc.call("POST", "/rest/v1/pending_blob_gc", a.access_token, json{{"user_pubkey", a.pubkey}, {"uuid", queued}}.dump()).status, 201);

  Answer r = rpc(svc, "recalculate_my_quota", a.access_token, {{"p_pending_gc", {listed}}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), true);
  json rows = quota_rows(svc, a);
  ASSERT_EQ(rows.size(), 1u) << rows.dump();
  EXPECT_EQ(rows[0]["image_bytes"], 11);
  EXPECT_EQ(rows[0]["note_count"], 0);

  // The upper-case form of a listed id is the same blob.
  std::string upper = listed;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_EQ(rpc(svc, "recalculate_my_quota", a.access_token, {{"p_pending_gc", json::array()}}).status, 200);
  EXPECT_EQ(quota_rows(svc, a)[0]["image_bytes"], 211);
  ASSERT_EQ(rpc(svc, "recalculate_my_quota", a.access_token, {{"p_pending_gc", {upper}}}).status, 200);
  EXPECT_EQ(quota_rows(svc, a)[0]["image_bytes"], 11);
}

TEST(Quotas, TheRecountRefusesBadIdLists) {
  LiveService svc;
  Account a = svc.linked_account();
  json many = json::array();
  for (int i = 0; i < 5001; ++i) many.push_back(note_id(i));
  struct Case {
    const char* name;
    json args;
    std::string code;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {"5,001 ids", {{"p_pending_gc", many}}, "22023", "p_pending_gc holds more than 5000 ids"},
           {"a word", {{"p_pending_gc", {"not-a-uuid"}}}, "22P02", "invalid input syntax for type uuid: \"not-a-uuid\""},
           {"a number", {{"p_pending_gc", {7}}}, "22P02", "invalid input syntax for type uuid: \"7\""},
           {"no list", {{"p_pending_gc", "x"}}, "22P02", ""},
       }) {
    Answer r = rpc(svc, "recalculate_my_quota", a.access_token, c.args);
    EXPECT_EQ(r.status, 400) << c.name << " " << r.body;
    EXPECT_EQ(r.json().value("code", ""), c.code) << c.name << " " << r.body;
    if (!c.message.empty()) {
      EXPECT_EQ(r.json().value("message", ""), c.message) << c.name;
    }
  }
  many.erase(many.begin());
  EXPECT_EQ(rpc(svc, "recalculate_my_quota", a.access_token, {{"p_pending_gc", many}}).status, 200);
}

TEST(Quotas, TheProceduresAnswerAnAccountOnly) {
  LiveService svc;
  Account unlinked = svc.sign_up();
  for (const char* name : {"recalculate_my_quota", "get_my_quota_status", "get_my_quota_limits", "adjust_blob_bytes"}) {
    Answer anon = rpc(svc, name, "");
    EXPECT_EQ(anon.status, 401) << name << " " << anon.body;
    EXPECT_EQ(anon.json().value("code", ""), "42501") << name;
    Answer keyless = rpc(svc, name, unlinked.access_token);
    EXPECT_EQ(keyless.status, 403) << name << " " << keyless.body;
    EXPECT_EQ(keyless.json().value("code", ""), "42501") << name;
  }
}

TEST(Quotas, LimitsComeFromTheOptionsAndTheTestHook) {
  LiveService svc({"--max-notes", "7", "--max-image-bytes", "900"});
  Account a = svc.linked_account();
  Answer status = rpc(svc, "get_my_quota_status", a.access_token);
  ASSERT_EQ(status.status, 200) << status.body;
  EXPECT_EQ(status.json(), (json{{"max_notes", 7}, {"max_total_bytes", 500000000}, {"max_image_bytes", 900}, {"quota_exceeded_since", nullptr}}));

  json set = svc.hook("limits", {{"max_total_bytes", 1234}});
  EXPECT_EQ(set.value("max_total_bytes", 0), 1234);
  Answer limits = rpc(svc, "get_my_quota_limits", a.access_token);
  EXPECT_EQ(limits.json(), (json{{"max_notes", 7}, {"max_total_bytes", 1234}, {"max_image_bytes", 900}}));
  Answer bad = svc.call("POST", "/__test__/limits", "", json{{"max_notes", 0}}.dump());
  EXPECT_EQ(bad.status, 400) << bad.body;
}

namespace {

Answer upload(const LiveService& svc, const Account& a, const std::string& id, size_t size) {
  return svc.call("POST", "/storage/v1/object/encrypted-images/" + a.pubkey + "/" + id, a.access_token,
                  std::string(size, 'x'), {{"Content-Type", "application/octet-stream"}});
}

}  // namespace

TEST(Quotas, BlobBytesAreChargedAndCreditedWithinTheLimits) {
  // 300 note bytes: the total limit leaves 900 for blobs, the picture limit 1000.
  LiveService svc({"--max-image-bytes", "1000", "--max-total-bytes", "1200"});
  Account a = svc.linked_account();
  Account b = svc.linked_account();
  ASSERT_EQ(insert_note(svc, a, note_id(1), std::string(300, 'n')).status, 201);
  auto image_bytes = [&](const Account& who) { return quota_rows(svc, who)[0]["image_bytes"].get<int64_t>(); };

  Answer charged = rpc(svc, "adjust_blob_bytes", a.access_token, {{"delta", 600}});
  ASSERT_EQ(charged.status, 200) << charged.body;
  EXPECT_EQ(charged.json(), nullptr);
  EXPECT_EQ(image_bytes(a), 600);

  struct Case {
    const char* name;
    json delta;
    int status;
    std::string code;
    int64_t after;
  };
  for (const Case& c : std::vector<Case>{
           {"past the total limit", 301, 400, "P0001", 600},
           // Read signed, these would wrap to credits of 1 and of everything.
           {"past a signed bigint", json(uint64_t{18446744073709551615u}), 400, "22003", 600},
           {"just past a signed bigint", json(uint64_t{9223372036854775808u}), 400, "22003", 600},
           {"up to the total limit", 300, 200, "", 900},
           {"a credit beyond what is charged", -5000, 200, "", 0},
           {"a fraction", 1.5, 400, "22P02", 0},
           {"a text", "12", 400, "22P02", 0},
           {"beyond any object", json(int64_t{1} << 60), 400, "22003", 0},
       }) {
    Answer r = rpc(svc, "adjust_blob_bytes", a.access_token, {{"delta", c.delta}});
    EXPECT_EQ(r.status, c.status) << c.name << " " << r.body;
    if (!c.code.empty()) {
      EXPECT_EQ(r.json().value("code", ""), c.code) << c.name;
    }
    if (c.code == "P0001") {
      EXPECT_EQ(r.json().value("message", ""), "Quota exceeded") << c.name;
    }
    EXPECT_EQ(image_bytes(a), c.after) << c.name;
  }
  EXPECT_EQ(rpc(svc, "adjust_blob_bytes", a.access_token, json::object()).status, 400);
  // Another account's figures are its own.
  ASSERT_EQ(rpc(svc, "adjust_blob_bytes", b.access_token, {{"delta", 70}}).status, 200);
  EXPECT_EQ(image_bytes(b), 70);
  EXPECT_EQ(image_bytes(a), 0);
  // The picture limit binds on its own when the total has room.
  svc.hook("limits", {{"max_total_bytes", 100000}});
  EXPECT_EQ(rpc(svc, "adjust_blob_bytes", a.access_token, {{"delta", 1001}}).json().value("message", ""), "Quota exceeded");
  EXPECT_EQ(rpc(svc, "adjust_blob_bytes", a.access_token, {{"delta", 1000}}).status, 200);
}

TEST(Quotas, ACreditCannotFreeTheBytesOfObjectsStillStored) {
  LiveService svc({"--max-image-bytes", "1000"});
  Account a = svc.linked_account();
  const std::string kept = "00000000-0000-4000-8000-00000000d001";
  const std::string queued = "00000000-0000-4000-8000-00000000d002";
  auto image_bytes = [&] { return quota_rows(svc, a)[0]["image_bytes"].get<int64_t>(); };
  ASSERT_EQ(upload(svc, a, kept, 600).status, 200);
  ASSERT_EQ(rpc(svc, "adjust_blob_bytes", a.access_token, {{"delta", 600}}).status, 200);
  ASSERT_EQ(upload(svc, a, queued, 300).status, 200);
  ASSERT_EQ(rpc(svc, "adjust_blob_bytes", a.access_token, {{"delta", 300}}).status, 200);

  // Crediting everything while keeping the objects frees nothing.
  ASSERT_EQ(rpc(svc, "adjust_blob_bytes", a.access_token, {{"delta", -900}}).status, 200);
  EXPECT_EQ(image_bytes(), 900);
  EXPECT_EQ(upload(svc, a, "00000000-0000-4000-8000-00000000d003", 200).json().value("message", ""), "Quota exceeded");
  // An object queued for deletion is credited as the client asks.
  ASSERT_EQ(svc.call("POST", "/rest/v1/pending_blob_gc", a.access_token, json{{"user_pubkey", a.pubkey}, {"uuid", queued}}.dump()).status, 201);
  ASSERT_EQ(rpc(svc, "adjust_blob_bytes", a.access_token, {{"delta", -300}}).status, 200);
  EXPECT_EQ(image_bytes(), 600);
  // And one removed from storage too.
  ASSERT_EQ(svc.call("DELETE", "/storage/v1/object/encrypted-images", a.access_token,
                     json{{"prefixes", {a.pubkey + "/" + kept}}}.dump(), {{"Content-Type", "application/json"}}).status, 200);
  ASSERT_EQ(rpc(svc, "adjust_blob_bytes", a.access_token, {{"delta", -600}}).status, 200);
  EXPECT_EQ(image_bytes(), 0);
}

// The figure is kept by clients; a hostile one that skips its charges, or queues an object,
// takes its credit and takes it off the queue again, must not get past the limit by it.
TEST(Quotas, UploadsCountStoredObjectsTheFigureLeftOut) {
  const std::string first = "00000000-0000-4000-8000-00000000e001";
  const std::string next = "00000000-0000-4000-8000-00000000e002";
  struct Case {
    const char* name;
    bool charge;
    bool queue_credit_unqueue;
  };
  for (const Case& c : std::vector<Case>{
           {"an upload never charged", false, false},
           {"a credit taken while queued, then the queue left", true, true},
       }) {
    LiveService svc({"--max-image-bytes", "1000"});
    Account a = svc.linked_account();
    ASSERT_EQ(upload(svc, a, first, 800).status, 200) << c.name;
    if (c.charge) {
      ASSERT_EQ(rpc(svc, "adjust_blob_bytes", a.access_token, {{"delta", 800}}).status, 200) << c.name;
    }
    if (c.queue_credit_unqueue) {
      json row = {{"user_pubkey", a.pubkey}, {"uuid", first}};
      ASSERT_EQ(svc.call("POST", "/rest/v1/pending_blob_gc", a.access_token, row.dump()).status, 201) << c.name;
      ASSERT_EQ(rpc(svc, "adjust_blob_bytes", a.access_token, {{"delta", -800}}).status, 200) << c.name;
      ASSERT_EQ(svc.call("DELETE", "/rest/v1/pending_blob_gc?uuid=eq." + first, a.access_token).status, 204) << c.name;
    }
    Answer over = upload(svc, a, next, 201);
    EXPECT_EQ(over.status, 403) << c.name << " " << over.body;
    EXPECT_EQ(over.json().value("message", ""), "Quota exceeded") << c.name;
    EXPECT_EQ(upload(svc, a, next, 200).status, 200) << c.name;
  }
}

TEST(Quotas, UploadsPastALimitAreRefusedAndAnAccountOverItIsFrozen) {
  LiveService svc({"--max-image-bytes", "1000"});
  Account a = svc.linked_account();
  const std::string first = "00000000-0000-4000-8000-00000000c001";
  const std::string second = "00000000-0000-4000-8000-00000000c002";
  ASSERT_EQ(upload(svc, a, first, 800).status, 200);
  ASSERT_EQ(rpc(svc, "adjust_blob_bytes", a.access_token, {{"delta", 800}}).status, 200);

  Answer over = upload(svc, a, second, 201);
  EXPECT_EQ(over.status, 403) << over.body;
  EXPECT_EQ(over.json().value("message", ""), "Quota exceeded");
  EXPECT_EQ(svc.call("GET", "/storage/v1/object/encrypted-images/" + a.pubkey + "/" + second, a.access_token).status, 404);
  ASSERT_EQ(upload(svc, a, second, 200).status, 200);

  // Limits lowered below what is stored: nothing more goes in, however small.
  svc.hook("limits", {{"max_image_bytes", 500}});
  Answer frozen = upload(svc, a, "00000000-0000-4000-8000-00000000c003", 1);
  EXPECT_EQ(frozen.status, 403) << frozen.body;
  EXPECT_EQ(frozen.json().value("message", ""), "Sync frozen");
}

// A client that keeps blobs on the deletion queue and never removes them would store them
// uncounted: a week after queueing they count again, in the recount and at the upload check,
// whatever the queue row or the recount's list says.
TEST(Quotas, BlobsQueuedForAWeekCountAgain) {
  LiveService svc({"--max-image-bytes", "1000"});
  Account a = svc.linked_account();
  const std::string kept = "00000000-0000-4000-8000-00000000f001";
  const std::string queued = "00000000-0000-4000-8000-00000000f002";
  const std::string young = "00000000-0000-4000-8000-00000000f003";
  auto image_bytes = [&] { return quota_rows(svc, a)[0]["image_bytes"].get<int64_t>(); };
  ASSERT_EQ(upload(svc, a, kept, 100).status, 200);
  ASSERT_EQ(upload(svc, a, queued, 300).status, 200);
  // The client's own stamp is not taken: a far future one would keep the row young forever.
  json row = {{"user_pubkey", a.pubkey}, {"uuid", queued}, {"created_at", "2999-01-01T00:00:00Z"}};
  ASSERT_EQ(svc.call("POST", "/rest/v1/pending_blob_gc", a.access_token, row.dump()).status, 201);
  json listed = json::parse(svc.call("GET", "/rest/v1/pending_blob_gc?select=created_at", a.access_token).body);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["created_at"].get<std::string>().substr(0, 4), svc.hook("clock")["now"].get<std::string>().substr(0, 4));

  ASSERT_EQ(rpc(svc, "recalculate_my_quota", a.access_token, {{"p_pending_gc", {queued}}}).status, 200);
  EXPECT_EQ(image_bytes(), 100);
  ASSERT_EQ(upload(svc, a, young, 250).status, 200);
  // Queued objects take room at uploads: the limit the account is held to from here on is lowered
  // only now that all three are stored.
  svc.hook("limits", {{"max_image_bytes", 500}});

  // Days pass: the session is refreshed as a client would.
  auto advance = [&](int64_t ms) {
    svc.hook("clock", {{"advance_ms", ms}});
    Answer fresh = svc.call("POST", "/auth/v1/token?grant_type=refresh_token", "", json{{"refresh_token", a.refresh_token}}.dump());
    ASSERT_EQ(fresh.status, 200) << fresh.body;
    a.access_token = fresh.json()["access_token"];
    a.refresh_token = fresh.json()["refresh_token"];
  };
  advance(int64_t{7} * 24 * 3600 * 1000 - 60000);
  ASSERT_EQ(rpc(svc, "recalculate_my_quota", a.access_token, {{"p_pending_gc", {queued}}}).status, 200);
  EXPECT_EQ(image_bytes(), 350);

  advance(120000);
  ASSERT_EQ(rpc(svc, "recalculate_my_quota", a.access_token, {{"p_pending_gc", {queued}}}).status, 200);
  EXPECT_EQ(image_bytes(), 650);
  Answer frozen = upload(svc, a, "00000000-0000-4000-8000-00000000f004", 1);
  EXPECT_EQ(frozen.status, 403) << frozen.body;
  EXPECT_EQ(frozen.json().value("message", ""), "Sync frozen");
  // Queued again, it is still the first stamp that counts: as a duplicate, or taken off the
  // queue and put back on it.
  json again = {{"user_pubkey", a.pubkey}, {"uuid", queued}};
  svc.call("POST", "/rest/v1/pending_blob_gc?on_conflict=user_pubkey%2Cuuid", a.access_token, again.dump(),
           {{"Prefer", "resolution=ignore-duplicates"}});
  ASSERT_EQ(rpc(svc, "recalculate_my_quota", a.access_token, {{"p_pending_gc", {queued}}}).status, 200);
  EXPECT_EQ(image_bytes(), 650);
  ASSERT_EQ(svc.call("DELETE", "/rest/v1/pending_blob_gc?uuid=eq." + queued, a.access_token).status, 204);
  ASSERT_EQ(svc.call("POST", "/rest/v1/pending_blob_gc", a.access_token, again.dump()).status, 201);
  ASSERT_EQ(rpc(svc, "recalculate_my_quota", a.access_token, {{"p_pending_gc", {queued}}}).status, 200);
  EXPECT_EQ(image_bytes(), 650);
  // A blob queued only now is left out as before.
  ASSERT_EQ(svc.call("POST", "/rest/v1/pending_blob_gc", a.access_token, json{{"user_pubkey", a.pubkey}, {"uuid", young}}.dump()).status, 201);
  ASSERT_EQ(rpc(svc, "recalculate_my_quota", a.access_token, {{"p_pending_gc", {queued, young}}}).status, 200);
  EXPECT_EQ(image_bytes(), 400);
  ASSERT_EQ(svc.call("DELETE", "/rest/v1/pending_blob_gc?uuid=eq." + young, a.access_token).status, 204);
  // Removed from storage at last, it leaves the figure.
  ASSERT_EQ(svc.call("DELETE", "/storage/v1/object/encrypted-images", a.access_token,
                     json{{"prefixes", {a.pubkey + "/" + queued}}}.dump(), {{"Content-Type", "application/json"}}).status, 200);
  ASSERT_EQ(rpc(svc, "recalculate_my_quota", a.access_token, {{"p_pending_gc", json::array()}}).status, 200);
  EXPECT_EQ(image_bytes(), 350);
}

// The figure a recount's list lowered is not what a note write is held to: stored objects not
// queued for deletion count there as they do at the upload check.
TEST(Quotas, NoteWritesCountStoredObjectsARecountLeftOut) {
  LiveService svc({"--max-total-bytes", "1000"});
  Account a = svc.linked_account();
  const std::string stored = "00000000-0000-4000-8000-00000000d101";
  ASSERT_EQ(upload(svc, a, stored, 800).status, 200);
  ASSERT_EQ(rpc(svc, "recalculate_my_quota", a.access_token, {{"p_pending_gc", {stored}}}).status, 200);
  EXPECT_EQ(quota_rows(svc, a)[0]["image_bytes"], 0);
  Answer over = insert_note(svc, a, note_id(1), std::string(300, 'c'));
  EXPECT_EQ(over.status, 400) << over.body;
  EXPECT_NE(over.body.find("Quota exceeded"), std::string::npos) << over.body;
  EXPECT_EQ(insert_note(svc, a, note_id(2), std::string(150, 'c')).status, 201);
  // Queued for deletion on the service, the object is left out of the note writes' room too.
  ASSERT_EQ(svc.call("POST", "/rest/v1/pending_blob_gc", a.access_token, json{{"user_pubkey", a.pubkey}, {"uuid", stored}}.dump()).status, 201);
  EXPECT_EQ(insert_note(svc, a, note_id(3), std::string(300, 'c')).status, 201);
}

// Another account's games with the same ids, on its queue and in its recount's list, reach
// neither this account's figures nor its objects, however long they go on.
TEST(Quotas, AnotherAccountsQueueGamesLeaveAnAccountsFiguresAlone) {
  LiveService svc({"--max-image-bytes", "1000"});
  Account a = svc.linked_account();
  Account b = svc.linked_account();
  const std::string kept = "00000000-0000-4000-8000-00000000d201";
  const std::string queued = "00000000-0000-4000-8000-00000000d202";
  ASSERT_EQ(upload(svc, a, kept, 400).status, 200);
  ASSERT_EQ(upload(svc, a, queued, 300).status, 200);
  ASSERT_EQ(svc.call("POST", "/rest/v1/pending_blob_gc", a.access_token, json{{"user_pubkey", a.pubkey}, {"uuid", queued}}.dump()).status, 201);
  auto recount = [&](const Account& who, const json& ids) {
    ASSERT_EQ(rpc(svc, "recalculate_my_quota", who.access_token, {{"p_pending_gc", ids}}).status, 200);
  };
  auto image_bytes = [&](const Account& who) { return quota_rows(svc, who)[0]["image_bytes"].get<int64_t>(); };
  recount(a, json::array());
  ASSERT_EQ(image_bytes(a), 400);

  // B queues A's ids (as its own rows; A's user_pubkey is refused), takes one off and puts it
  // back, and names them in its recounts.
  EXPECT_NE(svc.call("POST", "/rest/v1/pending_blob_gc", b.access_token, json{{"user_pubkey", a.pubkey}, {"uuid", kept}}.dump()).status, 201);
  for (const auto& id : {kept, queued})
    ASSERT_EQ(svc.call("POST", "/rest/v1/pending_blob_gc", b.access_token, json{{"user_pubkey", b.pubkey}, {"uuid", id}}.dump()).status, 201);
  ASSERT_EQ(svc.call("DELETE", "/rest/v1/pending_blob_gc?uuid=eq." + queued, b.access_token).status, 204);
  ASSERT_EQ(svc.call("POST", "/rest/v1/pending_blob_gc", b.access_token, json{{"user_pubkey", b.pubkey}, {"uuid", queued}}.dump()).status, 201);
  recount(b, {kept, queued});
  EXPECT_EQ(image_bytes(b), 0);
  EXPECT_EQ(image_bytes(a), 400);
  EXPECT_EQ(json::parse(svc.call("GET", "/rest/v1/pending_blob_gc?select=uuid", a.access_token).body).size(), 1u);
  // A's own queue is untouched by B's delete: its queued blob is still left out, the other counts.
  recount(a, json::array());
  EXPECT_EQ(image_bytes(a), 400);
  EXPECT_EQ(upload(svc, a, "00000000-0000-4000-8000-00000000d203", 601).status, 403);

  // Over a week on, the service has removed A's long-queued blob (A's own queue named it); B's
  // rows on the same ids change nothing, and B, which stores nothing, stays at nothing.
  svc.hook("clock", {{"advance_ms", int64_t{8} * 24 * 3600 * 1000}});
  for (Account* who : {&a, &b}) {
    Answer fresh = svc.call("POST", "/auth/v1/token?grant_type=refresh_token", "", json{{"refresh_token", who->refresh_token}}.dump());
    ASSERT_EQ(fresh.status, 200) << fresh.body;
    who->access_token = fresh.json()["access_token"];
    who->refresh_token = fresh.json()["refresh_token"];
  }
  ASSERT_EQ(svc.call("POST", "/rest/v1/pending_blob_gc", b.access_token, json{{"user_pubkey", b.pubkey}, {"uuid", "00000000-0000-4000-8000-00000000d204"}}.dump()).status, 201);
  recount(b, {kept, queued});
  EXPECT_EQ(image_bytes(b), 0);
  recount(a, {queued});
  EXPECT_EQ(image_bytes(a), 400);
  EXPECT_EQ(upload(svc, a, "00000000-0000-4000-8000-00000000d203", 601).status, 403);
  EXPECT_EQ(upload(svc, a, "00000000-0000-4000-8000-00000000d203", 600).status, 200);
  // The object A kept is still there for A; the one A queued is gone.
  EXPECT_EQ(svc.call("GET", "/storage/v1/object/encrypted-images/" + a.pubkey + "/" + kept, a.access_token).status, 200);
  EXPECT_EQ(svc.call("GET", "/storage/v1/object/encrypted-images/" + a.pubkey + "/" + queued, a.access_token).status, 404);
}

// The client alone writes the deletion queue, so queueing an object makes no room for another
// while it is stored: with a 1,000-byte limit a second 600-byte upload is refused whether the
// first was queued or not (without this, ten uploads each queued at once all went in). The
// service removes an object still queued after the hold, with its queue row; another account's
// rows on the same ids never reach it.
TEST(Quotas, QueuedObjectsTakeRoomUntilTheServiceRemovesThemAfterTheHold) {
  const std::string first = "00000000-0000-4000-8000-00000000e101";
  auto nth = [](int i) {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-00000000e2%02d", i);
    return std::string(id);
  };
  for (bool queued : {false, true}) {
    SCOPED_TRACE(queued ? "the first queued and credited" : "the first kept");
    LiveService svc({"--max-image-bytes", "1000"});
    Account a = svc.linked_account();
    Account b = svc.linked_account();
    auto queue = [&](const Account& who, const std::string& id) {
      ASSERT_EQ(svc.call("POST", "/rest/v1/pending_blob_gc", who.access_token, json{{"user_pubkey", who.pubkey}, {"uuid", id}}.dump()).status, 201);
    };
    const std::string first_path = "/storage/v1/object/authenticated/encrypted-images/" + a.pubkey + "/" + first;
    ASSERT_EQ(upload(svc, a, first, 600).status, 200);
    ASSERT_EQ(rpc(svc, "adjust_blob_bytes", a.access_token, {{"delta", 600}}).status, 200);
    if (queued) {
      queue(a, first);
      ASSERT_EQ(rpc(svc, "adjust_blob_bytes", a.access_token, {{"delta", -600}}).status, 200);
    }
    // Another account queues the same id as its own.
    queue(b, first);
    for (int i = 0; i < 9; ++i) {
      Answer over = upload(svc, a, nth(i), 600);
      EXPECT_EQ(over.status, 403) << i << " " << over.body;
      EXPECT_EQ(over.json().value("message", ""), "Quota exceeded") << i;
      if (queued) queue(a, nth(i));
    }
    json listed = svc.call("POST", "/storage/v1/object/list/encrypted-images", a.access_token, json{{"prefix", a.pubkey}}.dump()).json();
    ASSERT_EQ(listed.size(), 1u) << listed.dump();

    // Past the hold, sessions refreshed as clients would.
    svc.hook("clock", {{"advance_ms", int64_t{7} * 24 * 3600 * 1000 + 60000}});
    for (Account* who : {&a, &b}) {
      Answer fresh = svc.call("POST", "/auth/v1/token?grant_type=refresh_token", "", json{{"refresh_token", who->refresh_token}}.dump());
      ASSERT_EQ(fresh.status, 200) << fresh.body;
      who->access_token = fresh.json()["access_token"];
      who->refresh_token = fresh.json()["refresh_token"];
    }
    if (!queued) {
      // Kept by its account, it stays whatever another account queued, and still takes its room.
      EXPECT_EQ(svc.call("GET", first_path, a.access_token).status, 200);
      EXPECT_EQ(upload(svc, a, nth(20), 600).status, 403);
      continue;
    }
    // The request that finds the hold over removes it; the next ones see it gone.
    Answer gone;
    for (int i = 0; i < 50 && (gone = svc.call("GET", first_path, a.access_token)).status == 200; ++i) {
    }
    EXPECT_EQ(gone.status, 404) << gone.body;
    EXPECT_EQ(svc.call("POST", "/storage/v1/object/list/encrypted-images", a.access_token, json{{"prefix", a.pubkey}}.dump()).json(),
              json::array());
    // Its queue row goes with it; the other ids' rows (no object) and B's row stay for their clients.
    json queue_rows = svc.call("GET", "/rest/v1/pending_blob_gc?select=uuid&order=uuid", a.access_token).json();
    ASSERT_EQ(queue_rows.size(), 9u) << queue_rows.dump();
    EXPECT_EQ(queue_rows[0]["uuid"], nth(0));
    EXPECT_EQ(svc.call("GET", "/rest/v1/pending_blob_gc?select=uuid", b.access_token).json().size(), 1u);
    // Its room is free again.
    EXPECT_EQ(upload(svc, a, nth(20), 600).status, 200);
  }
}

}  // namespace mlsync::live
