// Window tests of the handed-over files, deep links and window state (needs
// $DISPLAY, e.g. Xvfb): a first instance of the harness application, second
// launches of it from another working directory, and a quit and restart.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include "tests/window/test_folder.hpp"

namespace stdfs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

struct Env {
  stdfs::path root, home;
  std::string id;
};

// One process of the harness, its standard input and output piped to us.
class Harness {
 public:
  Harness(const Env& env, const stdfs::path& cwd, const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      if (chdir(cwd.c_str()) != 0) _exit(126);
      setenv("HOME", env.home.c_str(), 1);
      setenv("XDG_CONFIG_HOME", (env.root / "config").c_str(), 1);
      setenv("XDG_DATA_HOME", (env.root / "data").c_str(), 1);
      setenv("XDG_CACHE_HOME", (env.root / "cache").c_str(), 1);
      setenv("XDG_RUNTIME_DIR", (env.root / "run").c_str(), 1);  // the socket goes with the test's folder
      setenv("ML_HARNESS_ID", env.id.c_str(), 1);
      std::vector<char*> argv;
      std::string exe = ML_HARNESS_PATH;
      argv.push_back(exe.data());
      std::vector<std::string> copy = args;
      for (auto& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(exe.c_str(), argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~Harness() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(stdin_);
    close(stdout_);
  }

  void eval(const std::string& window, const std::string& script) {
    std::string line = "eval " + window + " " + script + "\n";
    ASSERT_EQ(write(stdin_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }

  // The report of that key, waiting for it; null when it does not come.
  Json wait_report(const std::string& key, std::chrono::milliseconds limit = 60s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!reports_.count(key) && std::chrono::steady_clock::now() < end) {
      if (!read_some(end)) break;
    }
    return reports_.count(key) ? reports_[key] : Json();
  }

  // The exit status, waiting for it; -1 when it does not end in time.
  int wait_exit(std::chrono::milliseconds limit = 60s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status;
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      read_some(std::chrono::steady_clock::now() + 50ms);
    }
    return -1;
  }

  void terminate() { kill(pid_, SIGTERM); }
  void forget(const std::string& key) { reports_.erase(key); }
  pid_t pid() const { return pid_; }

 private:
  bool read_some(std::chrono::steady_clock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{stdout_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::max<long>(0, left.count()))) <= 0) return false;
    char buf[4096];
    ssize_t n = read(stdout_, buf, sizeof buf);
    if (n <= 0) return false;
    pending_.append(buf, static_cast<size_t>(n));
    for (size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      if (line.rfind("REPORT ", 0) != 0) continue;
      size_t sp = line.find(' ', 7);
      reports_[line.substr(7, sp - 7)] = Json::parse(line.substr(sp + 1), nullptr, false);
    }
    return true;
  }

  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1;
  bool exited_ = false;
  std::string pending_;
  std::map<std::string, Json> reports_;
};

class HandedOverFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests need a display (Xvfb)";
    char tmpl[] = "/tmp/ml-po-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    env.root = stdfs::canonical(tmpl);
    env.home = env.root / "home";
    env.id = "test.marrowleaf.po" + std::to_string(getpid());
    stdfs::create_directories(env.home / "start");
    stdfs::create_directories(env.root / "run");
    stdfs::permissions(env.root / "run", stdfs::perms::owner_all);
    // The second launch runs in a hidden folder: nothing there is in the window's scope
    // by pattern (leading-dot rule), so only what take_pending_opens allows is readable.
    stdfs::create_directories(env.home / ".elsewhere/notes");
    std::ofstream(env.home / ".elsewhere/notes/a.md") << "alpha";
    std::ofstream(env.home / ".elsewhere/notes/b.md") << "beta";
  }
  void TearDown() override {
    EXPECT_TRUE(marrowleaf::testing_support::remove_test_folder(env.root)) << env.root;
  }
  int second_launch(const std::vector<std::string>& args) {
    Harness second(env, env.home / ".elsewhere", args);
    return second.wait_exit();
  }
  Env env;
};

