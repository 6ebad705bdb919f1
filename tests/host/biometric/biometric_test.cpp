#include "biometric.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fcntl.h>
#include <future>
#include <fstream>
#include <iterator>
#include <mutex>

#include "private_bus.hpp"

namespace marrowleaf::biometric {
namespace {

using testing::PrivateBus;

// The dialog's stand-in: records what it was asked to show, and cancels when told to.
class ScriptedUi final : public PromptUi {
 public:
  void show(const std::string& reason, std::function<void()> cancel) override {
    reasons.push_back(reason);
    if (cancel_on_show) cancel();
  }
  void retry() override { ++retries; }
  void close() override { ++closes; }
  bool cancel_on_show = false;
  std::vector<std::string> reasons;
  int retries = 0;
  int closes = 0;
};

std::string rejection(const fw::Answer& a) {
  if (const auto* r = std::get_if<fw::Rejection>(&a)) return r->message;
  return "<answered " + std::get<fw::Json>(a).dump() + ">";
}

fw::Json value(const fw::Answer& a) {
  if (const auto* j = std::get_if<fw::Json>(&a)) return *j;
  return "<rejected: " + std::get<fw::Rejection>(a).message + ">";
}

std::filesystem::path temp_folder() {
  std::string t = (std::filesystem::temp_directory_path() / "ml-bio-XXXXXX").string();
  return ::mkdtemp(t.data());
}

std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path());
  return out;
}

class Biometric : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_folder();
    bus_ = std::make_unique<PrivateBus>(dir_);
    bus_->start({ML_FAKE_FPRINTD}, "net.reactivated.Fprint");
    env_.folder = dir_ / "data" / "keystore";
    env_.keys = &keys_;
    env_.presence.ui = &ui_;
  }
  void TearDown() override {
    bus_.reset();
    std::filesystem::remove_all(dir_);
  }

  // A key made with one matching finger.
  fw::Json made() {
    bus_->set_results({"verify-match"});
    return value(key_create(env_, "Enable biometric unlock"));
  }

  std::filesystem::path dir_;
  std::unique_ptr<PrivateBus> bus_;
  MemoryKeySource keys_;
  ScriptedUi ui_;
  Env env_;
};

TEST_F(Biometric, CreateThenOpenGivesTheSameSecretWithOneVerificationEach) {
  const auto key = made();
  ASSERT_TRUE(key.is_object()) << key.dump();
  EXPECT_EQ(bus_->counts().second, 1u);
  const auto secret = key["secret"].get<std::string>();
  EXPECT_EQ(secret.size(), 64u);
  EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(parse_handle(key["handle"].get<std::string>()));

  bus_->set_results({"verify-match"});
  EXPECT_EQ(value(key_open(env_, key["handle"], "Unlock")), secret);
  EXPECT_EQ(bus_->counts(), std::make_pair(2u, 2u));
  EXPECT_EQ(ui_.reasons, (std::vector<std::string>{"Enable biometric unlock", "Unlock"}));
  EXPECT_EQ(ui_.closes, 2);

  // Two keys never share a secret or a file.
  const auto other = made();
  EXPECT_NE(other["secret"], key["secret"]);
  EXPECT_EQ(files_in(env_.folder).size(), 2u);
}

TEST_F(Biometric, AvailableNeedsAStoreADeviceAndAFingerAndNeverPrompts) {
  EXPECT_TRUE(available(env_));
  bus_->set_enrolled({});
  EXPECT_FALSE(available(env_));
  bus_->set_enrolled({"left-thumb"});
  bus_->set_device(false);
  EXPECT_FALSE(available(env_));
  bus_->set_device(true);
  keys_.reachable_ = false;
  EXPECT_FALSE(available(env_));
  EXPECT_EQ(bus_->counts(), std::make_pair(0u, 0u));
  EXPECT_TRUE(ui_.reasons.empty());
}

struct HandleCase {
  const char* name;
  std::string handle;
};

void PrintTo(const HandleCase& c, std::ostream* os) { *os << c.name; }

class BadHandles : public Biometric, public ::testing::WithParamInterface<HandleCase> {};

