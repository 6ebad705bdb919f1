// mouse_window_probe: opens the application page from the embedded table in a real
// window of our framework, exactly as the application does, and lets mouse_probe.js
// click with the X server's pointer (command "pointer", see pointer_command) over what
// it draws; writes to FILE what the page saw and the entries of WebKit's own context
// menus as the framework left them.
//
//   mouse_window_probe --report FILE

#include <iostream>
#include <string>

#include "probe_window.hpp"

namespace {

bool commands(fw::App&, fw::Invoke& inv) {
  if (inv.plugin_command == "pointer") return marrowleaf::pointer_command(inv);
  return marrowleaf::menu_command(inv);
}

}  // namespace

int main(int argc, char** argv) {
  std::string report;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--report") report = argv[i + 1];
  if (report.empty()) {
    std::cerr << "usage: mouse_window_probe --report FILE\n";
    return 2;
  }

  return marrowleaf::run_probe_window(
      "mousecheck", marrowleaf::read_page_script({ML_POINTER_KIT_JS, ML_PROBE_JS}), report,
      [](const marrowleaf::config::Context& ctx) { return ctx.config.content_security_policy; }, commands);
}
