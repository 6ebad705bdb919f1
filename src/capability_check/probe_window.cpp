/*
 * Runs the application's page in a real window with a test script added, and saves what that
 * script reports. run_probe_window builds the app from its usual configuration and adds a plugin
 * that carries the script. The script's "report" command writes its arguments to the file and
 * exits the app; other commands of the plugin go to the caller's handler. pointer_command can
 * answer one of those: it turns a list of steps into one xdotool run. A watchdog thread ends the
 * process if no report comes.
 */
#include "probe_window.hpp"

#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <thread>
#include <vector>

#include "app_commands.hpp"
#include "asset_protocol.hpp"
#include "fw/app.hpp"
#include "page_scheme.hpp"

namespace marrowleaf {

namespace {

// Lets through names such as "Return" or "ctrl+a". A leading "-" is refused, so xdotool cannot
// take the name for an option.
bool is_keysym(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!g_ascii_isalnum(c) && c != '_' && c != '+') return false;
  return true;
}

}  // namespace

// Returns true on rejection too, since the command was handled either way. All steps are checked
// before anything starts, so one bad step means that none is played.
bool pointer_command(fw::Invoke& inv) {
  const fw::Json steps = inv.args.value("steps", fw::Json::array());
  // xdotool runs chained commands in order. The search waits for a window and remembers its
  // matches, and "%1" in a later move names the first of them.
  std::vector<std::string> argv{"xdotool", "search", "--sync", "--onlyvisible", "--pid", std::to_string(getpid()), "--name", "."};
  for (const auto& step : steps) {
    const std::string op = step.is_array() && !step.empty() && step[0].is_string() ? step[0].get<std::string>() : "";
    // Sizes and types are tested before a value is read. ["move", 40, 25] becomes "mousemove
    // --window %1 40 25", counted from the window's corner.
    if (op == "move" && step.size() == 3 && step[1].is_number_integer() && step[2].is_number_integer()) {
      argv.insert(argv.end(), {"mousemove", "--window", "%1", std::to_string(step[1].get<int>()), std::to_string(step[2].get<int>())});
    } else if ((op == "down" || op == "up") && step.size() == 1) {
      argv.insert(argv.end(), {op == "down" ? "mousedown" : "mouseup", "1"});
    } else if (op == "click" && step.size() == 2 && step[1].is_number_integer() && step[1].get<int>() >= 1 &&
               step[1].get<int>() <= 9) {
      argv.insert(argv.end(), {"click", std::to_string(step[1].get<int>())});
    } else if (op == "key" && step.size() == 2 && step[1].is_string() && is_keysym(step[1].get<std::string>())) {
      argv.insert(argv.end(), {"key", step[1].get<std::string>()});
    } else if (op == "wait" && step.size() == 2 && step[1].is_number_integer()) {
      // Steps give milliseconds and xdotool takes seconds: 250 becomes 0.25.
      argv.insert(argv.end(), {"sleep", std::to_string(step[1].get<int>() / 1000.0)});
    } else {
      inv.resolver.reject("bad pointer step: " + step.dump());
      return true;
    }
  }
  std::vector<char*> raw;
  // These point into argv's strings, so argv must not change from here until the spawn.
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, raw.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error)) {
    inv.resolver.reject(std::string("xdotool: ") + error->message);
    g_error_free(error);
    return true;
  }
  // Says only that xdotool has started; the page has to wait for the effects itself.
  inv.resolver.resolve(nullptr);
  return true;
}

int run_probe_window(const std::string& name, const std::string& page_script, const std::string& report_file,
                     const std::function<std::string(const config::Context&)>& policy,
                     const ProbeCommands& commands) {
  // A hung page must not hang the test (whose own limit is 300 s); a loaded machine may
  // take its time.
  std::thread([name] {
    std::this_thread::sleep_for(std::chrono::seconds(240));
    std::cerr << name << " probe: no report within 240 s\n";
    _exit(3);
  }).detach();

  // The application's own configuration and table; the framework opens "main" itself here.
  const config::Context ctx = config::build_context();
  fw::AppInfo info = config::framework_info(ctx);
  for (auto& window : info.windows) {
    if (window.label != "main") continue;
    window.create = true;
    window.visible = true;
  }

  fw::Plugin probe;
  probe.name = name;
  probe.page_script = page_script;
  probe.command = [report_file, commands](fw::App& app, fw::Invoke& inv) {
    // "report" is kept for the probe. The test of commands matters because calling an empty
    // std::function throws.
    if (inv.plugin_command != "report") return commands ? commands(app, inv) : false;
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // app exits.
    std::ofstream(report_file) << inv.args.dump() << "\n";
    inv.resolver.resolve(nullptr);
    app.exit(0);
    return true;
  };

  auto vars = fw::scope::linux_path_variables(ctx.config.identifier);
  if (!vars) {
    std::cerr << name << " probe: " << fw::scope::no_home_text() << "\n";
    return 1;
  }

  // Of the plugin commands, only the probe's own are allowed.
  const std::string probe_prefix = "plugin:" + name + "|";
  fw::Builder builder;
  builder.info(info)
      .plugin(probe)
      .permission_check([probe_prefix](const fw::CommandCheck& c) {
        // A starts-with test. The closing "|" in the prefix keeps a plugin whose name merely
        // begins with this one's from matching.
        return c.key.rfind(probe_prefix, 0) == 0 ? fw::CheckResult::allow()
                                                 : fw::CheckResult::refuse("Command " + c.key + " not allowed by ACL");
      })
      .invoke_handler(app_invoke_handler)
      .page_handler(page_scheme_handler(ctx.assets, policy(ctx)))
      .uri_scheme("asset", asset_protocol_handler(fw::scope::PathScope(ctx.config.asset_protocol.allow,
                                                                       ctx.config.asset_protocol.deny, *vars,
                                                                       false)));
  std::unique_ptr<fw::App> app;
  try {
    app = builder.build();
  } catch (const std::exception& e) {
    std::cerr << name << " probe: " << e.what() << "\n";
    return 1;
  }
  fw::run(std::move(app), nullptr);
}

}  // namespace marrowleaf
