// The front end boots in the real window from the embedded table (needs $DISPLAY):
// the first screen renders and the page raises no error, neither to its own
// listeners nor on the webview's console.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fw/json.hpp"
#include "tests/window/test_folder.hpp"

namespace {

namespace fs = std::filesystem;

TEST(BootWindow, TheEmbeddedPageBootsToItsFirstScreenWithoutErrors) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display (Xvfb)";
  const fs::path root = fs::temp_directory_path() / ("ml-boot-window-" + std::to_string(getpid()));
  marrowleaf::testing_support::isolate_home(root);
  setenv("FW_CONSOLE", "1", 1);  // the webview's console messages go to the probe's output

  const fs::path report = root / "report.json";
  const auto run = marrowleaf::testing_support::run_command(std::string(ML_PROBE_EXE) + " --report " + report.string());
  const std::string& output = run.output;
  EXPECT_EQ(run.status, 0) << output;
  std::ifstream in(report);
  std::stringstream text;
  text << in.rdbuf();
  const fw::Json r = fw::Json::parse(text.str(), nullptr, false);
  ASSERT_TRUE(r.is_object()) << "no report\n" << output;
  EXPECT_EQ(r.value("rendered", false), true) << r.dump();
  // Nobody is signed in on a fresh data folder: the onboarding.
  EXPECT_EQ(r.value("screen", fw::Json()).dump(), "\"onboarding\"") << r.dump();
  EXPECT_EQ(r["errors"], fw::Json::array()) << r.dump();

  // WebKitGTK reports the viewport key "interactive-widget" (which the page declares
  // for browsers that know it) as an error while ignoring it; that one line is expected.
  const std::string viewport_notice = "Viewport argument key \"interactive-widget\" not recognized and ignored.";
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const bool console_error = line.find("CONSOLE") != std::string::npos && line.find("ERROR") != std::string::npos;
    EXPECT_FALSE(console_error && line.find(viewport_notice) == std::string::npos) << line;
  }
  EXPECT_TRUE(marrowleaf::testing_support::remove_test_folder(root)) << root;
}

}  // namespace
