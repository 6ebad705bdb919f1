// webkit_capability_probe: opens the application page from the embedded table in a real
// window of our framework, built from the application's own Context, runs capability_probe.js there and writes its report (JSON)
// to FILE. Started twice on one data folder by webkit_capability_test.
//
//   webkit_capability_probe --phase write|verify --cors-origin http://127.0.0.1:PORT --report FILE

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "app_commands.hpp"
#include "asset_protocol.hpp"
#include "asset_serving.hpp"
#include "config/context.hpp"
#include "fw/app.hpp"
#include "page_scheme.hpp"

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

  // A hung page must not hang the test.
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(90));
    std::cerr << "webkit_capability_probe: no report within 90 s\n";
    _exit(3);
  }).detach();

  // The application's own configuration and table; the framework opens "main" itself here.
  const marrowleaf::config::Context ctx = marrowleaf::config::build_context();
  fw::AppInfo info = marrowleaf::config::framework_info(ctx);
  for (auto& window : info.windows) {
    if (window.label != "main") continue;
    window.create = true;
    window.visible = true;
  }

  fw::Plugin probe;
  probe.name = "capability";
  probe.page_script = script.str();
  probe.command = [report](fw::App& app, fw::Invoke& inv) {
    if (inv.plugin_command != "report") return false;
    std::ofstream(report) << inv.args.dump() << "\n";
    inv.resolver.resolve(nullptr);
    app.exit(0);
    return true;
  };

  // The shipped policy; the loopback stand-in for the sync service joins connect-src.
  const std::string policy =
      marrowleaf::add_policy_sources(ctx.config.content_security_policy, "connect-src", {cors_origin});

  fw::Builder builder;
  builder.info(info)
      .plugin(probe)
      .permission_check([](const fw::CommandCheck& c) {
        return c.key == "plugin:capability|report" ? fw::CheckResult::allow()
                                                    : fw::CheckResult::refuse("Command " + c.key + " not allowed by ACL");
      })
      .invoke_handler(marrowleaf::app_invoke_handler)
      .page_handler(marrowleaf::page_scheme_handler(ctx.assets, policy))
      .uri_scheme("asset", marrowleaf::asset_protocol_handler(fw::scope::PathScope(
                               ctx.config.asset_protocol.allow, ctx.config.asset_protocol.deny,
                               fw::scope::linux_path_variables(ctx.config.identifier), false)));
  std::unique_ptr<fw::App> app;
  try {
    app = builder.build();
  } catch (const std::exception& e) {
    std::cerr << "webkit_capability_probe: " << e.what() << "\n";
    return 1;
  }
  fw::run(std::move(app), nullptr);
}
