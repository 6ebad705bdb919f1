// Launches of a small application with the single-instance plugin (single_instance_harness,
// needs $DISPLAY): the hand-over of a second launch, a listener of another user, two
// launches at once, the folder under /tmp without a runtime folder (and two users' launches
// there), and stale sockets. Each test has its own runtime folder and identifier, and so its
// own socket.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fw/json.hpp"
#include "fw/single_instance.hpp"
#include "launch_testing.hpp"

namespace fw::single_instance {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using launch_testing::Launch;
using launch_testing::wait_for;

// A program found on $PATH.
std::optional<fs::path> on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && ::access((fs::path(dir) / name).c_str(), X_OK) == 0) return fs::path(dir) / name;
  return std::nullopt;
}

sockaddr_un address_of(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  return addr;
}

ino_t inode_of(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Whether the kernel lists `pid` as waiting for a lock on the file of that inode.
bool waits_for_lock(pid_t pid, ino_t inode) {
  std::ifstream in("/proc/locks");
  for (std::string line; std::getline(in, line);) {
    // "3: -> FLOCK  ADVISORY  WRITE 1234 00:2f:5678 0 EOF"
    std::istringstream f(line);
    std::string id, arrow, kind, advisory, mode, owner, file;
    if (!(f >> id >> arrow >> kind >> advisory >> mode >> owner >> file) || arrow != "->") continue;
    if (owner == std::to_string(pid) && file.substr(file.rfind(':') + 1) == std::to_string(inode)) return true;
  }
  return false;
}

class SingleInstanceLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the harness needs a display (Xvfb)";
    char tmpl[] = "/tmp/fw-si-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ / "run");
    fs::permissions(root_ / "run", fs::perms::owner_all);
    fs::create_directories(root_ / "work");
    fs::create_directories(root_ / "other dir");
    id_ = "org.example.si" + std::to_string(::getpid());
    // The test computes the socket and lock paths as the launches do.
    ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    socket_ = socket_path(id_).value();
    ASSERT_EQ(fs::path(socket_).parent_path(), root_ / "run");
    fallback_ = "/tmp/org_example_si" + std::to_string(::getpid()) + "-" + std::to_string(::geteuid());
    env_ = {"FW_SI_ID=" + id_, "XDG_RUNTIME_DIR=" + (root_ / "run").string(),
            "XDG_DATA_HOME=" + (root_ / "data").string(), "XDG_CACHE_HOME=" + (root_ / "cache").string(),
            "NO_AT_BRIDGE=1"};
  }
  void TearDown() override {
    launches_.clear();
    fs::remove_all(root_);
    fs::remove_all(fallback_);
    for (const auto& p : others_) fs::remove_all(p);
  }

  // The launches from now on have no runtime folder of their own (a relative one is not used).
  void without_runtime_folder() {
    for (auto& e : env_)
      if (e.rfind("XDG_RUNTIME_DIR=", 0) == 0) e = "XDG_RUNTIME_DIR=run";
  }

  // A stale socket at `path`: bound, never listening, its listener gone.
  static void leave_stale_socket(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = address_of(path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }

  Launch& launch(const std::vector<std::string>& args, fs::path cwd = {}) {
    launches_.push_back(std::make_unique<Launch>(FW_SI_HARNESS, env_, args, cwd.empty() ? root_ / "work" : cwd));
    return *launches_.back();
  }

  // Whether something listens at `path` (the connection sends nothing: a probe).
  static bool answers(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = address_of(path);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
  }

  // An empty connection, as the application's guard makes before any launch.
  void probe() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = address_of(socket_);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }

  fs::path root_, fallback_;
  std::vector<fs::path> others_;  // folders of another user's launches
  std::string id_, socket_;
  std::vector<std::string> env_;
  std::vector<std::unique_ptr<Launch>> launches_;
};

