// Calls that check the stored state and then write, raced by many clients at once against a
// service running eight request threads: every check and its write must be one step, so exactly
// as many win as the state allows and the stored figures match what was acknowledged.
#include "live_service.h"

#include "codec.h"
#include "time_util.h"

#include <sodium.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <latch>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace mlsync::live {

using nlohmann::json;

namespace {

// Eight request threads let racing calls overlap inside one process. The sign-up allowance is set
// to 1000 because the tests create their own accounts, in some tests one per round, and a 429
// during that set-up would be mistaken for a failure of the race.
const std::vector<std::string> kThreads = {"--threads", "8", "--rate-limit", "sign-up=1000/60"};

// Runs `racers` calls of `call(i)` released together, and answers them in order.
std::vector<Answer> race(int racers, const std::function<Answer(int)>& call) {
  // Sized before any thread starts and not resized after, so each thread can write its own element
  // without a lock. The callable is shared by the threads and runs concurrently, so anything it
  // changes needs its own guard.
  std::vector<Answer> answers(static_cast<size_t>(racers));
  // The latch counts exactly `racers` arrivals. Threads started early block in arrive_and_wait
  // until the last one has arrived, so the calls begin close together and not in the order the
  // threads were created.
  std::latch start(racers);
  std::vector<std::thread> threads;
  for (int i = 0; i < racers; ++i) {
    // `i` is captured by value because the loop goes on changing it. The rest is captured by
    // reference, which holds only because the threads are joined before this function returns.
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      answers[static_cast<size_t>(i)] = call(i);
    });
  }
  for (auto& t : threads) t.join();
  return answers;
}

// The service under test; on PostgreSQL a second process on the same database takes every other
// racing call, so the races run across processes as well as threads.
class Services {
 public:
  explicit Services(const std::vector<std::string>& args) : first_(args) {
    // An empty database() means there is no shared database to join, so `second_` stays empty and
    // the races run across threads of one process only. Otherwise the second process gets the same
    // arguments as the first.
    if (!first_.database().empty()) second_.emplace(SameDatabaseAs{first_}, args);
  }
  const LiveService& operator*() const { return first_; }
  // The condition groups as (second_ && i % 2), so odd calls go to the second process when there
  // is one and the others to the first. With 12 racers, calls 0, 2, ... 10 use one process and 1,
  // 3, ... 11 the other.
  const LiveService& via(int i) const { return second_ && i % 2 ? *second_ : first_; }
  // Limits are each process's own settings.
  void hook(const std::string& name, const nlohmann::json& body) const {
    first_.hook(name, body);
    if (second_) second_->hook(name, body);
  }

 private:
  // Declared before `second_` so that it is built first, since the second service is constructed
  // from it, and destroyed last, after the second has gone.
  LiveService first_;
  std::optional<LiveService> second_;
};

// Tallies answers by status. A call that got no answer is counted under -1, so it cannot pass for
// a real status and leaves the expected counts short. Callers read with operator[], which gives 0
// for a status nobody received.
std::map<int, int> statuses(const std::vector<Answer>& answers) {
  std::map<int, int> out;
  for (const auto& a : answers) ++out[a.answered ? a.status : -1];
  return out;
}

// Gives 32 lowercase hex digits padded with zeros, so distinct non-negative numbers give distinct
// device ids. Round 1, racer 3 passes 103, and the id ends in 67. The buffer has room for the 32
// digits and the terminator.
std::string hex_id(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%032x", n);
  return buf;
}

// Puts `n` in decimal into the last twelve digits of a UUID of version 4 form. An int has at most
// ten digits, so a non-negative `n` always fits and the result stays 36 characters long: uuid(103)
// ends in 000000000103.
std::string uuid(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012d", n);
  return buf;
}

// A machine of its own for every distinct `machine`.
Answer register_device(const LiveService& svc, const Account& a, const std::string& device_id, int machine) {
  // Only the platform hash and the device name vary with `machine`; the cores and language hashes
  // are the same for all and the gpu hash is null. The signed text names the call, the user and
  // the device, so it has to be rebuilt for each device id.
  json body = {{"device_id", device_id},
               {"signature", sign_hex(a, "register-device:" + a.user_id + ":" + device_id)},
               {"device_name", "Machine " + std::to_string(machine)},
               {"platform", "linux"},
               {"fingerprint_hashes",
                {{"platform_hash", "p" + std::to_string(machine)}, {"gpu_hash", nullptr}, {"cores_hash", "c"},
                 {"language_hash", "l"}}}};
  return svc.call("POST", "/functions/v1/register-device", a.access_token, body.dump());
}

Answer revoke_device(const LiveService& svc, const Account& a, const std::string& target) {
  json body = {{"target_device_id", target}, {"signature", sign_hex(a, "revoke-device:" + a.user_id + ":" + target)}};
  return svc.call("POST", "/functions/v1/revoke-device", a.access_token, body.dump());
}

// Reads the stored side of a race: the ids of devices with no revocation time, as this account
// sees them. A set makes the comparison with the acknowledged winners independent of row order.
std::set<std::string> active_devices(const LiveService& svc, const Account& a) {
  Answer r = svc.call("GET", "/rest/v1/devices?select=device_id&revoked_at=is.null", a.access_token);
  EXPECT_EQ(r.status, 200) << r.body;
  std::set<std::string> ids;
  for (const auto& row : r.json()) ids.insert(row["device_id"].get<std::string>());
  return ids;
}

// `size` sets the length of the ciphertext alone. The byte-limit test relies on that being what is
// charged: three notes of 300 must show a total_bytes of exactly 900, with nothing added for the
// id or the nonce.
json note_row(const Account& a, const std::string& id, size_t size = 100) {
  return {{"id", id}, {"user_pubkey", a.pubkey}, {"nonce", "n"}, {"ciphertext", std::string(size, 'c')}};
}

