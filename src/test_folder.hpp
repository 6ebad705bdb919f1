// Tests that launch windows: removing a test's folder once the application has ended.
// WebKit's helper processes outlive the application for a moment and may still be writing
// their caches there, so the removal is tried again until the folder is gone.
#pragma once

#include <chrono>
#include <filesystem>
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

}  // namespace marrowleaf::testing_support