TEST_F(SingleInstanceLaunch, ASecondLaunchHandsItsFolderAndArgumentsOverAndEnds) {
  Launch& first = launch({});
  ASSERT_TRUE(wait_for([&] { return first.count("RUNNING") == 1; })) << first.output();
  struct stat st;
  ASSERT_EQ(::lstat(socket_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  for (int i = 0; i < 3; ++i) probe();  // taken for nothing
  Launch& second = launch({"a.md", "b c", ""}, root_ / "other dir");
  EXPECT_EQ(second.wait_exit(), std::optional<int>(0)) << second.output();
  Launch& third = launch({"x.txt"});
  EXPECT_EQ(third.wait_exit(), std::optional<int>(0)) << third.output();
  ASSERT_TRUE(wait_for([&] { return first.launches().size() >= 2; })) << first.output();
  EXPECT_EQ(first.launches(),
            (std::vector<Json>{Json{{"args", {FW_SI_HARNESS, "a.md", "b c", ""}}, {"cwd", (root_ / "other dir").string()}},
                               Json{{"args", {FW_SI_HARNESS, "x.txt"}}, {"cwd", (root_ / "work").string()}}}));
  EXPECT_EQ(second.count("RUNNING"), 0u);

  first.stop();
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket_))) << "the socket outlived its instance";
}

// The fault: a launch that connected to whatever listened at the path and sent it its
// folder and arguments before any check of whose socket it was.
TEST_F(SingleInstanceLaunch, AListenerOfAnotherUserGetsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  pid_t listener = ::fork();
  if (listener == 0) {
    // Bound here, then listening as "nobody": the peer credentials a client sees are those
    // of the listen() call.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = address_of(socket_);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(1);
    if (::chown(socket_.c_str(), 65534, 65534) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    if (::listen(fd, 4) != 0) ::_exit(3);
    for (;;) {
      int c = ::accept(fd, nullptr, nullptr);
      if (c < 0) ::_exit(4);
      size_t total = 0;
      char buf[4096];
      for (ssize_t n; (n = ::read(c, buf, sizeof buf)) > 0;) total += size_t(n);
      ::close(c);
      std::string line = std::to_string(total) + "\n";
      if (::write(report[1], line.data(), line.size()) < 0) ::_exit(5);
    }
  }
  ::close(report[1]);
  ASSERT_TRUE(wait_for([&] { return fs::is_socket(fs::symlink_status(socket_)); }));

  Launch& app = launch({"secret-notes.md"});
  std::string received;
  char c;
  while (::read(report[0], &c, 1) == 1 && c != '\n') received += c;
  EXPECT_EQ(received, "0") << "the listener got the launch's message";
  ASSERT_TRUE(wait_for([&] { return app.count("RUNNING") == 1 || !app.running(); })) << app.output();
  EXPECT_TRUE(app.running()) << "the launch ended as if handed over:\n" << app.output();
  EXPECT_NE(app.output().find("is another user's; running without the service"), std::string::npos) << app.output();
  ::kill(listener, SIGKILL);
  ::waitpid(listener, nullptr, 0);
  ::close(report[0]);
}

// A launch finds the path as a first instance is setting up (its socket bound, not yet
// listening). Without taking turns on the lock it took the socket for a stale one,
// unlinked it and ran as a second instance.
TEST_F(SingleInstanceLaunch, ALaunchWaitsWhileAnotherSetsUp) {
  auto lock_file = lock_path(id_);
  ASSERT_TRUE(lock_file);
  EXPECT_EQ(fs::path(*lock_file).parent_path(), root_ / "run");
  int lock = ::open(lock_file->c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr = address_of(socket_);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const ino_t ours = inode_of(socket_);

  Launch& late = launch({"late.md"});
  ASSERT_TRUE(wait_for([&] {
    return waits_for_lock(late.pid(), inode_of(*lock_file)) || inode_of(socket_) != ours || !late.running();
  })) << late.output();
  EXPECT_TRUE(waits_for_lock(late.pid(), inode_of(*lock_file))) << late.output();
  EXPECT_EQ(inode_of(socket_), ours) << "the launch replaced a socket that was being set up";

  // Set up: the waiting launch now finds this instance and hands over.
  ASSERT_EQ(::listen(fd, 4), 0);
  ::close(lock);
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 60000), 1) << "the launch never came: " << late.output();
  int c = ::accept(fd, nullptr, nullptr);
  Bytes msg;
  char buf[4096];
  for (ssize_t n; (n = ::read(c, buf, sizeof buf)) > 0;) msg.insert(msg.end(), buf, buf + n);
  ::close(c);
  auto m = decode_message(msg);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->args, (std::vector<std::string>{FW_SI_HARNESS, "late.md"}));
  EXPECT_EQ(m->cwd, (root_ / "work").string());
  EXPECT_EQ(late.wait_exit(), std::optional<int>(0)) << late.output();
  EXPECT_EQ(inode_of(socket_), ours);
  ::close(fd);
}