// Returns the account's single quota row, or a null JSON value when it has none. The whole object
// can be compared with == to show that no figure moved between two reads.
json quota_row(const LiveService& svc, const Account& a) {
  Answer r = svc.call("GET", "/rest/v1/pubkey_quotas?select=note_count,total_bytes,image_bytes", a.access_token);
  EXPECT_EQ(r.status, 200) << r.body;
  json rows = r.json();
  return rows.empty() ? json() : rows[0];
}

Answer upload(const LiveService& svc, const Account& a, const std::string& name, size_t size) {
  return svc.call("POST", "/storage/v1/object/encrypted-images/" + a.pubkey + "/" + name, a.access_token,
                  std::string(size, 'x'), {{"Content-Type", "application/octet-stream"}});
}

// The same login holding a fresh key pair instead (not linked).
Account with_new_key(const Account& a) {
  // Everything but the key pair is copied, tokens included. The result therefore signs with the
  // new key while its access token is still the one minted for the old login, and tests that need
  // a token for the new key must refresh and replace it.
  Account b = a;
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  // The keys are raw bytes that may contain zeros, so both conversions pass an explicit length and
  // do not rely on a terminator.
  b.pubkey = hex_encode(std::string_view(reinterpret_cast<char*>(pk), sizeof pk));
  b.secret_key.assign(reinterpret_cast<char*>(sk), sizeof sk);
  return b;
}

// Two identities take part: the access token says which login is to change, and the signature is
// made with the secret key of `key` over that login's user id. That shows the caller holds the key
// being linked.
Answer link_pubkey(const LiveService& svc, const Account& a, const Account& key) {
  json body = {{"pubkey", key.pubkey}, {"signature", sign_hex(key, "link:" + a.user_id)}};
  return svc.call("POST", "/functions/v1/link-pubkey", a.access_token, body.dump());
}

// Refreshes the session and reads the key out of the new answer, because the Account object only
// holds what the test last put there. A login without a key in its metadata gives an empty string.
std::string linked_key_of(const LiveService& svc, const Account& fresh) {
  Answer refreshed = svc.call("POST", "/auth/v1/token?grant_type=refresh_token", "",
                              json{{"refresh_token", fresh.refresh_token}}.dump());
  EXPECT_EQ(refreshed.status, 200) << refreshed.body;
  return refreshed.json()["user"]["app_metadata"].value("pubkey", "");
}

// The machines of one round whose registration went through; every other one must have been
// told the limit of two holds.
std::set<std::string> registered_machines(const std::vector<Answer>& answers, int round) {
  std::set<std::string> winners;
  for (size_t i = 0; i < answers.size(); ++i) {
    const Answer& r = answers[i];
    if (r.status == 200) {
      // The id is rebuilt from the answer's position, so the racing call must have registered
      // hex_id(round * 100 + i) for its own `i`. In round 2, a 200 at position 5 stands for
      // hex_id(205). Changing the numbering in one place breaks the comparison with the stored
      // devices.
      winners.insert(hex_id(round * 100 + static_cast<int>(i)));
      continue;
    }
    EXPECT_EQ(r.status, 409) << r.body;
    // The failure is already recorded by the line above; skipping here keeps the body of an
    // unexpected answer from being read as a limit refusal.
    if (r.status != 409) continue;
    EXPECT_EQ(r.json().value("error", ""), "device_limit_reached") << r.body;
    EXPECT_EQ(r.json().value("limit", 0), 2);
  }
  return winners;
}

}  // namespace

TEST(CheckThenWrite, NewMachinesRacingForTheDeviceSlotsTakeExactlyTheLimit) {
  Services services(kThreads);
  const LiveService& svc = *services;
  constexpr int kMachines = 12;
  for (int round = 0; round < 4; ++round) {
    // A fresh account per round starts with no devices, so each round races for both slots again:
    // of 12 machines, two must get 200 and ten 409.
    Account a = svc.linked_account();
    auto answers = race(kMachines, [&](int i) { return register_device(services.via(i), a, hex_id(round * 100 + i), i); });
    std::set<std::string> winners = registered_machines(answers, round);
    EXPECT_EQ(winners.size(), 2u) << "round " << round << ": the default limit is two machines";
    // Comparing the sets, not only their sizes, also catches a machine that was told 200 but not
    // stored, or one that was stored although it was refused.
    EXPECT_EQ(active_devices(svc, a), winners);
  }
}

TEST(CheckThenWrite, MachinesFreeingTheSameSlotAtOnceLetOneInAndTellTheRestTheLimitStillHolds) {
  Services services(kThreads);
  const LiveService& svc = *services;
  constexpr int kNewMachines = 8;
  for (int round = 0; round < 4; ++round) {
    Account a = svc.linked_account();
    // Numbers 90 and 91 lie outside the racers' 0 to 7, so the two starting devices cannot share
    // an id with a new machine of the same round. They fill both slots before the race.
    const std::string first = hex_id(round * 100 + 90), second = hex_id(round * 100 + 91);
    ASSERT_EQ(register_device(svc, a, first, 90).status, 200);
    ASSERT_EQ(register_device(svc, a, second, 91).status, 200);
    // Every new machine frees the first slot, then takes a slot for itself.
    auto answers = race(kNewMachines, [&](int i) {
      Answer revoked = revoke_device(services.via(i), a, first);
      // All eight racers revoke the same device, so revoking one that is already revoked must also
      // answer 200. Any other answer is handed back in place of the registration, and
      // registered_machines then reports it unless it is the limit's 409.
      if (revoked.status != 200) return revoked;
      return register_device(services.via(i), a, hex_id(round * 100 + i), i);
    });
    std::set<std::string> winners = registered_machines(answers, round);
    EXPECT_EQ(winners.size(), 1u) << "round " << round << ": one slot was freed";
    // The second device is never revoked, so the devices left at the end are that one and the
    // single newcomer that took the freed slot.
    winners.insert(second);
    EXPECT_EQ(active_devices(svc, a), winners);
  }
}

