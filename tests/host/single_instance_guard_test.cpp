/*
 * Checks when a launch may register as the single instance on a given socket path. observe_socket
 * collects the facts about the path and the process listening there, guard_decision judges them,
 * and single_instance_guard goes from path to answer. The answer is true when nothing is there,
 * when the socket is stale or when the same executable listens; otherwise the launch runs without
 * registering. The table feeds hand-made observations to the decision, while the GuardOnDisk tests
 * put real files, sockets and listening processes at the path.
 */
#include "src/single_instance_guard.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace marrowleaf {
namespace {

namespace fs = std::filesystem;

TEST(SingleInstanceGuard, DecisionTable) {
  SocketObservation none;  // lstat failed
  // Read from left to right, the four flags fail one step later in each state: a plain file at the
  // second, another user's socket at the third, a stale socket at the fourth. The fields are
  // filled by position, so their order in the struct matters here.
  SocketObservation not_socket{true, false, true, false, {}, {}, {}, {}};
  SocketObservation foreign{true, true, false, false, {}, {}, {}, {}};
  SocketObservation stale{true, true, true, false, {}, {}, {}, {}};
  SocketObservation live{true, true, true, true, 4242, "/opt/ml/marrowleaf", fs::path("/opt/ml/marrowleaf"),
                         fs::path("/opt/ml/marrowleaf")};
  // Copies the accepted observation and changes one field, so a refusal can only come from that
  // field.
  auto with = [&](auto change) {
    SocketObservation o = live;
    change(o);
    return o;
  };
  struct Case {
    const char* what;
    SocketObservation o;
    bool registers;
  };
  const Case cases[] = {
      {"nothing at the path", none, true},
      {"not a socket", not_socket, false},
      {"another user's socket", foreign, false},
      {"stale socket", stale, true},
      {"peer pid unreadable", with([](auto& o) { o.peer_pid.reset(); }), false},
      {"peer pid zero", with([](auto& o) { o.peer_pid = 0; }), false},
      {"peer pid negative", with([](auto& o) { o.peer_pid = -1; }), false},
      {"peer exe unreadable", with([](auto& o) { o.peer_exe.reset(); }), false},
      {"peer exe not UTF-8", with([](auto& o) { o.peer_exe = std::string("/opt/\xff"); }), false},
      {"peer exe not canonical", with([](auto& o) { o.peer_canonical.reset(); }), false},
      {"own exe not canonical", with([](auto& o) { o.own_canonical.reset(); }), false},
      {"another executable", with([](auto& o) { o.peer_canonical = fs::path("/opt/other/marrowleaf"); }), false},
      {"the same executable", live, true},
  };
  for (const auto& c : cases) EXPECT_EQ(guard_decision(c.o), c.registers) << c.what;
}

TEST(SingleInstanceGuard, Utf8Validation) {
  struct Case {
    std::string text;
    bool valid;
  };
  // The less obvious refusals: "\xc0\xaf" is an overlong "/", "\xed\xa0\x80" a surrogate,
  // "\xf4\x90\x80\x80" lies just above U+10FFFF, and "\xc3" is cut short. Empty text is valid.
  const Case cases[] = {
      {"plain", true},         {"\xc3\xbc", true},      {"\xe4\xb8\xad", true}, {"\xf0\x9f\x8c\xbf", true},
      {"\xff", false},         {"\xc3", false},         {"\xc0\xaf", false},    {"\xed\xa0\x80", false},
      {"\xf4\x90\x80\x80", false}, {"a\x80" "b", false}, {"", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << testing::PrintToString(c.text);
}

// Linux adds " (deleted)" to the target of a process's exe link once its file is gone. Exactly one
// such ending, with its space, is taken off, so a program whose own name ends that way keeps it,
// and a link of nothing but the ending stays whole.
TEST(SingleInstanceGuard, ProgramPathOfTheExeLink) {
  struct Case {
    const char* link;
    const char* program;
  };
  const Case cases[] = {
      {"/opt/ml/marrowleaf", "/opt/ml/marrowleaf"},
      {"/opt/ml/marrowleaf (deleted)", "/opt/ml/marrowleaf"},
      {"/opt/ml/marrowleaf (deleted) (deleted)", "/opt/ml/marrowleaf (deleted)"},
      {" (deleted)", " (deleted)"},
      {"/opt/ml/marrowleaf(deleted)", "/opt/ml/marrowleaf(deleted)"},
  };
  for (const auto& c : cases) EXPECT_EQ(program_path_of_link(c.link), fs::path(c.program)) << c.link;
}

// Gives each test its own folder and a socket path in it. The test's name becomes part of that
// path, and the whole must fit into sun_path, so names have to stay short.
class GuardOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("guard-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    path_ = (dir_ / "s.sock").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Listens at the test's path and returns the descriptor, which the caller must close. Closing it
  // does not remove the socket file.
  int listen_here() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address starts zeroed and one byte is held back, so the path always ends with a zero.
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd, 4), 0);
    return fd;
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(GuardOnDisk, NothingThereRegisters) { EXPECT_TRUE(single_instance_guard(path_)); }

TEST_F(GuardOnDisk, RegularFileDirectoryAndSymlinkRunWithout) {
  { std::ofstream(path_) << "x"; }
  EXPECT_FALSE(single_instance_guard(path_));
  fs::remove(path_);
  fs::create_directory(path_);
  EXPECT_FALSE(single_instance_guard(path_));
  fs::remove(path_);
  int fd = listen_here();  // even a link to a live socket of ours is not taken
  // A renamed socket still belongs to its listener, so the link leads to a live socket of the same
  // program. The refusal therefore comes from the link itself.
  fs::rename(path_, dir_ / "real.sock");
  fs::create_symlink(dir_ / "real.sock", path_);
  EXPECT_FALSE(single_instance_guard(path_));
  ::close(fd);
}

TEST_F(GuardOnDisk, StaleSocketRegisters) {
  ::close(listen_here());  // the file stays, nobody listens
  // Without the file this would only repeat the test for an empty path.
  ASSERT_TRUE(fs::is_socket(path_));
  EXPECT_TRUE(single_instance_guard(path_));
}

TEST_F(GuardOnDisk, AnotherUsersSocketRunsWithout) {
  // Only root may give a file away, so an ordinary run skips this test.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the socket to another user";
  int fd = listen_here();
  ASSERT_EQ(::chown(path_.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(single_instance_guard(path_));
  ::close(fd);
}

TEST_F(GuardOnDisk, SameExecutableRegistersAndAnotherDoesNot) {
  // This very executable listening: a second launch of it.
  int fd = listen_here();
  std::atomic<bool> stop{false};
  // Takes and closes connections while the guard looks at the socket, so this process is a living
  // peer with the same executable.
  std::thread acceptor([&] {
    while (!stop) {
      int c = ::accept(fd, nullptr, nullptr);
      if (c >= 0) ::close(c);
    }
  });
  EXPECT_TRUE(single_instance_guard(path_));
  // The flag comes first, then the shutdown wakes the blocked accept and the loop sees the flag.
  // Without the shutdown join would wait forever, and the descriptor is closed only when the
  // thread no longer uses it.
  stop = true;
  ::shutdown(fd, SHUT_RDWR);
  acceptor.join();
  ::close(fd);
  // The listener below binds the same path, which fails while the old socket file exists.
  fs::remove(path_);

  // Another executable listening on the same path.
  int out[2];
  // The pipe becomes the listener's standard output and tells the test when it is ready.
  ASSERT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::execl(ML_GUARD_LISTENER, ML_GUARD_LISTENER, path_.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  char buf[16] = {};
  // Blocks until the listener has bound and printed its word. If it fails to start, the pipe
  // closes and the read gives 0, because the parent has closed its own writing end.
  ASSERT_GT(::read(out[0], buf, sizeof buf), 0);  // "listening"
  SocketObservation o = observe_socket(path_);
  EXPECT_TRUE(o.connected);
  // A process keeps its id through exec, so the id from fork is that of the listener.
  EXPECT_EQ(o.peer_pid, std::optional<long>(pid));
  EXPECT_FALSE(guard_decision(o));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(out[0]);
}

TEST_F(GuardOnDisk, AProgramReplacedByAnUpdateIsStillThatProgram) {
  // A copy of the listener runs from the test's folder, then an install renames a new file over it.
  const fs::path program = dir_ / "listener";
  // A copy is used so that the rename below replaces it and not the built listener that other
  // tests start.
  fs::copy_file(ML_GUARD_LISTENER, program);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::execl(program.c_str(), program.c_str(), path_.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  char buf[16] = {};
  ASSERT_GT(::read(out[0], buf, sizeof buf), 0);  // "listening"
  // The new file is written beside the old one and then renamed over it. The running process keeps
  // its old file, which now has no name, hence the " (deleted)" in its link.
  fs::copy_file(ML_GUARD_LISTENER, dir_ / "listener.new");
  fs::rename(dir_ / "listener.new", program);
  SocketObservation o = observe_socket(path_);
  ASSERT_TRUE(o.peer_exe);
  EXPECT_EQ(*o.peer_exe, program.string() + " (deleted)");
  // The canonical path has lost the ending and names the new file at the old place.
  EXPECT_EQ(o.peer_canonical, std::optional<fs::path>(fs::canonical(program)));
  // A launch of the program now at that path hands over to the running one.
  o.own_canonical = fs::canonical(program);
  EXPECT_TRUE(guard_decision(o));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(out[0]);
}

}  // namespace
}  // namespace marrowleaf
