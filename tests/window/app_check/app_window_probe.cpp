// app_window_probe: the application itself (marrowleaf::run, as build/marrowleaf runs it)
// with one test plugin more, "appcheck": app_probe.js in its page, and the commands
// "report" (writes its JSON argument to FILE and ends the run), "step" (prints a step the
// page reached), "pointer" (the X server's pointer and keyboard, see pointer_command),
// "menus" and "shown" (WebKit's own context menus, see menu_command), "prompt" (the
// fingerprint prompt's window: whether it shows and its reason; {cancel: true} presses Cancel). The page is told the
// sync service's public key, which the test's throwaway service made.
//
//   app_window_probe --report FILE --service-key KEY

#include <gtk/gtk.h>

#include <iostream>
#include <string>
#include <vector>

#include "fw/json.hpp"
#include "probe_window.hpp"
#include "src/lib.hpp"

namespace {

// The fingerprint prompt, found among the toplevel windows by its widget name.
GtkWidget* fingerprint_prompt() {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* w = windows; w; w = w->next) {
    auto* widget = GTK_WIDGET(w->data);
    if (gtk_widget_get_visible(widget) && g_strcmp0(gtk_widget_get_name(widget), "ml-fingerprint-prompt") == 0) found = widget;
  }
  g_list_free(windows);
  return found;
}

void collect_labels(GtkWidget* widget, gpointer out) {
  if (GTK_IS_LABEL(widget)) static_cast<fw::Json*>(out)->push_back(gtk_label_get_text(GTK_LABEL(widget)));
  else if (GTK_IS_CONTAINER(widget)) gtk_container_foreach(GTK_CONTAINER(widget), collect_labels, out);
}

bool prompt_command(fw::Invoke& inv) {
  GtkWidget* prompt = fingerprint_prompt();
  fw::Json labels = fw::Json::array();
  if (prompt) collect_labels(prompt, &labels);
  if (prompt && inv.args.value("cancel", false)) gtk_dialog_response(GTK_DIALOG(prompt), GTK_RESPONSE_CANCEL);
  inv.resolver.resolve(fw::Json{{"shown", prompt != nullptr}, {"labels", labels}});
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string report;
  std::string key;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--report") report = argv[i + 1];
    if (std::string(argv[i]) == "--service-key") key = argv[i + 1];
  }
  if (report.empty() || key.empty()) {
    std::cerr << "usage: app_window_probe --report FILE --service-key KEY\n";
    return 2;
  }
  marrowleaf::exit_without_report_after("appcheck", 540);

  fw::Plugin probe;
  probe.name = "appcheck";
  const fw::Json given = {{"serviceKey", key}, {"syncOrigin", ML_SYNC_ORIGIN}};
  probe.page_script = "Object.defineProperty(window, 'appcheckGiven', { value: " + given.dump() + " });\n" +
                      marrowleaf::read_page_script({ML_POINTER_KIT_JS, ML_PROBE_JS});
  probe.command = [report](fw::App& app, fw::Invoke& inv) {
    if (inv.plugin_command == "report") return marrowleaf::report_command(app, inv, report);
    // Each step as it is reached: a run that hangs tells where in its output.
    if (inv.plugin_command == "step") {
      std::cerr << "appcheck step: " << inv.args.value("step", std::string()) << std::endl;
      inv.resolver.resolve(nullptr);
      return true;
    }
    if (inv.plugin_command == "pointer") return marrowleaf::pointer_command(inv);
    if (inv.plugin_command == "prompt") return prompt_command(inv);
    return marrowleaf::menu_command(inv);
  };
  // The application sees no argument of the probe's: none of them is a file to open.
  std::vector<char*> app_argv{argv[0], nullptr};
  marrowleaf::run(1, app_argv.data(), &probe);
}
