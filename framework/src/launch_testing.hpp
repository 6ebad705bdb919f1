/*
 * Starts a program with fork and execv, gathers what it prints and tracks how it ends. Output is
 * pulled from a non-blocking pipe whenever a caller asks, and the exit status is stored once the
 * process has been reaped, so both can be polled through wait_for.
 */
#pragma once
// Launches of a test harness application for the framework's process tests: one process,
// its standard output and error read together, its exit status.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fw/json.hpp"

namespace fw::launch_testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls a condition; the limit only bounds a broken run.
bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds limit = 60s) {
  auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tried before the clock, so one that already holds succeeds even with a limit
  // of zero.
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    ::poll(nullptr, 0, 10);
  }
  return true;
}

// One harness process, its standard output and error in one pipe.
class Launch {
 public:
  Launch(const char* exe, const std::vector<std::string>& env, const std::vector<std::string>& args, const fs::path& cwd) {
    int out[2];
    // Both ends close on exec; the dup2 copies don't inherit that flag, so the harness keeps just
    // its outputs.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      // putenv stores the pointer itself; env outlives the execv, and only the child's environment
      // changes.
      for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> argv{const_cast<char*>(exe)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(exe, argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
  }
  ~Launch() {
    // No status means not yet reaped. A reaped pid may belong to another process, so it mustn't be
    // signalled.
    if (!status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }

  const std::string& output() {
    char buf[4096];
    for (ssize_t n; (n = ::read(out_, buf, sizeof buf)) > 0;) text_.append(buf, size_t(n));
    return text_;
  }
  size_t count(const std::string& what) {
    const std::string& t = output();
    size_t n = 0;
    // Steps by one, so overlapping matches count: "aa" occurs twice in "aaa".
    for (size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + 1)) ++n;
    return n;
  }
  // The JSON of each "LAUNCH" line so far.
  std::vector<Json> launches() {
    std::vector<Json> out;
    std::istringstream in(output());
    // getline also returns an unfinished last line, which may parse to a discarded value.
    for (std::string line; std::getline(in, line);)
      if (line.rfind("LAUNCH ", 0) == 0) out.push_back(Json::parse(line.substr(7), nullptr, false));
    return out;
  }
  bool running() {
    if (status_) return false;
    int st;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      // A signal's death follows the shell's convention: SIGKILL (9) gives 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return false;
    }
    return true;
  }
  std::optional<int> wait_exit() {
    wait_for([this] { return !running(); });
    // Empty if the process is still running at the limit.
    return status_;
  }
  void stop() {
    if (running()) ::kill(pid_, SIGTERM);
    wait_exit();
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string text_;
  std::optional<int> status_;
};

}  // namespace fw::launch_testing
