// boot_window_probe: opens the application page from the embedded table in a real
// window of our framework, exactly as the application does (its Context, policy,
// page scheme, asset protocol and commands), and writes to FILE what boot_probe.js
// saw: the first screen and every error the page raised.
//
//   boot_window_probe --report FILE

#include <fstream>
#include <iostream>
#include <sstream>

#include "probe_window.hpp"

int main(int argc, char** argv) {
  std::string report;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--report") report = argv[i + 1];
  if (report.empty()) {
    std::cerr << "usage: boot_window_probe --report FILE\n";
    return 2;
  }
  std::ifstream script_file(ML_PROBE_JS);
  std::stringstream script;
  script << script_file.rdbuf();

  return marrowleaf::run_probe_window("bootcheck", script.str(), report, [](const marrowleaf::config::Context& ctx) {
    return ctx.config.content_security_policy;
  });
}
