// drag_window_probe: opens the application page from the embedded table in a real
// window of our framework, exactly as the application does, and lets drag_probe.js
// move the X server's pointer (command "pointer", see pointer_command) over what it
// draws; writes to FILE what the page saw of the drags.
//
//   drag_window_probe --report FILE

#include <iostream>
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

  return marrowleaf::run_probe_window(
      "dragcheck", marrowleaf::read_page_script({ML_POINTER_KIT_JS, ML_PROBE_JS}), report,
      [](const marrowleaf::config::Context& ctx) { return ctx.config.content_security_policy; },
      [](fw::App&, fw::Invoke& inv) { return inv.plugin_command == "pointer" && marrowleaf::pointer_command(inv); });
}
