/*
 * Checks how a launch finds the socket it shares with a running instance, and how its working
 * directory and arguments are packed into one message. The path tests point XDG_RUNTIME_DIR at
 * folders built under a temporary root, then compare what socket_path returns with a path worked
 * out here. The fixture restores the variable and removes the root and each fallback folder handed
 * out through identifier(). The message tests need no fixture, since they only turn values into
 * bytes and back.
 */
#include "fw/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fw::single_instance {
namespace {

namespace fs = std::filesystem;

// $XDG_RUNTIME_DIR as a test sets it, put back afterwards.
class RuntimeDir {
 public:
  // An unset variable leaves saved_ empty, which differs from one set to an empty string, so the
  // destructor can put back either state.
  RuntimeDir() {
    if (const char* v = std::getenv("XDG_RUNTIME_DIR")) saved_ = v;
  }
  ~RuntimeDir() {
    if (saved_) ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
  }
  void set(const std::optional<std::string>& v) {
    if (v) ::setenv("XDG_RUNTIME_DIR", v->c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
  }

 private:
  std::optional<std::string> saved_;
};

class SingleInstanceSocketPath : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/fw-si-path-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    // remove_all does not follow links: a fallback that is a link loses only the link, and its
    // target goes with root_.
    for (const auto& f : fallbacks_) fs::remove_all(f);
    fs::remove_all(root_);
  }

  // An identifier of this test alone, and the folder under /tmp its launches fall back to.
  std::string identifier(const std::string& name) {
    // The process id keeps parallel runs apart, because the fallback folders sit directly in /tmp
    // and not below root_. The folder is noted before it exists, so TearDown clears it even when
    // the test stops early.
    std::string id = "org.example.si-path" + std::to_string(::getpid()) + "." + name;
    fallbacks_.push_back(fallback_of(id));
    return id;
  }
  // Repeats the naming of socket_path for the characters these identifiers contain:
  // org.example.si-path42.refused0 becomes org_example_si_path42_refused0.
  static std::string stem(std::string id) {
    for (char& c : id)
      if (c == '.' || c == '-') c = '_';
    return id;
  }
  static fs::path fallback_of(const std::string& id) {
    return "/tmp/" + stem(id) + "-" + std::to_string(::geteuid());
  }
  // Permissions are set in a second step because the mode given at creation is cut by the umask.
  fs::path dir(const std::string& name, fs::perms perms) {
    fs::create_directory(root_ / name);
    fs::permissions(root_ / name, perms);
    return root_ / name;
  }
  static mode_t mode_of(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode : 0;
  }

  fs::path root_;
  std::vector<fs::path> fallbacks_;
  RuntimeDir runtime_;
};

TEST_F(SingleInstanceSocketPath, InAPrivateRuntimeFolderNamedFromTheIdentifier) {
  const fs::path run = dir("run", fs::perms::owner_all);
  runtime_.set(run.string());
  EXPECT_EQ(socket_path("app.marrowleaf"), (run / "app_marrowleaf_si.sock").string());
  EXPECT_EQ(socket_path("com.my-app.x"), (run / "com_my_app_x_si.sock").string());
  // An identifier never names another folder.
  EXPECT_EQ(socket_path("a/../b c"), (run / "a____b_c_si.sock").string());
  EXPECT_EQ(socket_path(""), std::nullopt);
  // A path no socket address has room for is none at all, not a cut one.
  const std::string longest(107 - (run.string().size() + 1) - std::string("_si.sock").size(), 'a');
  // With a run folder of 26 characters, the slash and the 8-character suffix leave 72 letters: 26
  // + 1 + 72 + 8 = 107, the most a Linux socket address holds beside its closing zero.
  EXPECT_EQ(socket_path(longest), (run / (longest + "_si.sock")).string());
  EXPECT_EQ(socket_path(longest + "a"), std::nullopt);
}