// Note writes past the note count or the byte limit are refused whole, however many race.
TEST(CheckThenWrite, NoteWritesRacingPastALimitLandExactlyUpToIt) {
  struct Case {
    const char* name;
    json limits;
    size_t note_size;
    int fits;  // notes that fit under the limit
  };
  const Case cases[] = {
      {"note count", {{"max_notes", 5}}, 100, 5},
      {"total bytes", {{"max_total_bytes", 1000}}, 300, 3},
  };
  Services services(kThreads);
  const LiveService& svc = *services;
  int n = 0;
  for (const Case& c : cases) {
    services.hook("limits", c.limits);
    Account a = svc.linked_account();
    constexpr int kWriters = 16;
    // Fixes the first id of this case before `n` moves on, since the racing lambda reads it by
    // reference. The first case uses ids 0 to 15 and the second 16 to 31.
    const int base = n;
    n += kWriters;
    auto answers = race(kWriters, [&](int i) {
      return services.via(i).call("POST", "/rest/v1/notes", a.access_token, note_row(a, uuid(base + i), c.note_size).dump());
    });
    auto counted = statuses(answers);
    EXPECT_EQ(counted[201], c.fits) << c.name;
    EXPECT_EQ(counted[400], 16 - c.fits) << c.name;
    for (const auto& r : answers)
      if (r.status == 400) {
        // P0001 is PostgreSQL's code for an exception raised by database code, which tells a
        // refusal by the limit from other 400 answers, such as one for a malformed row.
        EXPECT_EQ(r.json().value("code", ""), "P0001") << c.name << ": " << r.body;
      }
    Answer stored = svc.call("GET", "/rest/v1/notes?select=id", a.access_token);
    EXPECT_EQ(stored.json().size(), static_cast<size_t>(c.fits)) << c.name;
    // The quota figures are kept apart from the notes themselves, so both are checked. A refused
    // write that had still been charged would show here, as would a stored one that had not: the
    // cases must end at 500 and 900 bytes.
    json q = quota_row(svc, a);
    EXPECT_EQ(q.value("note_count", -1), c.fits) << c.name;
    EXPECT_EQ(q.value("total_bytes", -1), static_cast<int64_t>(c.fits * c.note_size)) << c.name;
  }
}

TEST(CheckThenWrite, InsertsOfOneRowRacingMakeOneRowAndTheRestConflict) {
  LiveService svc(kThreads);
  Account a = svc.linked_account();
  constexpr int kWriters = 12;
  // All twelve insert the identical row, so whichever commits first makes the other eleven
  // duplicates. They must be answered 409 with 23505, PostgreSQL's code for a unique violation,
  // and not with a server error.
  auto plain = race(kWriters, [&](int) { return svc.call("POST", "/rest/v1/notes", a.access_token, note_row(a, uuid(1)).dump()); });
  auto counted = statuses(plain);
  EXPECT_EQ(counted[201], 1);
  EXPECT_EQ(counted[409], kWriters - 1);
  for (const auto& r : plain)
    if (r.status == 409) {
      EXPECT_EQ(r.json().value("code", ""), "23505") << r.body;
    }

  // Upserts of one new row all land, as one row holding one of them.
  auto merged = race(kWriters, [&](int i) {
    json row = note_row(a, uuid(2));
    row["nonce"] = "n" + std::to_string(i);
    // With on_conflict and merge-duplicates an insert that meets an existing row updates it, so a
    // late writer gets 201 where the plain inserts above got 409. Each writer sends its own nonce,
    // n0 to n11, to give the merge something to overwrite.
    return svc.call("POST", "/rest/v1/notes?on_conflict=user_pubkey,id", a.access_token, row.dump(),
                    {{"Prefer", "resolution=merge-duplicates"}});
  });
  EXPECT_EQ(statuses(merged)[201], kWriters);
  Answer stored = svc.call("GET", "/rest/v1/notes?select=id,nonce&id=eq." + uuid(2), a.access_token);
  ASSERT_EQ(stored.json().size(), 1u) << stored.body;
  // Which writer comes last is not determined, so only the common first letter of the nonces is
  // checked.
  EXPECT_EQ(stored.json()[0]["nonce"].get<std::string>().substr(0, 1), "n");
  // One note comes from the plain inserts and one from the upserts. A merge that counted as a new
  // note would push this above two.
  EXPECT_EQ(quota_row(svc, a).value("note_count", -1), 2);
}

TEST(CheckThenWrite, UploadsRacingForOneNameOrPastThePictureLimitLandExactlyAsAllowed) {
  LiveService svc(kThreads);
  Account a = svc.linked_account();
  constexpr int kUploads = 12;
  auto same = race(kUploads, [&](int) { return upload(svc, a, uuid(1), 100); });
  auto counted = statuses(same);
  EXPECT_EQ(counted[200], 1);
  EXPECT_EQ(counted[409], kUploads - 1);

  // 100 bytes stored; the limit leaves room for three more objects of 100.
  svc.hook("limits", {{"max_image_bytes", 400}});
  auto past = race(kUploads, [&](int i) { return upload(svc, a, uuid(100 + i), 100); });
  counted = statuses(past);
  EXPECT_EQ(counted[200], 3);
  EXPECT_EQ(counted[403], kUploads - 3);
  Answer listed = svc.call("POST", "/storage/v1/object/list/encrypted-images", a.access_token,
                           json{{"prefix", a.pubkey}, {"limit", 100}}.dump());
  // One object from the first race and three from the second. The listing limit of 100 is far
  // above that, so an extra object would not be cut off.
  EXPECT_EQ(listed.json().size(), 4u) << listed.body;
}

TEST(CheckThenWrite, ChargesRacingPastThePictureLimitLandExactlyUpToIt) {
  Services services(kThreads);
  const LiveService& svc = *services;
  services.hook("limits", {{"max_image_bytes", 10}});
  Account a = svc.linked_account();
  constexpr int kCharges = 24;
  auto answers = race(kCharges, [&](int i) {
    // Each call adds one byte to a running figure, so a lost update would let more than ten
    // through. Ten charges reach the limit of 10 exactly, and the other fourteen must be refused
    // without moving the figure.
    return services.via(i).call("POST", "/rest/v1/rpc/adjust_blob_bytes", a.access_token, json{{"delta", 1}}.dump());
  });
  auto counted = statuses(answers);
  EXPECT_EQ(counted[200], 10);
  EXPECT_EQ(counted[400], kCharges - 10);
  EXPECT_EQ(quota_row(svc, a).value("image_bytes", -1), 10);
}