TEST_F(HandedOverFiles, SecondLaunchesDeepLinksAndWindowState) {
  const std::string a = (env.home / ".elsewhere/notes/a.md").string();
  const std::string b = (env.home / ".elsewhere/notes/b.md").string();
  {
    Harness first(env, env.home / "start", {});
    Json ready = first.wait_report("main:ready");
    ASSERT_FALSE(ready.is_null()) << "the first instance did not come up";
    EXPECT_EQ(ready["inner"], (Json{{"width", 800}, {"height", 600}}));
    EXPECT_EQ(first.wait_report("main:current"), (Json{{"ok", nullptr}}));
    ASSERT_FALSE(first.wait_report("about:ready").is_null());

    // Relative paths of a second launch are taken from that launch's directory.
    EXPECT_EQ(second_launch({"notes/b.md", "notes/a.md", "notes/c.pdf"}), 0);
    Json pending = first.wait_report("main:pending-1");
    ASSERT_FALSE(pending.is_null()) << "no markdown-open-pending reached the page";
    EXPECT_EQ(pending["first"], (Json{b, a}));
    EXPECT_EQ(pending["second"], Json::array());
    EXPECT_EQ(pending["reads"][0], (Json{{"err", "forbidden path: " + b}}));
    EXPECT_EQ(pending["reads"][1], (Json{{"ok", "alpha"}}));
    EXPECT_EQ(first.wait_report("main:ml-tray"), false);  // brought forward, out of the tray

    // A note link queues nothing; it reaches the page through the deep-link event.
    EXPECT_EQ(second_launch({"marrowleaf://note/abc", "notes/a.md"}), 0);
    EXPECT_EQ(first.wait_report("main:deep-link"), (Json{"marrowleaf://note/abc"}));
    Json after_link = first.wait_report("main:pending-2");
    ASSERT_FALSE(after_link.is_null());
    EXPECT_EQ(after_link["first"], Json::array());

    // Move and size the main window, wait until it has taken the shape, then quit.
    first.eval("main",
               "(async () => { const w = harness.fw.window;"
               " await w.setSize({ width: 700, height: 520 }); await w.setPosition({ x: 130, y: 90 });"
               " for (const end = Date.now() + 60000; Date.now() < end;) {"
               "  const s = await w.innerSize(), p = await w.outerPosition();"
               "  if (s.width === 700 && s.height === 520 && p.x === 130 && p.y === 90)"
               "   return harness.report('shaped', { s, p });"
               "  await new Promise((r) => setTimeout(r, 25)); }"
               " harness.report('shaped', null); })()");
    ASSERT_FALSE(first.wait_report("main:shaped").is_null()) << "the window did not take the new shape";
    first.eval("main", "harness.fw.window.close()");
    first.eval("about", "harness.fw.window.close()");
    EXPECT_EQ(first.wait_exit(), 0);
  }

  std::ifstream in(env.root / "config" / env.id / ".window-state.json");
  ASSERT_TRUE(in) << "no window-state file was written";
  Json saved = Json::parse(in, nullptr, false);
  ASSERT_TRUE(saved.is_object());
  EXPECT_FALSE(saved.contains("about"));
  EXPECT_EQ(saved["main"]["width"], 700);
  EXPECT_EQ(saved["main"]["height"], 520);
  EXPECT_EQ(saved["main"]["x"], 130);
  EXPECT_EQ(saved["main"]["y"], 90);
  EXPECT_EQ(saved["main"]["maximized"], false);
  EXPECT_EQ(saved["main"]["decorated"], true);

  // A window saved without decorations comes back without them.
  saved["main"]["decorated"] = false;
  std::ofstream(env.root / "config" / env.id / ".window-state.json") << saved.dump();

  Harness again(env, env.home / "start", {});
  Json ready = again.wait_report("main:ready");
  ASSERT_FALSE(ready.is_null());
  EXPECT_EQ(ready["inner"], (Json{{"width", 700}, {"height", 520}}));
  EXPECT_EQ(ready["outer"], (Json{{"x", 130}, {"y", 90}}));
  EXPECT_EQ(ready["decorated"], false);
  EXPECT_EQ(again.wait_report("about:ready")["inner"], (Json{{"width", 280}, {"height", 485}}));
  again.terminate();
  EXPECT_EQ(again.wait_exit(), 128 + SIGTERM);
}

TEST_F(HandedOverFiles, RestartRunsTheSameProgramAgainAfterAnOrdinaryExit) {
  Harness app(env, env.home / "start", {});
  ASSERT_FALSE(app.wait_report("main:ready").is_null());
  ASSERT_FALSE(app.wait_report("about:ready").is_null());
  app.forget("main:ready");
  app.forget("about:ready");
  app.eval("main", "harness.fw.invoke('plugin:process|restart')");
  // The same process (exec keeps the pid and our pipes) comes up again...
  ASSERT_FALSE(app.wait_report("main:ready").is_null()) << "the application did not come back";
  // ...after the exit handlers ran: the window state was written on the way out.
  EXPECT_TRUE(stdfs::exists(env.root / "config" / env.id / ".window-state.json"));
  // The About window may not restart anything.
  ASSERT_FALSE(app.wait_report("about:ready").is_null());
  app.eval("about", "harness.attempt(() => harness.fw.invoke('plugin:process|restart'))"
                    ".then((r) => harness.report('restart', r))");
  EXPECT_EQ(app.wait_report("about:restart"),
            (Json{{"err", "Command plugin:process|restart not allowed by ACL"}}));
  app.terminate();
  EXPECT_EQ(app.wait_exit(), 128 + SIGTERM);
}

}  // namespace