// The fault: one path under /tmp for every user of the machine, so that another user could
// take it first or reach our window, and two users' launches collided.
TEST_F(SingleInstanceSocketPath, WithoutAPrivateRuntimeFolderAFolderOfOursUnderTmpMadePrivate) {
  const fs::path file = root_ / "file";
  std::ofstream(file) << "x";
  const fs::path link = root_ / "link";
  fs::create_directory_symlink(dir("private", fs::perms::owner_all), link);
  struct Case {
    const char* what;
    std::optional<std::string> runtime;
  };
  std::vector<Case> cases = {
      {"unset", std::nullopt},
      {"empty", ""},
      {"relative", "run"},
      {"open to the group", dir("group", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec).string()},
      {"open to everybody", dir("all", fs::perms::all).string()},
      {"a link to a private folder", link.string()},
      {"a file", file.string()},
      {"missing", (root_ / "missing").string()},
  };
  if (::geteuid() == 0) {
    const fs::path foreign = dir("foreign", fs::perms::owner_all);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    cases.push_back({"another user's", foreign.string()});
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    runtime_.set(cases[i].runtime);
    // A new identifier for each case makes its folder start out missing; a shared one would be
    // created by the first case.
    const std::string id = identifier("fallback" + std::to_string(i));
    const fs::path folder = fallback_of(id);
    ASSERT_FALSE(fs::exists(fs::symlink_status(folder)));
    EXPECT_EQ(socket_path(id), (folder / (stem(id) + "_si.sock")).string());
    EXPECT_TRUE(S_ISDIR(mode_of(folder)));
    // The mask drops the file type but keeps the set-id and sticky bits, so an extra one of those
    // fails too.
    EXPECT_EQ(mode_of(folder) & 07777, 0700u);
    // Found again as it was left: the same path.
    EXPECT_EQ(socket_path(id), (folder / (stem(id) + "_si.sock")).string());
  }
}

TEST_F(SingleInstanceSocketPath, AFolderUnderTmpThatIsNotOursAloneIsNotUsed) {
  runtime_.set(std::nullopt);
  const fs::path target = dir("target", fs::perms::owner_all);
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  std::vector<Case> cases = {
      {"open to the group", [](const fs::path& f) {
         fs::create_directory(f);
         fs::permissions(f, fs::perms::owner_all | fs::perms::group_all);
       }},
      {"open to everybody", [](const fs::path& f) {
         fs::create_directory(f);
         fs::permissions(f, fs::perms::all | fs::perms::sticky_bit);
       }},
      {"a link to a private folder of ours", [&](const fs::path& f) { fs::create_directory_symlink(target, f); }},
      {"a file", [](const fs::path& f) { std::ofstream(f) << "x"; }},
  };
  if (::geteuid() == 0) {
    cases.push_back({"another user's", [](const fs::path& f) {
                       fs::create_directory(f);
                       fs::permissions(f, fs::perms::owner_all);
                       ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
                     }});
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const std::string id = identifier("refused" + std::to_string(i));
    const fs::path folder = fallback_of(id);
    cases[i].make(folder);
    // Taken with lstat, so a link replaced by a folder shows up below as well as a changed mode.
    const mode_t before = mode_of(folder);
    EXPECT_EQ(socket_path(id), std::nullopt);
    EXPECT_EQ(mode_of(folder), before) << "the folder was changed";
    EXPECT_TRUE(fs::is_empty(target));
  }
}

TEST(SingleInstance, MessageRoundTrip) {
  // In the last case the empty argument puts a second pair of zeros into the bytes, so the decoder
  // has to end the directory at the first pair.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"/home/u", {"/usr/bin/app", "notes.md", "list.TXT"}},
      {"/", {"/usr/bin/app"}},
      {"/w d", {"/usr/bin/app", "", "b c"}},  // an empty argument keeps its place
  };
  for (const auto& [cwd, args] : cases) {
    Bytes b = encode_message(cwd, args);
    auto m = decode_message(b);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->cwd, cwd);
    EXPECT_EQ(m->args, args);
  }
}

TEST(SingleInstance, EncodingIsWorkingDirTwoZerosThenArgs) {
  Bytes b = encode_message("/d", {"p", "a"});
  // The length of 7 is needed because a string built from the literal alone would stop at the
  // first zero, after /d.
  EXPECT_EQ(std::string(b.begin(), b.end()), std::string("/d\0\0p\0a", 7));
}

TEST(SingleInstance, AProbeOrGarbageIsNoMessage) {
  // No bytes, no zero after the directory, and one zero where two are required: each gives an
  // empty result, not a partial message.
  EXPECT_FALSE(decode_message({}));
  EXPECT_FALSE(decode_message({'/', 'x'}));
  EXPECT_FALSE(decode_message({'/', 0, 'x'}));
}

}  // namespace
}  // namespace fw::single_instance
