// drag_window_probe: opens the application page from the embedded table in a real
// window of our framework, exactly as the application does, and lets drag_probe.js
// move the X server's pointer (command "pointer", through xdotool) over what it
// draws; writes to FILE what the page saw of the drags.
//
//   drag_window_probe --report FILE

#include <glib.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "probe_window.hpp"

namespace {

// One xdotool run for the page's steps: ["move", x, y] (relative to this process's
// window), ["down"], ["up"] or ["wait", ms]. The page gets its answer at once and the
// pointer moves while the main loop runs: a drag needs the loop to see the moves as
// they come.
bool pointer(fw::Invoke& inv) {
  const fw::Json steps = inv.args.value("steps", fw::Json::array());
  std::vector<std::string> argv{"xdotool", "search", "--sync", "--onlyvisible", "--pid", std::to_string(getpid()), "--name", "."};
  for (const auto& step : steps) {
    const std::string op = step.is_array() && !step.empty() && step[0].is_string() ? step[0].get<std::string>() : "";
    if (op == "move" && step.size() == 3 && step[1].is_number_integer() && step[2].is_number_integer()) {
      argv.insert(argv.end(), {"mousemove", "--window", "%1", std::to_string(step[1].get<int>()), std::to_string(step[2].get<int>())});
    } else if (op == "down" || op == "up") {
      argv.insert(argv.end(), {op == "down" ? "mousedown" : "mouseup", "1"});
    } else if (op == "wait" && step.size() == 2 && step[1].is_number_integer()) {
      argv.insert(argv.end(), {"sleep", std::to_string(step[1].get<int>() / 1000.0)});
    } else {
      inv.resolver.reject("bad pointer step: " + step.dump());
      return true;
    }
  }
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, raw.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error)) {
    inv.resolver.reject(std::string("xdotool: ") + error->message);
    g_error_free(error);
    return true;
  }
  inv.resolver.resolve(nullptr);
  return true;
}

}  // namespace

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
      [](fw::App&, fw::Invoke& inv) { return inv.plugin_command == "pointer" && pointer(inv); });
}
