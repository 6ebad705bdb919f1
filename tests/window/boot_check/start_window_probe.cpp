// start_window_probe: the application itself (marrowleaf::run, as build/marrowleaf runs it)
// with one test plugin more, "startbench": the page script FILE at document start of its
// page, and the command "report", which writes its JSON argument to REPORT, with the native
// side's own moments added, and ends the run. The start benchmark
// (packages/web/bench/start.mjs) runs it once per launch over one profile (HOME and XDG
// folders), so every launch is a start of the application as a user makes it.
//
//   start_window_probe --script FILE --report REPORT
//
// The moments are milliseconds since the epoch, as the page's performance.timeOrigin is:
// "started" (this process's main), "ready" (the event loop's start), "windowCreated" (the main
// window with its webview), "loadStarted" and "loadFinished" (the first page load of
// the main window, whose end reveals it).

#include <chrono>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "fw/json.hpp"
#include "probe_window.hpp"
#include "src/lib.hpp"

namespace {

double epoch_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

std::mutex moments_mutex;
fw::Json moments = fw::Json::object();

void note(const std::string& name) {
  std::lock_guard lock(moments_mutex);
  if (!moments.contains(name)) moments[name] = epoch_ms();
}

}  // namespace

int main(int argc, char** argv) {
  note("started");
  std::string report;
  std::string script_path;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--report") report = argv[i + 1];
    if (flag == "--script") script_path = argv[i + 1];
  }
  if (report.empty() || script_path.empty()) {
    std::cerr << "usage: start_window_probe --script FILE --report REPORT\n";
    return 2;
  }
  std::ifstream script_file(script_path);
  if (!script_file) {
    std::cerr << "start_window_probe: cannot read " << script_path << "\n";
    return 2;
  }
  std::stringstream script;
  script << script_file.rdbuf();
  marrowleaf::exit_without_report_after("startbench", 600);

  fw::Plugin probe;
  probe.name = "startbench";
  probe.page_script = script.str();
  probe.on_run_event = [](fw::App&, const fw::RunEvent& event) {
    if (event.kind == fw::RunEvent::Kind::Ready) note("ready");
  };
  probe.on_window_created = [](fw::App&, const fw::Window& window) {
    if (window.label() == "main") note("windowCreated");
  };
  probe.on_page_load = [](fw::App&, const fw::Window& window, const fw::PageLoadEvent& event) {
    if (window.label() != "main") return;
    note(event.kind == fw::PageLoadEvent::Kind::Started ? "loadStarted" : "loadFinished");
  };
  probe.command = [report](fw::App& app, fw::Invoke& inv) {
    if (inv.plugin_command != "report") return false;
    if (inv.args.is_object()) {
      std::lock_guard lock(moments_mutex);
      inv.args["native"] = moments;
    }
    return marrowleaf::report_command(app, inv, report);
  };
  // The application sees no argument of the probe's: none of them is a file to open.
  std::vector<char*> app_argv{argv[0], nullptr};
  marrowleaf::run(1, app_argv.data(), &probe);
}
