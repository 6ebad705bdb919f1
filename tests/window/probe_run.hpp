// A window probe run once for a test suite, alone on a private display (the pointer must be
// the suite's alone while other window tests open windows on the shared display), under an
// isolated home, with the report it wrote.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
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
  std::string failure;  // why the probe was not started (a part it needs did not start)
  bool recorded = false;  // read from another process's run: it has no display or folder here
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
  if (probe.recorded) return true;
  stop_private_display(probe.xvfb);
  return probe.root.empty() || remove_test_folder(probe.root);
}

// ctest starts a process for each test of a suite, and a probe drives the whole window for a
// minute or more: one run serves them all. The suite's fixture (ml_add_gtest SHARED_RUN) runs
// the suite once with ML_PROBE_RECORD_FRESH set, which records its probe run in the file
// ML_PROBE_RECORD names; each test's own process then reads that record. Without the variable,
// or without a record (the binary run by hand), a process makes its own run.
template <typename Run>
ProbeRun shared_probe_run(Run&& run) {
  const char* file = std::getenv("ML_PROBE_RECORD");
  const bool fresh = std::getenv("ML_PROBE_RECORD_FRESH") != nullptr;
  if (file && !fresh) {
    std::ifstream in(file);
    const fw::Json saved = fw::Json::parse(in, nullptr, false);
    if (saved.is_object()) {
      ProbeRun probe;
      probe.recorded = true;
      probe.xvfb = saved.value("display", false) ? 1 : -1;
      probe.failure = saved.value("failure", "");
      probe.run.status = saved.value("status", -1);
      probe.run.output = saved.value("output", "");
      probe.report = saved["report"].is_null() ? fw::Json(fw::Json::value_t::discarded) : saved["report"];
      return probe;
    }
  }
  ProbeRun probe = run();
  if (file) {
    const fw::Json saved = {{"display", probe.xvfb > 0},
                            {"failure", probe.failure},
                            {"status", probe.run.status},
                            {"output", probe.run.output},
                            {"report", probe.report.is_discarded() ? fw::Json() : probe.report}};
    // Written whole before it is named, so a reader never sees half a record.
    const std::string partial = std::string(file) + ".partial";
    std::ofstream(partial) << saved.dump();
    std::filesystem::rename(partial, file);
  }
  return probe;
}

// A suite over one run of the pointer probe `Suite::kExe` (named `Suite::kName`): each test
// starts from a report of a run that ended well, saw no page error and reached the page with
// the pointer.
template <typename Suite>
class PointerProbeSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    probe_ = shared_probe_run([] { return run_probe_alone(Suite::kExe, Suite::kName); });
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
