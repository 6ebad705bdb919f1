// A window probe run once for a test suite, alone on a private display (the pointer must be
// the suite's alone while other window tests open windows on the shared display), under an
// isolated home, with the report it wrote.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fw/json.hpp"
#include "tests/window/test_display.hpp"
#include "tests/window/test_folder.hpp"

namespace marrowleaf::testing_support {

struct ProbeRun {
  pid_t xvfb = -1;  // not above 0 when no display would start: nothing ran then
  std::filesystem::path root;
  CommandRun run;
  fw::Json report;  // discarded when the probe wrote none or no JSON
};

// Runs `exe --report FILE [args]`; `name` tells the suite's folder apart in the temporary folder.
inline ProbeRun run_probe_alone(const std::string& exe, const std::string& name, const std::string& args = "") {
  ProbeRun probe;
  probe.xvfb = start_private_display();
  if (probe.xvfb <= 0) return probe;
  probe.root = std::filesystem::temp_directory_path() / ("ml-" + name + "-" + std::to_string(::getpid()));
  isolate_home(probe.root);
  const std::filesystem::path report_file = probe.root / "report.json";
  probe.run = run_command(exe + " --report " + report_file.string() + (args.empty() ? "" : " " + args));
  std::ifstream in(report_file);
  std::stringstream text;
  text << in.rdbuf();
  probe.report = fw::Json::parse(text.str(), nullptr, false);
  return probe;
}

// Stops the display; true once the suite's folder is gone.
inline bool end_probe_run(const ProbeRun& probe) {
  stop_private_display(probe.xvfb);
  return probe.root.empty() || remove_test_folder(probe.root);
}

// A suite over one run of the pointer probe `Suite::kExe` (named `Suite::kName`): each test
// starts from a report of a run that ended well, saw no page error and reached the page with
// the pointer.
template <typename Suite>
class PointerProbeSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    probe_ = run_probe_alone(Suite::kExe, Suite::kName);
    ASSERT_GT(probe_.xvfb, 0) << "needs Xvfb and xdotool";
  }
  static void TearDownTestSuite() { EXPECT_TRUE(end_probe_run(probe_)) << probe_.root; }
  void SetUp() override {
    ASSERT_EQ(probe_.run.status, 0) << probe_.run.output;
    ASSERT_TRUE(probe_.report.is_object()) << "no report\n" << probe_.run.output;
    ASSERT_EQ(probe_.report["errors"], fw::Json::array()) << probe_.report.dump();
    ASSERT_FALSE(probe_.report.contains("failure")) << probe_.report.dump();
    ASSERT_TRUE(probe_.report["offset"].is_array()) << "the pointer never reached the page: " << probe_.report.dump();
  }

  static inline ProbeRun probe_;
};

}  // namespace marrowleaf::testing_support