TEST_P(BadHandles, FailWithoutAPrompt) {
  const auto key = made();
  const auto before = bus_->counts();
  std::string handle = GetParam().handle;
  if (handle == "UPPER") {
    handle = key["handle"].get<std::string>();
    for (auto& c : handle) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    handle.replace(0, 4, "se1.");
  } else if (handle == "NO-TAIL") {
    handle = key["handle"].get<std::string>();
    handle = handle.substr(0, handle.rfind('.'));
  }
  bus_->set_results({"verify-match"});
  EXPECT_EQ(rejection(key_open(env_, handle, "Unlock")), "failed");
  EXPECT_EQ(bus_->counts(), before) << "a Claim or VerifyStart for a bad handle";
  EXPECT_EQ(value(key_delete(env_, handle)), nullptr);
  EXPECT_EQ(files_in(env_.folder).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, BadHandles, ::testing::Values(
    HandleCase{"Empty", ""}, HandleCase{"PrefixOnly", "se1."}, HandleCase{"NoSecondPart", "se1.ab"},
    HandleCase{"EmptySecondPart", "se1.ab."}, HandleCase{"OddLength", "se1.abc.00"},
    HandleCase{"OtherVersion", "se2.ab.cd"}, HandleCase{"UpperCaseHex", "UPPER"},
    HandleCase{"IdWithoutTail", "NO-TAIL"}, HandleCase{"NotHex", "se1.zz.cd"}),
    [](const auto& info) { return std::string(info.param.name); });

// The prompt's outcomes as the fake gives them, through LocalAuthentication's codes to the tags.
struct PromptCase {
  const char* name;
  std::vector<std::string> results;
  const char* tag;  // "" for a match
  unsigned verify_starts;
  int retries;  // how often the dialog said "Not recognised. Try again."
};

void PrintTo(const PromptCase& c, std::ostream* os) { *os << c.name; }

class PromptOutcomes : public Biometric, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(PromptOutcomes, MapOntoTheTags) {
  const auto key = made();
  const auto before = bus_->counts().second;
  env_.presence.limit = std::chrono::milliseconds(300);
  bus_->set_results(GetParam().results);
  const auto answer = key_open(env_, key["handle"], "Unlock");
  if (*GetParam().tag) EXPECT_EQ(rejection(answer), GetParam().tag);
  else EXPECT_EQ(value(answer), key["secret"]);
  EXPECT_EQ(bus_->counts().second - before, GetParam().verify_starts);
  EXPECT_EQ(ui_.retries, GetParam().retries);
  // The reader is released whatever the outcome: the next open claims it again.
  bus_->set_results({"verify-match"});
  EXPECT_EQ(value(key_open(env_, key["handle"], "Unlock")), key["secret"]);
}

INSTANTIATE_TEST_SUITE_P(Table, PromptOutcomes, ::testing::Values(
    PromptCase{"Match", {"verify-match"}, "", 1, 0},
    PromptCase{"RetryScanThenMatch", {"verify-retry-scan", "verify-match"}, "", 1, 1},
    PromptCase{"TwoRetryScansThenMatch", {"verify-retry-scan", "verify-retry-scan", "verify-match"}, "", 1, 2},
    PromptCase{"RetryScanThenDisconnected", {"verify-retry-scan", "verify-disconnected"}, "failed", 1, 1},
    PromptCase{"TwoMissesThenMatch", {"verify-no-match", "verify-no-match", "verify-match"}, "", 3, 2},
    PromptCase{"ThirdMissIsAuthenticationFailed", {"verify-no-match", "verify-no-match", "verify-no-match"}, "cancelled", 3, 2},
    PromptCase{"Disconnected", {"verify-disconnected"}, "failed", 1, 0},
    PromptCase{"UnknownError", {"verify-unknown-error"}, "failed", 1, 0},
    PromptCase{"Internal", {"internal"}, "failed", 1, 0},
    PromptCase{"HangIsSystemCancel", {"hang"}, "cancelled", 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// fprintd gone in the middle of a verification (crashed, restarted) ends the prompt as a failure
// at once, not after the prompt's bound with the dialog still asking for a finger.
TEST_F(Biometric, ReaderDaemonVanishingMidVerifyFailsAtOnce) {
  const auto key = made();
  env_.presence.limit = std::chrono::seconds(20);
  bus_->set_results({"vanish"});
  EXPECT_EQ(rejection(key_open(env_, key["handle"], "Unlock")), "failed");
  EXPECT_EQ(ui_.closes, 2);
  bus_->start({ML_FAKE_FPRINTD}, "net.reactivated.Fprint");
  bus_->set_results({"hang"});
  env_.presence.limit = std::chrono::milliseconds(200);
  EXPECT_EQ(rejection(authenticate(env_, "Confirm")), kPromptClosedText);
  bus_->set_results({"vanish"});
  env_.presence.limit = std::chrono::seconds(20);
  EXPECT_EQ(value(authenticate(env_, "Confirm")), false);
}

// fprintd is started by the bus on its first call and leaves again when idle, so on a desktop
// it is mostly not running when asked: the check starts it, and a finger still opens the key.
TEST(BiometricActivation, AReaderDaemonNotRunningIsStartedByTheBus) {
  const auto dir = temp_folder();
  {
    PrivateBus bus(dir, {{"net.reactivated.Fprint", ML_FAKE_FPRINTD}});
    ASSERT_FALSE(bus.has_owner("net.reactivated.Fprint"));
    MemoryKeySource keys;
    ScriptedUi ui;
    Env env;
    env.folder = dir / "data" / "keystore";
    env.keys = &keys;
    env.presence.ui = &ui;
    EXPECT_TRUE(available(env));
    ASSERT_TRUE(bus.has_owner("net.reactivated.Fprint"));
    bus.set_results({"verify-match"});
    const auto made = value(key_create(env, "Enable"));
    ASSERT_TRUE(made.is_object()) << made.dump();
  }
  std::filesystem::remove_all(dir);
}

TEST(BiometricTables, BeforeThePromptAndOfThePrompt) {
  const std::vector<std::pair<int, const char*>> before = {
      {-8, "cancelled"}, {-7, "unenrolled"}, {-6, "failed"}, {-5, "gone"}, {-1, "failed"}, {-4, "failed"}, {-1000, "failed"}};
  for (const auto& [code, tag] : before) EXPECT_EQ(tag_before_prompt(code), tag) << code;
  const std::vector<std::pair<int, const char*>> prompt = {
      {-1, "cancelled"}, {-2, "cancelled"}, {-3, "cancelled"}, {-4, "cancelled"}, {-8, "cancelled"}, {-9, "cancelled"},
      {-1004, "cancelled"}, {-7, "unenrolled"}, {-5, "gone"}, {-6, "failed"}, {-10, "failed"}, {-1000, "failed"}};
  for (const auto& [code, tag] : prompt) EXPECT_EQ(tag_of_prompt(code), tag) << code;
}

TEST_F(Biometric, ChecksBeforeThePromptMapOntoTheTags) {
  const auto key = made();
  const auto before = bus_->counts().second;
  bus_->set_results({"verify-match"});
  bus_->set_enrolled({});
  EXPECT_EQ(rejection(key_open(env_, key["handle"], "Unlock")), "unenrolled");
  EXPECT_EQ(rejection(key_create(env_, "Enable")), "unsupported");
  bus_->set_enrolled({"right-index-finger"});
  bus_->set_device(false);
  EXPECT_EQ(rejection(key_open(env_, key["handle"], "Unlock")), "failed");
  EXPECT_EQ(rejection(key_create(env_, "Enable")), "unsupported");
  bus_->set_device(true);
  keys_.failing_ = true;  // a keyring that cannot be asked is never "gone"
  EXPECT_EQ(rejection(key_open(env_, key["handle"], "Unlock")), "failed");
  keys_.failing_ = false;
  keys_.has_key_ = false;  // the keyring answers without the store key
  EXPECT_EQ(rejection(key_open(env_, key["handle"], "Unlock")), "gone");
  EXPECT_EQ(bus_->counts().second, before);
}

TEST_F(Biometric, CancelledOrFailedCreateLeavesNoFile) {
  ui_.cancel_on_show = true;
  bus_->set_results({"hang"});
  EXPECT_EQ(rejection(key_create(env_, "Enable")), "cancelled");
  EXPECT_TRUE(files_in(env_.folder).empty());
  ui_.cancel_on_show = false;
  bus_->set_results({"verify-disconnected"});
  EXPECT_EQ(rejection(key_create(env_, "Enable")), "failed");
  EXPECT_TRUE(files_in(env_.folder).empty());
  EXPECT_EQ(bus_->counts().second, 2u);
}

TEST_F(Biometric, FlippedBytesFailAndAMissingFileIsGone) {
  const auto key = made();
  const std::string handle = key["handle"];
  // a flipped digit in the sealed secret, at its IV, its middle and its tag
  for (const std::size_t at : {handle.rfind('.') + 1, handle.size() / 2 + 20, handle.size() - 1}) {
    std::string bad = handle;
    bad[at] = bad[at] == '0' ? '1' : '0';
    bus_->set_results({"verify-match"});
    EXPECT_EQ(rejection(key_open(env_, bad, "Unlock")), "failed") << at;
  }
  const auto file = files_in(env_.folder).at(0);
  std::string body;
  {
    std::ifstream in(file, std::ios::binary);
    body.assign(std::istreambuf_iterator<char>(in), {});
  }
  for (const std::size_t at : {std::size_t{0}, body.size() / 2, body.size() - 1}) {
    std::string bad = body;
    bad[at] = static_cast<char>(bad[at] ^ 1);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bad;
    bus_->set_results({"verify-match"});
    EXPECT_EQ(rejection(key_open(env_, handle, "Unlock")), "failed") << at;
  }
  std::ofstream(file, std::ios::binary | std::ios::trunc) << body;
  bus_->set_results({"verify-match"});
  EXPECT_EQ(value(key_open(env_, handle, "Unlock")), key["secret"]);
  std::filesystem::remove(file);
  const auto before = bus_->counts().second;
  EXPECT_EQ(rejection(key_open(env_, handle, "Unlock")), "gone");
  EXPECT_EQ(bus_->counts().second, before);
}

// Counts the dialogs open at once; safe to call from several checking threads.
class CountingUi final : public PromptUi {
 public:
  void show(const std::string&, std::function<void()>) override {
    std::lock_guard lock(mutex_);
    ++shown;
    most_open = std::max(most_open, ++open_);
  }
  void retry() override {}
  void close() override {
    std::lock_guard lock(mutex_);
    open_ = std::max(0, open_ - 1);
  }
  int shown = 0, most_open = 0;

 private:
  std::mutex mutex_;
  int open_ = 0;
};

// Two prompts asked for at once (the lock screen's and a protected item's, two clicks): the
// second waits for the reader instead of failing on a claimed device, and never shows a
// dialog beside the first.
TEST_F(Biometric, ASecondPromptWaitsForTheFirst) {
  const auto key = made();
  CountingUi ui;
  env_.presence.ui = &ui;
  env_.presence.limit = std::chrono::seconds(2);
  bus_->set_results({"hang", "verify-match"});
  auto first = std::async(std::launch::async, [&] { return key_open(env_, key["handle"], "Unlock"); });
  while (bus_->counts().second < 2) std::this_thread::yield();  // the first is verifying
  auto second = std::async(std::launch::async, [&] { return key_open(env_, key["handle"], "Open item"); });
  EXPECT_EQ(rejection(first.get()), "cancelled");  // its bound
  EXPECT_EQ(value(second.get()), key["secret"]);
  EXPECT_EQ(ui.shown, 2);
  EXPECT_EQ(ui.most_open, 1);
}

// What can sit at a key file's path besides the file this store wrote: none of it opens, and
// none of it holds the answer up (a pipe nobody writes would block a plain read for ever).
TEST_F(Biometric, PlantedKeyFilesFailWithoutHanging) {
  const auto key = made();
  const auto other = made();
  const std::string handle = key["handle"];
  const auto file = env_.folder / (handle.substr(4, 32) + ".key");
  const auto other_file = env_.folder / (other["handle"].get<std::string>().substr(4, 32) + ".key");
  const auto copy = dir_ / "copy.key";
  std::filesystem::copy_file(file, copy);
  const auto saved = dir_ / "saved.key";
  std::filesystem::rename(file, saved);
  const std::vector<std::pair<const char*, std::function<void()>>> plants = {
      {"pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"symlink to a copy of the genuine file", [&] { std::filesystem::create_symlink(copy, file); }},
      {"the other entry's file", [&] { std::filesystem::copy_file(other_file, file); }},
      {"the genuine file with a byte more", [&] {
         std::filesystem::copy_file(copy, file);
         std::ofstream(file, std::ios::binary | std::ios::app) << 'x';
       }},
      {"a folder", [&] { std::filesystem::create_directory(file); }},
  };
  for (const auto& [name, plant] : plants) {
    SCOPED_TRACE(name);
    plant();
    bus_->set_results({"verify-match"});
    auto answer = std::async(std::launch::async, [&] { return key_open(env_, handle, "Unlock"); });
    // Guards against a hang only; a correct store answers well within it.
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "key_open did not answer";
      const int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);  // lets a blocked reader go
      if (fd >= 0) ::close(fd);
    }
    EXPECT_EQ(rejection(answer.get()), "failed");
    std::filesystem::remove(file);
  }
  std::filesystem::rename(saved, file);
  bus_->set_results({"verify-match"});
  EXPECT_EQ(value(key_open(env_, handle, "Unlock")), key["secret"]);
}

// A key folder or file opened to others (copied back from a backup, a loose umask) is closed
// again on the next use, so nobody else can delete or plant key files there from then on.
TEST_F(Biometric, LooseFolderAndFileModesAreClosedOnOpen) {
  const auto key = made();
  const auto file = files_in(env_.folder).at(0);
  ASSERT_EQ(::chmod(env_.folder.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  bus_->set_results({"verify-match"});
  EXPECT_EQ(value(key_open(env_, key["handle"], "Unlock")), key["secret"]);
  struct stat st {};
  ASSERT_EQ(::stat(env_.folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Biometric, DeleteRemovesTheFileAndAnswersNull) {
  const auto key = made();
  ASSERT_EQ(files_in(env_.folder).size(), 1u);
  EXPECT_EQ(value(key_delete(env_, key["handle"])), nullptr);
  EXPECT_TRUE(files_in(env_.folder).empty());
  EXPECT_EQ(value(key_delete(env_, key["handle"])), nullptr);
}

TEST_F(Biometric, PlainCheckAnswersTheFlagAndAHangTheSentence) {
  bus_->set_results({"verify-match"});
  EXPECT_EQ(value(authenticate(env_, "Confirm")), true);
  bus_->set_results({"verify-disconnected"});
  EXPECT_EQ(value(authenticate(env_, "Confirm")), false);
  ui_.cancel_on_show = true;
  bus_->set_results({"hang"});
  EXPECT_EQ(value(authenticate(env_, "Confirm")), false);
  ui_.cancel_on_show = false;
  env_.presence.limit = std::chrono::milliseconds(200);
  bus_->set_results({"hang"});
  EXPECT_EQ(rejection(authenticate(env_, "Confirm")), kPromptClosedText);
  // The same bound holds for the key's prompt.
  env_.presence.limit = kPromptLimit;
  const auto key = made();
  env_.presence.limit = std::chrono::milliseconds(200);
  bus_->set_results({"hang"});
  EXPECT_EQ(rejection(key_open(env_, key["handle"], "Unlock")), "cancelled");
  EXPECT_EQ(kPromptLimit, std::chrono::seconds(180));
}

// Without a data folder (no home to put it under) the key files have nowhere of their own to
// go: nothing is written where the process happens to run.
TEST_F(Biometric, NoDataFolderMeansUnavailableAndNothingWrittenHere) {
  const auto cwd = std::filesystem::current_path();
  const auto here = dir_ / "here";
  std::filesystem::create_directory(here);
  std::filesystem::current_path(here);
  env_.folder = std::filesystem::path() / "keystore";
  bus_->set_results({"verify-match"});
  EXPECT_FALSE(available(env_));
  EXPECT_EQ(rejection(key_create(env_, "Enable")), "unsupported");
  EXPECT_EQ(rejection(key_open(env_, "se1." + std::string(32, 'a') + "." + std::string(120, 'b'), "Unlock")), "failed");
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(files_in(here).empty());
  EXPECT_EQ(bus_->counts(), std::make_pair(0u, 0u));
}

TEST_F(Biometric, NoSecretServiceMeansUnavailableAndUnsupported) {
  SecretServiceKeySource keyring("app.marrowleaf.test");
  env_.keys = &keyring;
  EXPECT_FALSE(keyring.reachable());
  EXPECT_FALSE(available(env_));
  bus_->set_results({"verify-match"});
  EXPECT_EQ(rejection(key_create(env_, "Enable")), "unsupported");
  EXPECT_EQ(bus_->counts(), std::make_pair(0u, 0u));
  EXPECT_TRUE(files_in(env_.folder).empty());
}

}  // namespace
}  // namespace marrowleaf::biometric