TEST(CheckThenWrite, VersionsRacingIntoOneNoteKeepItsNewestFifty) {
  LiveService svc(kThreads);
  Account a = svc.linked_account();
  ASSERT_EQ(svc.call("POST", "/rest/v1/notes", a.access_token, note_row(a, uuid(1)).dump()).status, 201);
  constexpr int kWriters = 16;
  constexpr int kEach = 8;
  std::mutex mutex;
  // Ordered by the text of the stamp, so taking the newest entries relies on the stamps sorting as
  // strings in the order of time.
  std::map<std::string, std::string> created;  // created_at -> version id, of every acknowledged version
  race(kWriters, [&](int) {
    Answer last;
    for (int k = 0; k < kEach; ++k) {
      json row = {{"note_id", uuid(1)}, {"user_pubkey", a.pubkey}, {"ciphertext", "v"}, {"nonce", "n"}};
      last = svc.call("POST", "/rest/v1/note_versions?select=id,created_at", a.access_token, row.dump(),
                      {{"Prefer", "return=representation"}});
      EXPECT_EQ(last.status, 201) << last.body;
      // A writer that fails stops here, and the size check after the race then ends the test
      // before the stored versions are compared.
      if (last.status != 201) break;
      // Taken after the call has been answered, so it guards the shared map without making the
      // writers take turns at the service.
      std::lock_guard lock(mutex);
      EXPECT_TRUE(created.emplace(last.json()[0]["created_at"], last.json()[0]["id"]).second) << "a stamp given twice";
    }
    return last;
  });
  ASSERT_EQ(created.size(), static_cast<size_t>(kWriters * kEach));
  std::set<std::string> newest;
  // Walks back from the latest stamp until it has 50 ids. The check above guarantees 16 * 8 = 128
  // entries, so the iterator cannot run past the start of the map.
  for (auto it = created.rbegin(); newest.size() < 50; ++it) newest.insert(it->second);
  Answer kept = svc.call("GET", "/rest/v1/note_versions?select=id&note_id=eq." + uuid(1), a.access_token);
  std::set<std::string> stored;
  for (const auto& row : kept.json()) stored.insert(row["id"].get<std::string>());
  EXPECT_EQ(stored, newest);
}

TEST(CheckThenWrite, ManyWindowsRefreshingOneTokenAtOnceAllCarryOnWithOneSuccessor) {
  LiveService svc(kThreads);
  Account a = svc.linked_account();
  constexpr int kWindows = 12;
  auto answers = race(kWindows, [&](int) {
    return svc.call("POST", "/auth/v1/token?grant_type=refresh_token", "", json{{"refresh_token", a.refresh_token}}.dump());
  });
  std::set<std::string> successors;
  for (const auto& r : answers) {
    ASSERT_EQ(r.status, 200) << r.body;
    successors.insert(r.json()["refresh_token"].get<std::string>());
  }
  // This must stop the test, since the next race uses the first element. One successor for twelve
  // answers means that repeating the same refresh token hands back the same new token and does not
  // branch the session.
  ASSERT_EQ(successors.size(), 1u);
  // The successor rotates once more, however many raced to it.
  auto onward = race(kWindows, [&](int) {
    return svc.call("POST", "/auth/v1/token?grant_type=refresh_token", "", json{{"refresh_token", *successors.begin()}}.dump());
  });
  std::set<std::string> next;
  for (const auto& r : onward) {
    ASSERT_EQ(r.status, 200) << r.body;
    next.insert(r.json()["refresh_token"].get<std::string>());
  }
  EXPECT_EQ(next.size(), 1u);
  // Without this, a service that returned the token it was given would also pass the check for a
  // single result.
  EXPECT_FALSE(next.count(*successors.begin()));
}

TEST(CheckThenWrite, SignUpsRacingForOneAllowanceGetExactlyIt) {
  // This test needs a tight allowance, so it does not use kThreads. Five of the twenty sign-ups
  // may pass, and the long window keeps the allowance from refilling during the race.
  LiveService svc({"--threads", "8", "--rate-limit", "sign-up=5/3600"});
  constexpr int kSignUps = 20;
  auto answers = race(kSignUps, [&](int) { return svc.call("POST", "/auth/v1/signup", "", "{}"); });
  auto counted = statuses(answers);
  EXPECT_EQ(counted[200], 5);
  EXPECT_EQ(counted[429], kSignUps - 5);
  // Counts the users really created, so a call answered 429 must not have left an account behind.
  EXPECT_EQ(svc.hook("users")["users"].size(), 5u);
}