// The fault: every user's launches met at one path under /tmp, so that another user could
// take it first or reach our window. Without a runtime folder the launches of one user meet
// in a folder of that user's alone.
TEST_F(SingleInstanceLaunch, WithoutARuntimeFolderLaunchesMeetInAPrivateFolderUnderTmp) {
  without_runtime_folder();
  Launch& first = launch({});
  ASSERT_TRUE(wait_for([&] { return first.count("RUNNING") == 1; })) << first.output();
  const fs::path socket = fallback_ / ("org_example_si" + std::to_string(::getpid()) + "_si.sock");
  struct stat st;
  ASSERT_EQ(::lstat(fallback_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  ASSERT_EQ(::lstat(socket.c_str(), &st), 0) << first.output();
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket_)));

  Launch& second = launch({"a.md"});
  EXPECT_EQ(second.wait_exit(), std::optional<int>(0)) << second.output();
  ASSERT_TRUE(wait_for([&] { return first.launches().size() == 1; })) << first.output();
  EXPECT_EQ(first.launches()[0]["args"], Json({FW_SI_HARNESS, "a.md"}));
  first.stop();
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
}

TEST_F(SingleInstanceLaunch, AFolderUnderTmpNotOursAloneIsNotUsed) {
  without_runtime_folder();
  const fs::path target = root_ / "run";  // a private folder of ours that a link points to
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  std::vector<Case> cases = {
      {"open to the group", [&] {
         fs::create_directory(fallback_);
         fs::permissions(fallback_, fs::perms::owner_all | fs::perms::group_all);
       }},
      {"open to everybody", [&] {
         fs::create_directory(fallback_);
         fs::permissions(fallback_, fs::perms::all);
       }},
      {"a link to a private folder of ours", [&] { fs::create_directory_symlink(target, fallback_); }},
  };
  if (::geteuid() == 0) {
    cases.push_back({"another user's", [&] {
                       fs::create_directory(fallback_);
                       fs::permissions(fallback_, fs::perms::owner_all);
                       ASSERT_EQ(::chown(fallback_.c_str(), 65534, 65534), 0);
                     }});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(fallback_);
    c.make();
    struct stat before;
    ASSERT_EQ(::lstat(fallback_.c_str(), &before), 0);
    Launch& first = launch({});
    ASSERT_TRUE(wait_for([&] { return first.count("RUNNING") == 1; })) << first.output();
    EXPECT_NE(first.output().find("is not a private folder of ours; running without the service"), std::string::npos)
        << first.output();
    // Without the service a second launch runs on its own, and hands nothing over.
    Launch& second = launch({"a.md"});
    ASSERT_TRUE(wait_for([&] { return second.count("RUNNING") == 1 || !second.running(); })) << second.output();
    EXPECT_TRUE(second.running()) << second.output();
    EXPECT_TRUE(first.launches().empty()) << first.output();
    struct stat after;
    ASSERT_EQ(::lstat(fallback_.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_TRUE(fs::is_empty(target)) << "something was made through the link";
    if (S_ISDIR(after.st_mode)) {
      EXPECT_TRUE(fs::is_empty(fallback_));
    }
    second.stop();
    first.stop();
  }
}

TEST_F(SingleInstanceLaunch, AStaleSocketOfOursIsReplacedAndAnotherUsersIsLeftAlone) {
  leave_stale_socket(socket_);
  ASSERT_FALSE(answers(socket_));
  Launch& first = launch({});
  ASSERT_TRUE(wait_for([&] { return first.count("RUNNING") == 1; })) << first.output();
  EXPECT_TRUE(answers(socket_)) << "the stale socket was not replaced";
  struct stat st;
  ASSERT_EQ(::lstat(socket_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Launch& second = launch({"b.md"});
  EXPECT_EQ(second.wait_exit(), std::optional<int>(0)) << second.output();
  ASSERT_TRUE(wait_for([&] { return first.launches().size() == 1; })) << first.output();
  first.stop();

  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a socket to another user";
  leave_stale_socket(socket_);
  ASSERT_EQ(::chown(socket_.c_str(), 65534, 65534), 0);
  const ino_t foreign = inode_of(socket_);
  Launch& app = launch({});
  ASSERT_TRUE(wait_for([&] { return app.count("RUNNING") == 1; })) << app.output();
  EXPECT_NE(app.output().find("is not our socket; running without the service"), std::string::npos) << app.output();
  ASSERT_EQ(::lstat(socket_.c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, foreign);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_FALSE(answers(socket_));
}

// The fault: two users of one machine met at one path: the second user's launches ran
// without the service, or (had the first user's check been missing) reached the first user's
// window. Each user's launches now meet in a folder of that user's alone.
TEST_F(SingleInstanceLaunch, TwoUsersWithoutRuntimeFoldersRunAnInstanceEach) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to launch as another user";
  const auto setpriv = on_path("setpriv");
  if (!setpriv) GTEST_SKIP() << "needs setpriv (util-linux)";
  without_runtime_folder();
  char tmpl[] = "/tmp/fw-si-other-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path home = tmpl;
  const fs::path theirs = "/tmp/org_example_si" + std::to_string(::getpid()) + "-65534";
  others_ = {home, theirs};
  ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
  auto as_nobody = [&](const std::vector<std::string>& args) -> Launch& {
    std::vector<std::string> env = env_;
    env.push_back("HOME=" + home.string());
    env.push_back("XDG_DATA_HOME=" + (home / "data").string());
    env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
    std::vector<std::string> argv = {"--reuid=65534", "--regid=65534", "--clear-groups", FW_SI_HARNESS};
    argv.insert(argv.end(), args.begin(), args.end());
    launches_.push_back(std::make_unique<Launch>(setpriv->c_str(), env, argv, home));
    return *launches_.back();
  };

  Launch& ours = launch({});
  ASSERT_TRUE(wait_for([&] { return ours.count("RUNNING") == 1; })) << ours.output();
  Launch& first = as_nobody({});
  ASSERT_TRUE(wait_for([&] { return first.count("RUNNING") == 1 || !first.running(); })) << first.output();
  EXPECT_TRUE(first.running()) << first.output();
  EXPECT_EQ(first.output().find("running without the service"), std::string::npos) << first.output();
  struct stat st;
  ASSERT_EQ(::lstat(theirs.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::lstat((theirs / ("org_example_si" + std::to_string(::getpid()) + "_si.sock")).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);

  // Each user's second launch goes to that user's instance.
  Launch& second = as_nobody({"c.md"});
  EXPECT_EQ(second.wait_exit(), std::optional<int>(0)) << second.output();
  Launch& again = launch({"d.md"});
  EXPECT_EQ(again.wait_exit(), std::optional<int>(0)) << again.output();
  ASSERT_TRUE(wait_for([&] { return first.launches().size() == 1 && ours.launches().size() == 1; }))
      << first.output() << ours.output();
  EXPECT_EQ(first.launches()[0]["args"], Json({FW_SI_HARNESS, "c.md"}));
  EXPECT_EQ(ours.launches()[0]["args"], Json({FW_SI_HARNESS, "d.md"}));
}

}  // namespace
}  // namespace fw::single_instance
