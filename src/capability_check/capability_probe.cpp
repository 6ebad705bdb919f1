// webkit_capability_probe: opens the application page from the embedded table in a real
// window of our framework, built from the application's own Context, runs capability_probe.js there and writes its report (JSON)
// to FILE. Started twice on one data folder by webkit_capability_test.
//
//   webkit_capability_probe --phase write|verify --cors-origin http://127.0.0.1:PORT --report FILE

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "asset_serving.hpp"
#include "fw/json.hpp"
#include "probe_window.hpp"

int main(int argc, char** argv) {
  std::string phase, cors_origin, report;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--phase") phase = argv[i + 1];
    if (key == "--cors-origin") cors_origin = argv[i + 1];
    if (key == "--report") report = argv[i + 1];
  }
  if ((phase != "write" && phase != "verify") || cors_origin.rfind("http://127.0.0.1:", 0) != 0 || report.empty()) {
    std::cerr << "usage: webkit_capability_probe --phase write|verify --cors-origin http://127.0.0.1:PORT"
                 " --report FILE\n";
    return 2;
  }
  std::ifstream script_file(ML_CAPABILITY_PROBE_JS);
  std::stringstream script;
  const char* home = std::getenv("HOME");
  script << "window.__ML_PROBE__ = "
         << fw::Json{{"phase", phase}, {"corsOrigin", cors_origin}, {"home", home ? home : ""}}.dump() << ";\n"
         << script_file.rdbuf();

  return marrowleaf::run_probe_window("capability", script.str(), report, [&](const marrowleaf::config::Context& ctx) {
    // The shipped policy; the loopback stand-in for the sync service joins connect-src.
    return marrowleaf::add_policy_sources(ctx.config.content_security_policy, "connect-src", {cors_origin});
  });
}