// A bot-challenge token opens one call: of many racing with it, through any process on the
// database, one is let past the check, whichever call it is; and an unused one lapses.
TEST(CheckThenWrite, OneCallOfManyRacingWithABotChallengeTokenSpendsIt) {
  Services services(kThreads);
  const LiveService& svc = *services;
  const std::string password = hex_encode(random_bytes(32));
  // Both accounts are made before the hook below turns the challenge on, so their set-up does not
  // depend on a token. `owner` serves the password sign-in case and `anonymous` the link case,
  // which needs a login.
  Account owner = svc.linked_account(password);
  Account anonymous = svc.sign_up();
  services.hook("limits", {{"captcha", true}});
  auto challenge_token = [&] {
    Answer r = svc.call("POST", "/captcha/v1/token", "", "{}");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json().value("token", "");
  };
  // Reads the reason from either shape of answer: `error_code` if the body has it, otherwise
  // `error`. A body that is not an object, or has neither, gives an empty string and so does not
  // count as a refusal by the challenge.
  auto refusal = [](const Answer& a) {
    json body = a.json();
    return body.is_object() ? body.value("error_code", body.value("error", "")) : "";
  };
  struct Case {
    const char* name;
    std::function<Answer(const LiveService&, const std::string&)> call;
  };
  const Case cases[] = {
      {"sign-up",
       [](const LiveService& s, const std::string& token) {
         return s.call("POST", "/auth/v1/signup", "", json{{"gotrue_meta_security", {{"captcha_token", token}}}}.dump());
       }},
      {"password sign-in",
       [&](const LiveService& s, const std::string& token) {
         json body = {{"email", owner.pubkey + "@accounts.marrowleaf.invalid"},
                      {"password", password},
                      {"gotrue_meta_security", {{"captcha_token", token}}}};
         return s.call("POST", "/auth/v1/token?grant_type=password", "", body.dump());
       }},
      {"link-pubkey",
       [&](const LiveService& s, const std::string& token) {
         // Past the check, the signature of no key is refused; the check comes first.
         json body = {{"pubkey", std::string(64, 'a')}, {"signature", std::string(128, '0')}, {"captchaToken", token}};
         return s.call("POST", "/functions/v1/link-pubkey", anonymous.access_token, body.dump());
       }},
  };
  constexpr int kRacers = 12;
  for (const Case& c : cases) {
    const std::string token = challenge_token();
    auto answers = race(kRacers, [&](int i) { return c.call(services.via(i), token); });
    // Counts refusals by the challenge and not successes, because the link-pubkey case fails even
    // for the call that gets past the check. With 12 racers, 11 must be told captcha_failed
    // whatever happens to the twelfth.
    int refused = 0;
    for (const auto& a : answers) {
      ASSERT_TRUE(a.answered) << c.name;
      if (refusal(a) == "captcha_failed") ++refused;
    }
    EXPECT_EQ(refused, kRacers - 1) << c.name;
    // Spent: the winner's own kind of call is refused with it too.
    EXPECT_EQ(refusal(c.call(svc, token)), "captcha_failed") << c.name;
  }
  // Any call carrying a fresh token passes the check; one kept past its minute does not.
  Answer passed = cases[0].call(svc, challenge_token());
  EXPECT_EQ(passed.status, 200) << passed.body;
  const std::string kept = challenge_token();
  // The token is fetched first and then the clock moves on 61 seconds, one more than its minute.
  // The hook goes to both processes, so their clocks stay together.
  services.hook("clock", {{"advance_ms", 61000}});
  EXPECT_EQ(refusal(cases[0].call(svc, kept)), "captcha_failed");
}
// A device revoked while its session writes: every write either committed before the revocation
// (its stamp is earlier) or is refused; none checked before it and committed after.
TEST(CheckThenWrite, NoWriteOfARevokedDeviceCommitsAfterItsRevocation) {
  LiveService svc(kThreads);
  constexpr int kNoteWriters = 6;
  constexpr int kUploaders = 2;
  // Revoking only after 40 acknowledged writes makes sure the writers are in full flow, so that
  // some calls are likely to be under way when the revocation commits.
  constexpr int kAckedBeforeRevoke = 40;
  for (int round = 0; round < 3; ++round) {
    Account a = svc.linked_account();
    const std::string device = hex_id(round + 1);
    ASSERT_EQ(register_device(svc, a, device, 1).status, 200);
    std::mutex mutex;
    std::condition_variable progress;
    std::vector<std::string> stamps;  // changed_at of every acknowledged note
    int acked = 0;
    std::atomic<int> refused{0};
    // Called by the writers after each accepted call. Uploads pass no stamp, but they still count
    // towards the progress the main thread waits for; their times are read from the object listing
    // at the end.
    const auto acknowledged = [&](std::optional<std::string> stamp) {
      std::lock_guard lock(mutex);
      if (stamp) stamps.push_back(*stamp);
      ++acked;
      progress.notify_all();
    };
    std::vector<std::thread> writers;
    for (int w = 0; w < kNoteWriters + kUploaders; ++w) {
      writers.emplace_back([&, w] {
        // The loop is bounded so that a writer that is never refused still ends. It would then be
        // missing from `refused`, and the count after the join would fail.
        for (int k = 0; k < 5000; ++k) {
          // The three parts cannot overlap: `k` stays below 10000 and `w` below 100. Round 2,
          // writer 3, write 17 gives 2030017. A repeated id would be answered as a conflict and
          // not as a refusal of the session.
          const std::string id = uuid(round * 1000000 + w * 10000 + k);
          Answer r = w < kNoteWriters
                         ? svc.call("POST", "/rest/v1/notes?select=changed_at", a.access_token, note_row(a, id).dump(),
                                    {{"Prefer", "return=representation"}})
                         : upload(svc, a, id, 10);
          if (r.status == 403) {
            ++refused;
            return;
          }
          // Inside a thread's lambda a failed ASSERT only returns from that lambda, so it ends
          // this writer and not the test.
          ASSERT_TRUE(r.status == 201 || r.status == 200) << r.status << " " << r.body;
          acknowledged(w < kNoteWriters ? std::optional(r.json()[0]["changed_at"].get<std::string>()) : std::nullopt);
        }
      });
    }
    {
      // The block releases the lock before the revocation is sent. Holding it longer would stall
      // the writers in `acknowledged` and leave few calls in flight to race with.
      std::unique_lock lock(mutex);
      progress.wait(lock, [&] { return acked >= kAckedBeforeRevoke; });
    }
    Answer revoked = revoke_device(svc, a, device);
    // The writers are joined before any ASSERT below can leave the round, because destroying a
    // thread that is still joinable terminates the program. It also means `stamps` can be read
    // without the lock.
    for (auto& t : writers) t.join();
    ASSERT_EQ(revoked.status, 200) << revoked.body;
    EXPECT_EQ(refused.load(), kNoteWriters + kUploaders) << "every writer is refused once the device is revoked";

    Answer row = svc.call("GET", "/rest/v1/devices?select=revoked_at&device_id=eq." + device, a.access_token);
    auto revoked_at = parse_timestamp(row.json()[0]["revoked_at"].get<std::string>());
    ASSERT_TRUE(revoked_at) << row.body;
    for (const auto& stamp : stamps) EXPECT_LT(*parse_timestamp(stamp), *revoked_at) << "note stamped " << stamp;
    // Two uploaders with at most 5000 writes each make no more than 10000 objects, so the listing
    // limit covers them all.
    Answer listed = svc.call("POST", "/storage/v1/object/list/encrypted-images", a.access_token,
                             json{{"prefix", a.pubkey}, {"limit", 10000}}.dump());
    for (const auto& object : listed.json())
      EXPECT_LT(*parse_timestamp(object["created_at"].get<std::string>()), *revoked_at) << "object " << object["name"];
  }
}

