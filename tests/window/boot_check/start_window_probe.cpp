// start_window_probe: the application itself (marrowleaf::run, as build/marrowleaf runs it)
// with one test plugin more, "startbench": the page script FILE at document start of its
// page, and the command "report", which writes its JSON argument to REPORT, with the native
// side's own moments added, and ends the run. The start benchmark
// (packages/web/bench/start.mjs) runs it once per launch over one profile (HOME and XDG
// folders), so every launch is a start of the application as a user makes it.
//
//   start_window_probe --script FILE --report REPORT
//
// The command "told" answers the page backgrounds the page has told the host so far.
//
// The moments are milliseconds since the epoch, as the page's performance.timeOrigin is:
// "started" (this process's main), "ready" (the event loop's start), "windowCreated" (the main
// window with its webview), "loadStarted" and "loadFinished" (the first page load of
// the main window, whose end reveals it). Beside them, what the main window's webview draws
// until its page draws: "backgroundAtStart" (as the window was made) and "backgroundAtReport";
// and "told", the page's "ml-page-background" payloads.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "fw/json.hpp"
#include "probe_window.hpp"
#include "src/lib.hpp"
#include "src/page_background.hpp"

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

WebKitWebView* find_view(GtkWidget* w) {
  if (WEBKIT_IS_WEB_VIEW(w)) return WEBKIT_WEB_VIEW(w);
  if (!GTK_IS_CONTAINER(w)) return nullptr;
  WebKitWebView* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(w));
  for (GList* l = children; l && !found; l = l->next) found = find_view(GTK_WIDGET(l->data));
  g_list_free(children);
  return found;
}

// What the main window's webview draws until its page draws, "#RRGGBB" (main thread only).
std::string view_background() {
  std::string colour;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l && colour.empty(); l = l->next) {
    WebKitWebView* view = find_view(GTK_WIDGET(l->data));
    if (!view) continue;
    GdkRGBA c;
    webkit_web_view_get_background_color(view, &c);
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%02X%02X%02X", int(c.red * 255 + 0.5), int(c.green * 255 + 0.5), int(c.blue * 255 + 0.5));
    colour = hex;
  }
  g_list_free(tops);
  return colour;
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
  probe.on_run_event = [](fw::App& app, const fw::RunEvent& event) {
    if (event.kind != fw::RunEvent::Kind::Ready) return;
    note("ready");
    app.listen(marrowleaf::kPageBackgroundEvent, [](const fw::Json& payload) {
      std::lock_guard lock(moments_mutex);
      moments["told"].push_back(payload);
    });
  };
  probe.on_window_created = [](fw::App&, const fw::Window& window) {
    if (window.label() != "main") return;
    note("windowCreated");
    std::lock_guard lock(moments_mutex);
    moments["backgroundAtStart"] = view_background();
  };
  probe.on_page_load = [](fw::App&, const fw::Window& window, const fw::PageLoadEvent& event) {
    if (window.label() != "main") return;
    note(event.kind == fw::PageLoadEvent::Kind::Started ? "loadStarted" : "loadFinished");
  };
  probe.command = [report](fw::App& app, fw::Invoke& inv) {
    if (inv.plugin_command == "told") {
      std::lock_guard lock(moments_mutex);
      inv.resolver.resolve(moments.contains("told") ? moments["told"] : fw::Json::array());
      return true;
    }
    if (inv.plugin_command != "report") return false;
    if (inv.args.is_object()) {
      std::lock_guard lock(moments_mutex);
      moments["backgroundAtReport"] = view_background();
      inv.args["native"] = moments;
    }
    return marrowleaf::report_command(app, inv, report);
  };
  // The application sees no argument of the probe's: none of them is a file to open.
  std::vector<char*> app_argv{argv[0], nullptr};
  marrowleaf::run(1, app_argv.data(), &probe);
}
