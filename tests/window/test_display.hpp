// Window tests that drive the real pointer or keyboard: a private X server, so that
// pointer moves, key presses and focus belong to one test alone while other window
// tests run on the shared display at the same time.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace marrowleaf::testing_support {

// Standard output of a shell command.
inline std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* f = ::popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    ::pclose(f);
  }
  return out;
}

// Starts Xvfb on a free display and points DISPLAY at it; -1 when none would start
// (DISPLAY is then left as it was).
inline pid_t start_private_display() {
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      // No key repeat: on a busy machine a typed key's release can come late enough for the
      // server to repeat it ("Beta" typed as "Betaaaaaaaaaaa").
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1200x24", "-nolisten", "tcp",
               "-noreset", "-r", nullptr);
      ::_exit(127);
    }
    ::close(fds[1]);
    // The server writes its display number and a line break once it accepts connections.
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) {
      ::waitpid(pid, nullptr, 0);
      continue;
    }
    if (command_output("DISPLAY=:" + number + " xdotool getdisplaygeometry 2>/dev/null").empty()) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
      continue;
    }
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    return pid;
  }
  return -1;
}

inline void stop_private_display(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace marrowleaf::testing_support