TEST(CheckThenWrite, ASessionOfARevokedDeviceCallsNoFunctionButRegisterDevice) {
  LiveService svc(kThreads);
  Account a = svc.linked_account();
  const std::string device = hex_id(1);
  // The session is bound to the device it registered last.
  ASSERT_EQ(register_device(svc, a, hex_id(2), 2).status, 200);
  ASSERT_EQ(register_device(svc, a, device, 1).status, 200);
  // The session revokes the very device it is bound to, while hex_id(2) stays live. That leaves a
  // device the session could still try to revoke, which the last case does.
  ASSERT_EQ(revoke_device(svc, a, device).status, 200);
  const Account other_key = with_new_key(a);
  struct Case {
    std::string name;
    std::function<Answer()> call;
  };
  const std::vector<Case> cases = {
      {"link-pubkey", [&] { return link_pubkey(svc, a, other_key); }},
      {"store-custodial-phrase",
       [&] {
         json body = {{"phrase", "abandon ability able about above absent absorb abstract absurd abuse access accident"},
                      {"signature", sign_hex(a, "store-custodial-phrase:" + a.user_id)}};
         return svc.call("POST", "/functions/v1/store-custodial-phrase", a.access_token, body.dump());
       }},
      {"get-custodial-phrase", [&] { return svc.call("POST", "/functions/v1/get-custodial-phrase", a.access_token, "{}"); }},
      {"revoke-device", [&] { return revoke_device(svc, a, hex_id(2)); }},
  };
  for (const auto& c : cases) {
    Answer r = c.call();
    EXPECT_EQ(r.status, 403) << c.name << ": " << r.body;
    EXPECT_EQ(r.json().value("error", ""), "device_revoked") << c.name << ": " << r.body;
  }
  EXPECT_EQ(linked_key_of(svc, a), a.pubkey) << "the revoked session moved the login to another key";
  EXPECT_EQ(active_devices(svc, a), std::set<std::string>{hex_id(2)}) << "the revoked session revoked another device";

  // Registering again binds the session to a live device, and its calls go through once more.
  ASSERT_EQ(register_device(svc, a, device, 1).status, 200);
  Answer got = svc.call("POST", "/functions/v1/get-custodial-phrase", a.access_token, "{}");
  EXPECT_EQ(got.status, 200) << got.body;
}

// Every route that changes something, for the session of a revoked device and for the token a
// refresh of that session mints: none goes through, whichever device id the call names.
TEST(CheckThenWrite, ARevokedSessionChangesNothingThroughAnyRouteNorThroughItsRefreshedToken) {
  LiveService svc(kThreads);
  Account a = svc.linked_account();
  const std::string live = hex_id(2);
  const std::string device = hex_id(1);
  ASSERT_EQ(register_device(svc, a, live, 2).status, 200);
  ASSERT_EQ(register_device(svc, a, device, 1).status, 200);
  const std::string kept_note = uuid(1);
  const std::string kept_object = uuid(2);
  ASSERT_EQ(svc.call("POST", "/rest/v1/notes", a.access_token, note_row(a, kept_note).dump()).status, 201);
  ASSERT_EQ(upload(svc, a, kept_object, 10).status, 200);
  ASSERT_EQ(svc.call("POST", "/rest/v1/rpc/adjust_blob_bytes", a.access_token, json{{"delta", 10}}.dump()).status, 200);
  // Taken after the note, the object and the 10 byte charge are in place. The end of the test
  // compares the whole row, so even a small charge or credit by the revoked session would show.
  const json quota_before = quota_row(svc, a);
  const auto live_seen = [&] {
    Answer r = svc.call("GET", "/rest/v1/devices?select=last_seen_at&device_id=eq." + live, a.access_token);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json()[0]["last_seen_at"].get<std::string>();
  };
  // Read before the revocation, because the heartbeats below name the live device and must not
  // move its time.
  const std::string live_seen_before = live_seen();
  ASSERT_EQ(revoke_device(svc, a, device).status, 200);

  Answer refreshed = svc.call("POST", "/auth/v1/token?grant_type=refresh_token", "",
                              json{{"refresh_token", a.refresh_token}}.dump());
  ASSERT_EQ(refreshed.status, 200) << refreshed.body;
  // The same login and keys with only the access token replaced, which lets each case below run
  // unchanged with either token.
  Account renewed = a;
  renewed.access_token = refreshed.json()["access_token"];

  struct Case {
    std::string name;
    std::function<Answer(const Account&)> call;
  };
  const std::vector<Case> cases = {
      {"insert a note", [&](const Account& s) { return svc.call("POST", "/rest/v1/notes", s.access_token, note_row(s, uuid(3)).dump()); }},
      {"change a note",
       [&](const Account& s) {
         return svc.call("PATCH", "/rest/v1/notes?id=eq." + kept_note, s.access_token, json{{"ciphertext", "changed"}}.dump());
       }},
      {"delete a note", [&](const Account& s) { return svc.call("DELETE", "/rest/v1/notes?id=eq." + kept_note, s.access_token); }},
      {"upload", [&](const Account& s) { return upload(svc, s, uuid(4), 10); }},
      {"remove an object",
       [&](const Account& s) {
         return svc.call("DELETE", "/storage/v1/object/encrypted-images", s.access_token,
                         json{{"prefixes", {a.pubkey + "/" + kept_object}}}.dump());
       }},
      {"charge blob bytes",
       [&](const Account& s) { return svc.call("POST", "/rest/v1/rpc/adjust_blob_bytes", s.access_token, json{{"delta", 1 << 20}}.dump()); }},
      {"credit blob bytes",
       [&](const Account& s) { return svc.call("POST", "/rest/v1/rpc/adjust_blob_bytes", s.access_token, json{{"delta", -10}}.dump()); }},
  };
  // The same cases can run twice on the same rows because none may succeed: the note to delete
  // must still be there for the second token.
  for (const Account* s : {&a, &renewed}) {
    const std::string token = s == &a ? "the revoked session's token" : "its refreshed token";
    for (const auto& c : cases) {
      Answer r = c.call(*s);
      EXPECT_EQ(r.status, 403) << c.name << " with " << token << ": " << r.body;
    }
    Answer fn = revoke_device(svc, *s, live);
    EXPECT_EQ(fn.json().value("error", ""), "device_revoked") << token << ": " << fn.body;
    // A heartbeat tells of the device it names, and keeps none alive for a revoked session.
    for (const auto& [named, alive] : {std::pair{device, false}, std::pair{live, true}}) {
      Answer beat = svc.call("POST", "/rest/v1/rpc/device_heartbeat", s->access_token, json{{"p_device_id", named}}.dump());
      EXPECT_EQ(beat.status, 200) << beat.body;
      EXPECT_EQ(beat.json(), json(alive)) << token << " naming " << named << ": " << beat.body;
    }
  }

  // Reading is still allowed to the revoked session, so its own token is used to check that the
  // note, the object and the figures are as they were.
  Answer note = svc.call("GET", "/rest/v1/notes?select=ciphertext&id=eq." + kept_note, a.access_token);
  ASSERT_EQ(note.status, 200) << note.body;
  ASSERT_EQ(note.json().size(), 1u) << note.body;
  EXPECT_EQ(note.json()[0]["ciphertext"], note_row(a, kept_note)["ciphertext"]);
  Answer object = svc.call("GET", "/storage/v1/object/encrypted-images/" + a.pubkey + "/" + kept_object, a.access_token);
  EXPECT_EQ(object.status, 200) << object.body;
  EXPECT_EQ(quota_row(svc, a), quota_before);
  EXPECT_EQ(live_seen(), live_seen_before) << "the revoked session kept another device alive";
  EXPECT_EQ(active_devices(svc, a), std::set<std::string>{live});
}

