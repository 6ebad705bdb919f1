// Tests that launch windows: an isolated home for them, running a probe to its end, and
// removing a test's folder once the application has ended.
// WebKit's helper processes outlive the application for a moment and may still be writing
// their caches there, so the removal is tried again until the folder is gone.
#pragma once

#include <stdlib.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

namespace marrowleaf::testing_support {

// True once the folder is gone; false when it still resists after a minute.
inline bool remove_test_folder(const std::filesystem::path& dir) {
  auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (;;) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (!std::filesystem::exists(std::filesystem::symlink_status(dir, ec))) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A fresh folder `root` whose home, data, cache, configuration and runtime folders this
// process and the windows it starts use from now on. The runtime folder is private (0700), so
// the application takes it for its single-instance socket and lock: window tests of one
// machine never meet each other's instance, nor the user's own.
inline void isolate_home(const std::filesystem::path& root) {
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "home");
  std::filesystem::create_directories(root / "run");
  std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
}

struct CommandRun {
  int status = -1;  // as pclose gives it
  std::string output;  // standard output and error together
};

// Runs a probe's command line to its end.
inline CommandRun run_command(const std::string& command) {
  CommandRun run;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return run;
  std::array<char, 4096> buf{};
  while (std::fgets(buf.data(), buf.size(), pipe)) run.output += buf.data();
  run.status = ::pclose(pipe);
  return run;
}

}  // namespace marrowleaf::testing_support
