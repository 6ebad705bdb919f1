// The key store against a real Secret Service: gnome-keyring-daemon (secrets only) on a
// private session bus, its login keyring made and unlocked with a throwaway password, and
// the fake fprintd on the same bus. Each command runs in a process of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "fw/json.hpp"
#include "private_bus.hpp"

namespace marrowleaf::biometric {
namespace {

using testing::PrivateBus;

class Keyring : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (std::filesystem::temp_directory_path() / "ml-keyring-XXXXXX").string();
    dir_ = ::mkdtemp(t.data());
    for (const char* sub : {"home", "data", "run"}) std::filesystem::create_directory(dir_ / sub);
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    ::chmod((dir_ / "run").c_str(), 0700);
    bus_ = std::make_unique<PrivateBus>(dir_);
    bus_->start({"gnome-keyring-daemon", "--foreground", "--components=secrets", "--unlock"}, "org.freedesktop.secrets",
                "throwaway-test-password");
    bus_->start({ML_FAKE_FPRINTD}, "net.reactivated.Fprint");
  }
  void TearDown() override {
    bus_.reset();
    std::filesystem::remove_all(dir_);
  }

  fw::Json probe(const std::vector<std::string>& args) {
    std::vector<std::string> argv{ML_BIOMETRIC_PROBE};
    argv.insert(argv.end(), args.begin(), args.end());
    return fw::Json::parse(testing::run(argv));
  }

  std::filesystem::path dir_;
  std::unique_ptr<PrivateBus> bus_;
};

TEST_F(Keyring, AKeyMadeByOneProcessOpensInAnotherAndNoFileHoldsItsSecret) {
  EXPECT_EQ(probe({"available"}), true);
  bus_->set_results({"verify-match"});
  const auto key = probe({"create"});
  ASSERT_TRUE(key.contains("handle")) << key.dump();
  const std::string secret = key["secret"];
  bus_->set_results({"verify-match"});
  EXPECT_EQ(probe({"open", key["handle"]}), secret);
  EXPECT_EQ(bus_->counts().second, 2u);

  const auto folder = dir_ / "data" / "app.marrowleaf.test" / "keystore";
  struct stat st{};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::vector<std::filesystem::path> keys;
  for (const auto& e : std::filesystem::directory_iterator(folder)) keys.push_back(e.path());
  ASSERT_EQ(keys.size(), 1u);
  ASSERT_EQ(::stat(keys[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Nothing under the data folder (key files, the keyring's own files) holds the secret,
  // in hex or in bytes.
  std::string raw;
  for (std::size_t i = 0; i < secret.size(); i += 2) raw += static_cast<char>(std::stoi(secret.substr(i, 2), nullptr, 16));
  std::size_t files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir_ / "data")) {
    if (!e.is_regular_file()) continue;
    ++files;
    std::ifstream in(e.path(), std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(body.find(secret), std::string::npos) << e.path();
    EXPECT_EQ(body.find(raw), std::string::npos) << e.path();
  }
  EXPECT_GE(files, 2u);  // the key file and the login keyring

  EXPECT_EQ(probe({"delete", key["handle"]}), nullptr);
  EXPECT_FALSE(std::filesystem::exists(keys[0]));
  bus_->set_results({"verify-match"});
  EXPECT_EQ(probe({"open", key["handle"]}), (fw::Json{{"rejected", "gone"}}));
}

}  // namespace
}  // namespace marrowleaf::biometric
