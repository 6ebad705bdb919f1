// Launch tests of build/marrowleaf: single instance, argument restart, the main window,
// its folders, the menu and the About window. Each test runs its own Xvfb (or uses
// $DISPLAY when there is no Xvfb) and needs xdotool, xwininfo and xprop. Each launch gets
// a home folder of its own, and each test a private runtime folder ($XDG_RUNTIME_DIR)
// holding its single-instance socket, so tests run side by side; one test launches without
// a runtime folder and proves the socket in this user's folder under /tmp.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fw/json.hpp"
#include "fw/single_instance.hpp"
#include "tests/window/test_display.hpp"
#include "tests/window/test_folder.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The socket of launches whose only XDG_ variable is $XDG_RUNTIME_DIR = `runtime` (none at
// all when it is empty: the one in this user's folder under /tmp), computed as they do.
std::string socket_for(const fs::path& runtime) {
  if (runtime.empty())
    ::unsetenv("XDG_RUNTIME_DIR");
  else
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  return fw::single_instance::socket_path(ML_APP_IDENTIFIER).value();
}

bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return cond();
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

using marrowleaf::testing_support::command_output;

// The process listening at the path ("pid <n>: <executable>"), for messages.
std::string listener_at(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  std::string out = "nobody";
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
    std::error_code ec;
    out = "pid " + std::to_string(cred.pid) + ": " +
          fs::read_symlink("/proc/" + std::to_string(cred.pid) + "/exe", ec).string();
  }
  ::close(fd);
  return out;
}

bool socket_answers(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

struct Proc {
  pid_t pid = -1;
  fs::path log;
  std::optional<int> status;  // exit status once it ended

  bool running() {
    if (status) return false;
    int st;
    pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return false;
    }
    return true;
  }
  bool wait_exit(std::chrono::milliseconds limit) {
    return wait_for([this] { return !running(); }, limit);
  }
  void stop(int sig = SIGTERM) {
    if (running()) {
      ::kill(pid, sig);
      if (!wait_exit(10s)) {
        ::kill(pid, SIGKILL);
        wait_exit(5s);
      }
    }
  }
  std::string output() const { return read_file(log); }
};

// Without Xvfb the tests use the display they were given.
pid_t g_xvfb = -1;

class LaunchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { g_xvfb = marrowleaf::testing_support::start_private_display(); }
  static void TearDownTestSuite() {
    marrowleaf::testing_support::stop_private_display(g_xvfb);
    g_xvfb = -1;
  }

  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "these tests need Xvfb or a display";
    root_ = fs::temp_directory_path() /
            ("ml-launch-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "work");
    if (shared_socket_) {
      socket_ = socket_for({});
      // That socket path is the same for every clone of the repository this user runs:
      // launch tests of other builds wait here rather than take it from under this one.
      machine_lock_ = ::open((socket_ + ".test-lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_GE(machine_lock_, 0) << std::strerror(errno);
      while (::flock(machine_lock_, LOCK_EX) != 0) ASSERT_EQ(errno, EINTR) << std::strerror(errno);
      ASSERT_FALSE(socket_answers(socket_)) << "a Marrowleaf instance is running (" << listener_at(socket_)
                                            << "); this test needs it closed";
    } else {
      runtime_ = root_ / "run";
      fs::create_directories(runtime_);
      fs::permissions(runtime_, fs::perms::owner_all);
      socket_ = socket_for(runtime_);
      ASSERT_EQ(fs::path(socket_).parent_path(), runtime_);
    }
    remove_socket_path();
  }
  void TearDown() override {
    for (auto& p : procs_) p.stop(SIGKILL);
    remove_socket_path();
    EXPECT_TRUE(marrowleaf::testing_support::remove_test_folder(root_)) << root_;
    if (machine_lock_ >= 0) ::close(machine_lock_);
  }

  void remove_socket_path() {
    std::error_code ec;
    fs::remove_all(socket_, ec);
  }

  Proc& launch(const fs::path& exe, const std::vector<std::string>& args, fs::path cwd = {}) {
    if (cwd.empty()) cwd = root_ / "work";
    Proc p;
    p.log = root_ / ("log-" + std::to_string(procs_.size()) + ".txt");
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      if (v.rfind("HOME=", 0) == 0 || v.rfind("XDG_", 0) == 0) continue;
      env.push_back(v);
    }
    env.push_back("HOME=" + (root_ / "home").string());
    if (!runtime_.empty()) env.push_back("XDG_RUNTIME_DIR=" + runtime_.string());
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    p.pid = ::fork();
    if (p.pid == 0) {
      FILE* f = std::fopen(p.log.c_str(), "w");
      ::dup2(fileno(f), 1);
      ::dup2(fileno(f), 2);
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      ::execve(exe.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    procs_.push_back(p);
    return procs_.back();
  }

  // Visible X windows of a process with exactly this title.
  // A window that goes while xdotool walks the tree makes it stop with an X error (and
  // an answer of nothing): that walk is taken again.
  static std::vector<std::string> windows(pid_t pid, const std::string& title) {
    for (;;) {
      std::string out = command_output("xdotool search --all --onlyvisible --pid " + std::to_string(pid) + " --name '^" +
                                   title + "$' 2>&1");
      if (out.find("X Error") != std::string::npos) continue;
      std::vector<std::string> ids;
      std::stringstream ss(out);
      for (std::string id; ss >> id;)
        if (id.find_first_not_of("0123456789") == std::string::npos) ids.push_back(id);
      return ids;
    }
  }

  static std::string focused_window() {
    std::string out = command_output("xdotool getwindowfocus 2>/dev/null");
    return out.substr(0, out.find('\n'));
  }

  static std::pair<int, int> size_of(const std::string& id) {
    std::string info = command_output(id == "root" ? "xwininfo -root" : "xwininfo -id " + id);
    int w = -1, h = -1;
    if (auto at = info.find("Width: "); at != std::string::npos) w = std::atoi(info.c_str() + at + 7);
    if (auto at = info.find("Height: "); at != std::string::npos) h = std::atoi(info.c_str() + at + 8);
    return {w, h};
  }

  static void key(const std::string& window, const std::string& keys) {
    command_output("xdotool windowfocus --sync " + window + " key --clearmodifiers " + keys + " 2>&1");
  }

  static mode_t mode_of(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }

  // A running first instance with its window shown and focused (the reveal is through:
  // it shows the window, then focuses it, which maps it again).
  Proc& start_first() {
    Proc& first = launch(ML_EXECUTABLE, {});
    EXPECT_TRUE(wait_for([&] { return socket_answers(socket_); }, 30s)) << first.output();
    EXPECT_TRUE(wait_for([&] {
      auto shown = windows(first.pid, "Marrowleaf");
      return shown.size() == 1 && focused_window() == shown[0];
    }, 30s)) << first.output();
    return first;
  }

  bool shared_socket_ = false;  // launches without a runtime folder: the socket under /tmp
  fs::path root_;
  fs::path runtime_;  // the launches' $XDG_RUNTIME_DIR; empty: they have none
  std::string socket_;
  std::deque<Proc> procs_;  // stable references while launches are added
  int machine_lock_ = -1;
};

// Launches without any XDG_ variable: the socket a user gets who has no runtime folder.
class LaunchWithoutRuntimeFolder : public LaunchTest {
 protected:
  void SetUp() override {
    shared_socket_ = true;
    LaunchTest::SetUp();
  }
};

TEST_F(LaunchTest, SecondLaunchHandsOverAndExits) {
  Proc& first = start_first();
  struct stat st;
  ASSERT_EQ(::lstat(socket_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(windows(first.pid, "Marrowleaf").size(), 1u);
  const std::string main = windows(first.pid, "Marrowleaf")[0];

  fs::create_symlink(ML_EXECUTABLE, root_ / "link-to-marrowleaf");
  fs::create_directories(root_ / "other dir");
  struct Case {
    fs::path exe;
    std::vector<std::string> args;
    fs::path cwd;
  };
  const Case cases[] = {
      {ML_EXECUTABLE, {"notes.md"}, root_ / "work"},
      {root_ / "link-to-marrowleaf", {"list.TXT", "b c.md"}, root_ / "other dir"},
  };
  for (const auto& c : cases) {
    // The window out of sight (unmapped, as a window manager minimises): the running
    // instance brings it back when it takes the launch. What it does with the launch's
    // files and folder is pending_opens_window_test's to show.
    command_output("xdotool windowunmap --sync " + main);
    ASSERT_TRUE(wait_for([&] { return windows(first.pid, "Marrowleaf").empty(); }, 30s));
    Proc& second = launch(c.exe, c.args, c.cwd);
    ASSERT_TRUE(second.wait_exit(60s)) << "the second launch did not end: " << second.output();
    EXPECT_EQ(second.status, std::optional<int>(0)) << second.output();
    EXPECT_TRUE(wait_for([&] { return windows(first.pid, "Marrowleaf") == std::vector<std::string>{main}; }, 30s))
        << "the running instance did not take the launch:\n" << first.output();
  }
  // A launch's folder and files are the user's business: nothing of them is logged.
  std::string log = first.output();
  for (const std::string& word : {std::string("notes.md"), std::string("list.TXT"), std::string("other dir")})
    EXPECT_EQ(log.find(word), std::string::npos) << word << " in:\n" << log;
  EXPECT_TRUE(first.running());

  // The socket file goes with the instance.
  first.stop(SIGTERM);
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket_)));
}

TEST_F(LaunchTest, CopyAtAnotherPathRunsItsOwnInstance) {
  Proc& first = start_first();
  fs::create_directories(root_ / "copy");
  fs::copy_file(ML_EXECUTABLE, root_ / "copy/marrowleaf");
  fs::permissions(root_ / "copy/marrowleaf", fs::perms::owner_all);
  Proc& copy = launch(root_ / "copy/marrowleaf", {"notes.md"});
  EXPECT_TRUE(wait_for([&] { return !windows(copy.pid, "Marrowleaf").empty(); }, 30s)) << copy.output();
  EXPECT_TRUE(copy.running()) << copy.output();
  EXPECT_TRUE(first.running());
}

// scripts/with-profile (what `scripts/run --profile NAME` starts the application with): a second
// device of this machine runs beside the first, with folders and a socket of its own, and a
// launch in the profile hands over to the profile's instance, not to the first. (A short test
// name: the test's folder is in the profile socket's path, which a socket address bounds.)
TEST_F(LaunchTest, Profile) {
  Proc& first = start_first();
  const fs::path profile = root_ / "home/.local/share/marrowleaf-profiles/phone";
  Proc& second = launch(ML_WITH_PROFILE, {"phone", ML_EXECUTABLE});
  ASSERT_TRUE(wait_for([&] { return windows(second.pid, "Marrowleaf").size() == 1; }, 60s)) << second.output();
  EXPECT_TRUE(first.running()) << first.output();
  EXPECT_TRUE(second.running()) << second.output();

  // Its data (the page's database among them), configuration and cache lie in the profile,
  // private; the first instance's folders stay where they were.
  for (const char* kind : {"data", "config", "cache"}) {
    const fs::path dir = profile / kind / ML_APP_IDENTIFIER;
    EXPECT_TRUE(fs::is_directory(dir)) << dir;
    EXPECT_EQ(mode_of(dir), 0700u) << dir;
  }
  EXPECT_TRUE(wait_for([&] { return fs::is_directory(profile / "data" / ML_APP_IDENTIFIER / "webkit"); }, 60s))
      << "the profile's page keeps its database elsewhere";
  EXPECT_TRUE(fs::is_directory(root_ / "home/.local/share" / ML_APP_IDENTIFIER / "webkit"));
  EXPECT_EQ(mode_of(profile / "run"), 0700u);

  // Each instance listens at its own socket.
  const std::string profile_socket = socket_for(profile / "run");
  ASSERT_TRUE(wait_for([&] { return socket_answers(profile_socket); }, 30s)) << second.output();
  EXPECT_NE(profile_socket, socket_);
  EXPECT_NE(listener_at(profile_socket).find("pid " + std::to_string(second.pid) + ":"), std::string::npos)
      << listener_at(profile_socket);
  EXPECT_NE(listener_at(socket_).find("pid " + std::to_string(first.pid) + ":"), std::string::npos) << listener_at(socket_);

  // Another launch in the profile is taken by the profile's instance and ends.
  Proc& again = launch(ML_WITH_PROFILE, {"phone", ML_EXECUTABLE});
  ASSERT_TRUE(again.wait_exit(60s)) << "the profile's second launch did not end: " << again.output();
  EXPECT_EQ(again.status, std::optional<int>(0)) << again.output();
  EXPECT_TRUE(first.running());
  EXPECT_TRUE(second.running());
  EXPECT_EQ(windows(second.pid, "Marrowleaf").size(), 1u);

  // A name that is no plain folder name is refused before anything starts.
  Proc& refused = launch(ML_WITH_PROFILE, {"../phone", ML_EXECUTABLE});
  ASSERT_TRUE(refused.wait_exit(30s)) << refused.output();
  EXPECT_EQ(refused.status, std::optional<int>(2)) << refused.output();
  EXPECT_FALSE(fs::exists(root_ / "home/.local/share/phone"));
}

TEST_F(LaunchTest, SomethingElseAtTheSocketPathIsLeftAlone) {
  fs::path target = root_ / "target";
  { std::ofstream(target) << "x"; }
  struct Obstacle {
    const char* what;
    std::function<void()> make;
    std::function<bool()> still_there;
  };
  int foreign_fd = -1;
  std::vector<Obstacle> obstacles = {
      {"a regular file", [&] { std::ofstream(socket_) << "keep me"; }, [&] { return read_file(socket_) == "keep me"; }},
      {"a directory", [&] { fs::create_directory(socket_); }, [&] { return fs::is_directory(fs::symlink_status(socket_)); }},
      {"a symbolic link", [&] { fs::create_symlink(target, socket_); },
       [&] { return fs::is_symlink(fs::symlink_status(socket_)); }},
  };
  if (::geteuid() == 0) {
    obstacles.push_back({"another user's socket",
                         [&] {
                           foreign_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                           sockaddr_un addr{};
                           addr.sun_family = AF_UNIX;
                           std::strncpy(addr.sun_path, socket_.c_str(), sizeof addr.sun_path - 1);
                           ::bind(foreign_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
                           ::listen(foreign_fd, 4);
                           ::chown(socket_.c_str(), 65534, 65534);
                         },
                         [&] {
                           struct stat st;
                           return ::lstat(socket_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == 65534;
                         }});
  }
  for (auto& o : obstacles) {
    SCOPED_TRACE(o.what);
    remove_socket_path();
    o.make();
    Proc& app = launch(ML_EXECUTABLE, {});
    EXPECT_TRUE(wait_for([&] { return !windows(app.pid, "Marrowleaf").empty(); }, 30s)) << app.output();
    // Without the service a second launch runs on its own too.
    Proc& second = launch(ML_EXECUTABLE, {});
    EXPECT_TRUE(wait_for([&] { return !windows(second.pid, "Marrowleaf").empty(); }, 30s)) << second.output();
    EXPECT_TRUE(second.running()) << second.output();
    EXPECT_TRUE(app.running());
    EXPECT_TRUE(o.still_there());
    second.stop();
    app.stop();
    EXPECT_TRUE(o.still_there());
  }
  if (foreign_fd >= 0) ::close(foreign_fd);
}

TEST_F(LaunchTest, StaleSocketOfAKilledInstanceIsReplaced) {
  Proc& first = start_first();
  struct stat before;
  ASSERT_EQ(::lstat(socket_.c_str(), &before), 0);
  first.stop(SIGKILL);
  ASSERT_TRUE(fs::exists(fs::symlink_status(socket_)));  // left behind
  ASSERT_FALSE(socket_answers(socket_));

  Proc& next = launch(ML_EXECUTABLE, {});
  ASSERT_TRUE(wait_for([&] { return socket_answers(socket_); }, 30s)) << next.output();
  Proc& second = launch(ML_EXECUTABLE, {"notes.md"});
  EXPECT_TRUE(second.wait_exit(60s)) << second.output();
  EXPECT_EQ(second.status, std::optional<int>(0)) << second.output();
  EXPECT_TRUE(next.running());
}

TEST_F(LaunchTest, NonUtf8ArgumentRestartsWithoutIt) {
  Proc& app = launch(ML_EXECUTABLE, {"first.md", "bad-\xff\xfe", "third.md"});
  std::string exe = fs::canonical(ML_EXECUTABLE).string();
  std::string expected = exe + std::string("\0first.md\0third.md\0", 19);
  fs::path cmdline = "/proc/" + std::to_string(app.pid) + "/cmdline";
  EXPECT_TRUE(wait_for([&] { return read_file(cmdline) == expected; }, 30s))
      << testing::PrintToString(read_file(cmdline)) << "\n" << app.output();
  EXPECT_TRUE(app.running()) << app.output();

  // All valid: no restart, the arguments stay as given.
  app.stop();
  remove_socket_path();
  Proc& plain = launch(ML_EXECUTABLE, {"a.md", "b.md"});
  fs::path plain_cmdline = "/proc/" + std::to_string(plain.pid) + "/cmdline";
  EXPECT_TRUE(wait_for([&] { return !windows(plain.pid, "Marrowleaf").empty(); }, 30s));
  EXPECT_EQ(read_file(plain_cmdline), std::string(ML_EXECUTABLE) + std::string("\0a.md\0b.md\0", 11));
}

TEST_F(LaunchTest, MainWindowFoldersMenuAndAboutWindow) {
  // A configuration folder from before, open to everyone.
  fs::path config = root_ / "home/.config" / ML_APP_IDENTIFIER;
  fs::create_directories(config);
  ::chmod(config.c_str(), 0755);

  // The window shows when its page has loaded, or 5 s after setup at the latest; the wait
  // is longer only for a machine under load (timing is not what this checks).
  Proc& app = launch(ML_EXECUTABLE, {});
  ASSERT_TRUE(wait_for([&] {
    auto shown = windows(app.pid, "Marrowleaf");
    return shown.size() == 1 && focused_window() == shown[0];
  }, 30s)) << "no window \"Marrowleaf\" revealed\n" << app.output();
  std::string main = windows(app.pid, "Marrowleaf")[0];
  EXPECT_EQ(size_of(main), std::make_pair(1440, 900));
  EXPECT_NE(command_output("xprop -id " + main + " WM_NORMAL_HINTS").find("minimum size: 480 by 480"), std::string::npos);

  for (const auto& dir : {config, root_ / "home/.local/share" / ML_APP_IDENTIFIER,
                          root_ / "home/.cache" / ML_APP_IDENTIFIER}) {
    EXPECT_EQ(mode_of(dir), 0700u) << dir;
  }

  // Application menu (F10 opens its first submenu), first item: About.
  key(main, "F10 Down Return");
  ASSERT_TRUE(wait_for([&] { return windows(app.pid, "About Marrowleaf").size() == 1; }, 30s)) << app.output();
  std::string about = windows(app.pid, "About Marrowleaf")[0];
  EXPECT_EQ(size_of(about), std::make_pair(280, 485));
  {  // centred on the screen
    auto [sw, sh] = size_of("root");
    std::string info = command_output("xwininfo -id " + about);
    int x = std::atoi(info.c_str() + info.find("Absolute upper-left X:") + 22);
    int y = std::atoi(info.c_str() + info.find("Absolute upper-left Y:") + 22);
    EXPECT_NEAR(x, (sw - 280) / 2, 2);
    EXPECT_NEAR(y, (sh - 485) / 2, 2);
  }
  std::string hints = command_output("xprop -id " + about + " WM_NORMAL_HINTS");
  EXPECT_NE(hints.find("minimum size: 280 by 485"), std::string::npos) << hints;  // fixed size
  EXPECT_NE(hints.find("maximum size: 280 by 485"), std::string::npos) << hints;
  // Choosing it again focuses the one About window.
  key(main, "F10 Down Return");
  EXPECT_TRUE(wait_for([&] { return focused_window() == about; }, 30s)) << "the About window was not focused";
  EXPECT_EQ(windows(app.pid, "About Marrowleaf").size(), 1u);

  // Shift+Ctrl+W closes the focused window only.
  key(about, "shift+ctrl+w");
  EXPECT_TRUE(wait_for([&] { return windows(app.pid, "About Marrowleaf").empty(); }, 30s));
  EXPECT_EQ(windows(app.pid, "Marrowleaf").size(), 1u);
  EXPECT_TRUE(app.running());

  // Closing the last window ends the application, and the socket goes with it.
  key(main, "shift+ctrl+w");
  ASSERT_TRUE(app.wait_exit(30s)) << app.output();
  EXPECT_EQ(app.status, std::optional<int>(0)) << app.output();
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket_)));
}

// The socket is "<identifier>_si.sock" in this user's private folder under /tmp; a second
// launch hands over to the instance listening there, which removes it at its end.
TEST_F(LaunchWithoutRuntimeFolder, TheSocketIsInTheUsersFolderUnderTmp) {
  const std::string stem = std::regex_replace(std::string(ML_APP_IDENTIFIER), std::regex("[^A-Za-z0-9_]"), "_");
  EXPECT_EQ(socket_, "/tmp/" + stem + "-" + std::to_string(::geteuid()) + "/" + stem + "_si.sock");
  Proc& first = start_first();
  struct stat st;
  ASSERT_EQ(::lstat(socket_.c_str(), &st), 0) << first.output();
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  Proc& second = launch(ML_EXECUTABLE, {"notes.md"});
  ASSERT_TRUE(second.wait_exit(60s)) << "the second launch did not end: " << second.output();
  EXPECT_EQ(second.status, std::optional<int>(0)) << second.output();
  EXPECT_TRUE(first.running());
  first.stop(SIGTERM);
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket_)));
}

}  // namespace
