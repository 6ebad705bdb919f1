// cold_open_window_probe: the application page from the embedded table in a real window of
// our framework, with a page script given at run time; writes what the script reports to
// FILE. The cold-open benchmark (packages/web/bench/coldOpen.mjs) runs it once per load, so
// every load starts a new web process over the same profile (HOME and XDG folders).
//
//   cold_open_window_probe --script FILE --report FILE

#include <fstream>
#include <iostream>
#include <sstream>

#include "probe_window.hpp"

int main(int argc, char** argv) {
  std::string report;
  std::string script_path;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--report") report = argv[i + 1];
    if (flag == "--script") script_path = argv[i + 1];
  }
  if (report.empty() || script_path.empty()) {
    std::cerr << "usage: cold_open_window_probe --script FILE --report FILE\n";
    return 2;
  }
  std::ifstream script_file(script_path);
  if (!script_file) {
    std::cerr << "cold_open_window_probe: cannot read " << script_path << "\n";
    return 2;
  }
  std::stringstream script;
  script << script_file.rdbuf();

  return marrowleaf::run_probe_window("coldopen", script.str(), report, [](const marrowleaf::config::Context& ctx) {
    return ctx.config.content_security_policy;
  });
}
