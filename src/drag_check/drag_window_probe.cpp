// drag_window_probe: opens the application page from the embedded table in a real
// window of our framework, exactly as the application does, and lets drag_probe.js
// move the X server's pointer (command "pointer", see pointer_command) over what it
// draws; writes to FILE what the page saw of the drags.
//
//   drag_window_probe --report FILE

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "probe_window.hpp"

int main(int argc, char** argv) {
  std::string report;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--report") report = argv[i + 1];
  if (report.empty()) {
    std::cerr << "usage: drag_window_probe --report FILE\n";
    return 2;
  }
  std::ifstream script_file(ML_DRAG_PROBE_JS);
  std::stringstream script;
  script << script_file.rdbuf();

  return marrowleaf::run_probe_window(
      "dragcheck", script.str(), report,
      [](const marrowleaf::config::Context& ctx) { return ctx.config.content_security_policy; },
      [](fw::App&, fw::Invoke& inv) { return inv.plugin_command == "pointer" && marrowleaf::pointer_command(inv); });
}
