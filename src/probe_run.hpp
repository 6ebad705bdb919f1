// A window probe run once for a test suite, alone on a private display (the pointer must be
// the suite's alone while other window tests open windows on the shared display), under an
// isolated home, with the report it wrote.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fw/json.hpp"
#include "src/test_display.hpp"
#include "src/test_folder.hpp"

namespace marrowleaf::testing_support {

struct ProbeRun {
  pid_t xvfb = -1;  // not above 0 when no display would start: nothing ran then
  std::filesystem::path root;
  CommandRun run;
  fw::Json report;  // discarded when the probe wrote none or no JSON
};

// Runs `exe --report FILE`; `name` tells the suite's folder apart in the temporary folder.
inline ProbeRun run_probe_alone(const std::string& exe, const std::string& name) {
  ProbeRun probe;
  probe.xvfb = start_private_display();
  if (probe.xvfb <= 0) return probe;
  probe.root = std::filesystem::temp_directory_path() / ("ml-" + name + "-" + std::to_string(::getpid()));
  isolate_home(probe.root);
  const std::filesystem::path report_file = probe.root / "report.json";
  probe.run = run_command(exe + " --report " + report_file.string());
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

}  // namespace marrowleaf::testing_support