TEST(CheckThenWrite, TokensCarryingTheKeyALoginMovedAwayFromActForItNoLonger) {
  LiveService svc(kThreads);
  Account a = svc.linked_account();
  const Account moved = with_new_key(a);
  Answer linked = link_pubkey(svc, a, moved);
  ASSERT_EQ(linked.status, 200) << linked.body;

  // `a` still holds the access token minted with the old key's claim.
  Answer note = svc.call("POST", "/rest/v1/notes", a.access_token, note_row(a, uuid(2)).dump());
  EXPECT_EQ(note.status, 401) << note.body;
  Answer object = upload(svc, a, "old-key-picture", 10);
  EXPECT_EQ(object.status, 401) << object.body;
  Answer heartbeat = svc.call("POST", "/rest/v1/rpc/device_heartbeat", a.access_token, json{{"p_device_id", hex_id(1)}}.dump());
  EXPECT_EQ(heartbeat.status, 401) << heartbeat.body;

  // Refreshed, the login acts for its new key only, and nothing landed under the old one.
  Answer refreshed = svc.call("POST", "/auth/v1/token?grant_type=refresh_token", "",
                              json{{"refresh_token", a.refresh_token}}.dump());
  ASSERT_EQ(refreshed.status, 200) << refreshed.body;
  Account fresh = moved;
  // `moved` still carries the token minted for the old key, so the refreshed one has to be put in
  // its place before writing under the new key.
  fresh.access_token = refreshed.json()["access_token"];
  Answer written = svc.call("POST", "/rest/v1/notes", fresh.access_token, note_row(fresh, uuid(3)).dump());
  EXPECT_EQ(written.status, 201) << written.body;
  EXPECT_EQ(quota_row(svc, fresh).value("note_count", -1), 1) << "only the refreshed token's note counts";
}

