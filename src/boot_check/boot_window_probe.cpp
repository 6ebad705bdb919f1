// boot_window_probe: opens the application page from the embedded table in a real
// window of our framework, exactly as the application does (its Context, policy,
// page scheme, asset protocol and commands), and writes to FILE what boot_probe.js
// saw: the first screen and every error the page raised.
//
//   boot_window_probe --report FILE

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "app_commands.hpp"
#include "asset_protocol.hpp"
#include "config/context.hpp"
#include "fw/app.hpp"
#include "page_scheme.hpp"

int main(int argc, char** argv) {
  std::string report;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--report") report = argv[i + 1];
  if (report.empty()) {
    std::cerr << "usage: boot_window_probe --report FILE\n";
    return 2;
  }
  std::ifstream script_file(ML_BOOT_PROBE_JS);
  std::stringstream script;
  script << script_file.rdbuf();

  // A page that never renders must not hang the test.
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(90));
    std::cerr << "boot_window_probe: no report within 90 s\n";
    _exit(3);
  }).detach();

  const marrowleaf::config::Context ctx = marrowleaf::config::build_context();
  fw::AppInfo info = marrowleaf::config::framework_info(ctx);
  for (auto& window : info.windows) {
    if (window.label != "main") continue;
    window.create = true;
    window.visible = true;
  }

  fw::Plugin probe;
  probe.name = "bootcheck";
  probe.page_script = script.str();
  probe.command = [report](fw::App& app, fw::Invoke& inv) {
    if (inv.plugin_command != "report") return false;
    std::ofstream(report) << inv.args.dump() << "\n";
    inv.resolver.resolve(nullptr);
    app.exit(0);
    return true;
  };

  fw::Builder builder;
  builder.info(info)
      .plugin(probe)
      .permission_check([](const fw::CommandCheck& c) {
        return c.key == "plugin:bootcheck|report" ? fw::CheckResult::allow()
                                                   : fw::CheckResult::refuse("Command " + c.key + " not allowed by ACL");
      })
      .invoke_handler(marrowleaf::app_invoke_handler)
      .page_handler(marrowleaf::page_scheme_handler(ctx.assets, ctx.config.content_security_policy))
      .uri_scheme("asset", marrowleaf::asset_protocol_handler(fw::scope::PathScope(
                               ctx.config.asset_protocol.allow, ctx.config.asset_protocol.deny,
                               fw::scope::linux_path_variables(ctx.config.identifier), false)));
  std::unique_ptr<fw::App> app;
  try {
    app = builder.build();
  } catch (const std::exception& e) {
    std::cerr << "boot_window_probe: " << e.what() << "\n";
    return 1;
  }
  fw::run(std::move(app), nullptr);
}
