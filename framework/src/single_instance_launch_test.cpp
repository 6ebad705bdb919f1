// Launches of a small application with the single-instance plugin (single_instance_harness,
// needs $DISPLAY): the hand-over of a second launch, a listener of another user, and two
// launches at once. Each test has its own socket, runtime folder and identifier.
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
    socket_ = (root_ / "s.sock").string();
    // The test computes the lock path as the launches do.
    ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    env_ = {"FW_SI_ID=" + id_, "FW_SI_SOCKET=" + socket_, "XDG_RUNTIME_DIR=" + (root_ / "run").string(),
            "XDG_DATA_HOME=" + (root_ / "data").string(), "XDG_CACHE_HOME=" + (root_ / "cache").string(),
            "NO_AT_BRIDGE=1"};
  }
  void TearDown() override {
    launches_.clear();
    fs::remove_all(root_);
  }

  Launch& launch(const std::vector<std::string>& args, fs::path cwd = {}) {
    launches_.push_back(std::make_unique<Launch>(FW_SI_HARNESS, env_, args, cwd.empty() ? root_ / "work" : cwd));
    return *launches_.back();
  }

  // An empty connection, as the application's guard makes before any launch.
  void probe() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = address_of(socket_);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }

  fs::path root_;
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

}  // namespace
}  // namespace fw::single_instance