// A table write reads its session with its own first statements. Whatever else is wrong with it,
// a write whose token no longer acts is told so first, and changes nothing; with a live session
// the same writes are refused for what is wrong with them.
TEST(CheckThenWrite, AWriteWhoseSessionEndedIsToldSoWhateverItCarriesAndChangesNothing) {
  LiveService svc(kThreads);
  Account a = svc.linked_account("a passphrase of the key");
  const std::string kept_note = uuid(1);
  ASSERT_EQ(svc.call("POST", "/rest/v1/notes", a.access_token, note_row(a, kept_note).dump()).status, 201);
  // Another session of the account, signed in with the key's password: to see what was stored.
  Answer signed_in = svc.call("POST", "/auth/v1/token?grant_type=password", "",
                              json{{"email", a.pubkey + "@accounts.marrowleaf.invalid"}, {"password", "a passphrase of the key"}}.dump());
  ASSERT_EQ(signed_in.status, 200) << signed_in.body;
  Account reader = a;
  // A separate sign-in gives a session of its own, which the local logout below does not end. It
  // can therefore make the live checks and read the table after `a` has been signed out.
  reader.access_token = signed_in.json()["access_token"];
  // A login whose key moved away after its token was minted.
  Account left = svc.linked_account();
  ASSERT_EQ(link_pubkey(svc, left, with_new_key(left)).status, 200);

  struct Case {
    std::string name, method, target, body;
    int live_status;  // with a live session; 0 for a write that would land
  };
  const std::string change = "/rest/v1/notes?id=eq." + kept_note;
  // A filter nested deeper than the database builds an expression: refused as the caller's.
  std::string deep = "id.is.null";
  // Each pass wraps the filter in one more or(...), nesting it 1100 deep. The outermost "or(" is
  // then cut off by substr(3) because the query supplies it as "or=(": after one pass,
  // or(id.is.null,id.is.null) becomes ?or=(id.is.null,id.is.null).
  for (int i = 0; i < 1100; ++i) deep = "or(id.is.null," + deep + ")";
  const std::string too_deep = "/rest/v1/notes?or=(" + deep.substr(3);
  std::string wide = "id.is.null";
  for (int i = 0; i < 1100; ++i) wide += ",id.is.null";
  const std::string too_wide = "/rest/v1/notes?or=(" + wide + ")";
  const std::vector<Case> cases = {
      {"an insert", "POST", "/rest/v1/notes", note_row(a, uuid(2)).dump(), 0},
      {"a change", "PATCH", change, json{{"ciphertext", "changed"}}.dump(), 0},
      {"a removal", "DELETE", change, "", 0},
      {"a body that is not JSON", "PATCH", change, "{\"ciphertext\": ", 400},
      {"a change that is not an object", "PATCH", change, "[]", 400},
      {"a change of the key column", "PATCH", change, json{{"id", uuid(3)}}.dump(), 400},
      {"a filter on no column", "PATCH", "/rest/v1/notes?nothing=eq.1", json{{"ciphertext", "x"}}.dump(), 400},
      {"a time that is none", "PATCH", change, json{{"deleted_at", "yesterday"}}.dump(), 400},
      {"an insert of a stored id", "POST", "/rest/v1/notes", note_row(a, kept_note).dump(), 409},
      {"a conflict on no key", "POST", "/rest/v1/notes?on_conflict=nonce", note_row(a, uuid(5)).dump(), 400},
      {"a table written by the service alone", "POST", "/rest/v1/pubkey_quotas", json{{"note_count", 0}}.dump(), 403},
      {"no such table", "POST", "/rest/v1/nothing", "{}", 404},
      {"a change filtered deeper than the database nests", "PATCH", too_deep, json{{"ciphertext", "x"}}.dump(), 400},
      {"a change filtered by more terms than the database joins", "PATCH", too_wide, json{{"ciphertext", "x"}}.dump(), 400},
  };
  for (const auto& c : cases) {
    // The first three cases are valid writes and would change the stored note or add one, so they
    // are kept from the live session. The others must fail there with their own status, which
    // shows that they are wrong in themselves.
    if (!c.live_status) continue;
    Answer r = svc.call(c.method, c.target, reader.access_token, c.body);
    EXPECT_EQ(r.status, c.live_status) << c.name << " with a live session: " << r.body;
  }

  ASSERT_EQ(svc.call("POST", "/auth/v1/logout?scope=local", a.access_token, "{}").status, 204);
  // The two tokens ended in different ways and are told apart by code: PGRST301 for the session
  // that logged out and PGRST303 for the login whose key moved. Both get 401 in place of the 400,
  // 403, 404 or 409 seen above.
  for (const auto& [token, code] : {std::pair{a.access_token, "PGRST301"}, std::pair{left.access_token, "PGRST303"}}) {
    for (const auto& c : cases) {
      Answer r = svc.call(c.method, c.target, token, c.body);
      EXPECT_EQ(r.status, 401) << c.name << ": " << r.body;
      EXPECT_EQ(r.json().value("code", ""), code) << c.name << ": " << r.body;
    }
  }
  Answer notes = svc.call("GET", "/rest/v1/notes?select=id,ciphertext", reader.access_token);
  ASSERT_EQ(notes.status, 200) << notes.body;
  // Compares the full list, so it shows both that the kept note has its first ciphertext and that
  // none of the refused inserts left a row.
  EXPECT_EQ(notes.json(), json::array({{{"id", kept_note}, {"ciphertext", note_row(a, kept_note)["ciphertext"]}}}));
}

// Refreshes of a session in flight while its login moves to another key: whatever key a refresh's
// token carries, no token acts for the key the login left once the move is answered.
TEST(CheckThenWrite, RefreshesRacingAKeyMoveMintNoTokenThatActsForTheOldKey) {
  LiveService svc(kThreads);
  constexpr int kRacers = 8;
  for (int round = 0; round < 3; ++round) {
    Account a = svc.linked_account();
    const Account moved = with_new_key(a);
    auto answers = race(kRacers, [&](int i) {
      // Racer 0 moves the key while the other seven refresh with the same token, so a refresh may
      // read the login before or after the move. Either order is accepted; the checks below depend
      // on which key each token carries.
      return i == 0 ? link_pubkey(svc, a, moved)
                    : svc.call("POST", "/auth/v1/token?grant_type=refresh_token", "", json{{"refresh_token", a.refresh_token}}.dump());
    });
    ASSERT_EQ(answers[0].status, 200) << answers[0].body;
    int minted = 0;
    for (int i = 1; i < kRacers; ++i) {
      const Answer& r = answers[static_cast<size_t>(i)];
      // A refresh beside the move may be refused. The count after the loop makes sure that at
      // least one went through, since otherwise the round would have checked nothing.
      if (r.status != 200) continue;
      ++minted;
      Account holder = moved;
      holder.access_token = r.json()["access_token"];
      const std::string carried = r.json()["user"]["app_metadata"].value("pubkey", "");
      // The race is over here, so the move has been answered. The two writes use separate ids, for
      // example 103 and 153 for round 1, racer 3, so the second cannot fail as a duplicate of the
      // first.
      Answer old_key = svc.call("POST", "/rest/v1/notes", holder.access_token, note_row(a, uuid(round * 100 + i)).dump());
      EXPECT_NE(old_key.status, 201) << "a token minted beside the move wrote for the old key (it carried "
                                     << (carried == a.pubkey ? "the old" : "the new") << " key)";
      Answer new_key = svc.call("POST", "/rest/v1/notes", holder.access_token, note_row(moved, uuid(round * 100 + 50 + i)).dump());
      // A token that carries the new key must work for it. One that carries the old key is refused
      // with 401 even for a row of the new key, so it acts for neither.
      EXPECT_EQ(new_key.status, carried == moved.pubkey ? 201 : 401) << new_key.body;
    }
    EXPECT_GT(minted, 0) << "no refresh went through beside the move";
  }
}

}  // namespace mlsync::live
