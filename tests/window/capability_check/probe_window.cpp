#include "probe_window.hpp"

#include <gdk/gdkx.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "app_commands.hpp"
#include "asset_protocol.hpp"
#include "fw/app.hpp"
#include "page_scheme.hpp"

namespace marrowleaf {

namespace {

bool is_keysym(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!g_ascii_isalnum(c) && c != '_' && c != '+') return false;
  return true;
}

// The menus WebKit was about to show since the last "menus" command: the stock actions of
// their entries by nick, and what the pointer was over.
fw::Json g_menus = fw::Json::array();

std::string action_nick(WebKitContextMenuAction action) {
  GEnumClass* type = G_ENUM_CLASS(g_type_class_ref(WEBKIT_TYPE_CONTEXT_MENU_ACTION));
  GEnumValue* value = g_enum_get_value(type, action);
  std::string nick = value ? value->value_nick : std::to_string(action);
  g_type_class_unref(type);
  return nick;
}

// Connected after the framework's handler, so it sees the menu as that one left it.
gboolean record_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  fw::Json actions = fw::Json::array();
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next)
    actions.push_back(action_nick(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(l->data))));
  g_menus.push_back({{"actions", actions},
                     {"link", webkit_hit_test_result_context_is_link(hit) != 0},
                     {"image", webkit_hit_test_result_context_is_image(hit) != 0},
                     {"editable", webkit_hit_test_result_context_is_editable(hit) != 0}});
  return FALSE;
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

void watch_menus() {
  static bool watching = false;
  if (watching) return;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l && !watching; l = l->next)
    if (WebKitWebView* view = find_view(GTK_WIDGET(l->data))) {
      g_signal_connect(view, "context-menu", G_CALLBACK(record_menu), nullptr);
      watching = true;
    }
  g_list_free(tops);
}

// A popup menu of this process is on the screen.
bool menu_shown() {
  bool shown = false;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next) {
    GtkWidget* child = GTK_IS_BIN(l->data) ? gtk_bin_get_child(GTK_BIN(l->data)) : nullptr;
    if (child && GTK_IS_MENU(child) && gtk_widget_get_mapped(child)) shown = true;
  }
  g_list_free(tops);
  return shown;
}

// The X window of the shown toplevel that holds the page, or empty while none is shown. Moves
// are made relative to it: a search of this process's windows may name a dialog of it instead.
std::string page_window_xid() {
  std::string xid;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l && xid.empty(); l = l->next) {
    GtkWidget* top = GTK_WIDGET(l->data);
    if (gtk_widget_get_mapped(top) && find_view(top) && GDK_IS_X11_WINDOW(gtk_widget_get_window(top)))
      xid = std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(top)));
  }
  g_list_free(tops);
  return xid;
}

// The pointer commands' xdotool runs, one at a time in the order the page asked: a key
// pressed while an earlier run still types would land among its letters.
std::deque<std::vector<std::string>> g_pointer_runs;
bool g_pointer_busy = false;

void run_next_pointer_steps();

void pointer_steps_done(GPid pid, gint, gpointer) {
  g_spawn_close_pid(pid);
  g_pointer_busy = false;
  run_next_pointer_steps();
}

void run_next_pointer_steps() {
  while (!g_pointer_busy && !g_pointer_runs.empty()) {
    std::vector<std::string> argv = std::move(g_pointer_runs.front());
    g_pointer_runs.pop_front();
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    GPid pid;
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, raw.data(), nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                       nullptr, &pid, &error)) {
      std::cerr << "xdotool: " << error->message << "\n";
      g_error_free(error);
      continue;
    }
    g_pointer_busy = true;
    g_child_watch_add(pid, pointer_steps_done, nullptr);
  }
}

}  // namespace

bool menu_command(fw::Invoke& inv) {
  if (inv.plugin_command == "menus") {
    watch_menus();
    inv.resolver.resolve(std::exchange(g_menus, fw::Json::array()));
    return true;
  }
  if (inv.plugin_command == "shown") {
    inv.resolver.resolve(menu_shown());
    return true;
  }
  return false;
}

bool pointer_command(fw::Invoke& inv) {
  const fw::Json steps = inv.args.value("steps", fw::Json::array());
  const std::string page = page_window_xid();
  std::vector<std::string> argv{"xdotool"};
  if (page.empty()) argv.insert(argv.end(), {"search", "--sync", "--onlyvisible", "--pid", std::to_string(getpid()), "--name", "."});
  for (const auto& step : steps) {
    const std::string op = step.is_array() && !step.empty() && step[0].is_string() ? step[0].get<std::string>() : "";
    if (op == "move" && step.size() == 3 && step[1].is_number_integer() && step[2].is_number_integer()) {
      argv.insert(argv.end(), {"mousemove", "--window", page.empty() ? "%1" : page, std::to_string(step[1].get<int>()),
                               std::to_string(step[2].get<int>())});
    } else if ((op == "down" || op == "up") && step.size() == 1) {
      argv.insert(argv.end(), {op == "down" ? "mousedown" : "mouseup", "1"});
    } else if (op == "click" && step.size() == 2 && step[1].is_number_integer() && step[1].get<int>() >= 1 &&
               step[1].get<int>() <= 9) {
      argv.insert(argv.end(), {"click", std::to_string(step[1].get<int>())});
    } else if ((op == "key" || op == "keydown" || op == "keyup") && step.size() == 2 && step[1].is_string() &&
               is_keysym(step[1].get<std::string>())) {
      // keydown and keyup hold a modifier around the steps between them (a Shift+click).
      argv.insert(argv.end(), {op, step[1].get<std::string>()});
    } else if (op == "type" && step.size() == 2 && step[1].is_string() && &step == &steps.back()) {
      // Last only: xdotool types every word after it.
      argv.insert(argv.end(), {"type", "--delay", "40", "--", step[1].get<std::string>()});
    } else if (op == "wait" && step.size() == 2 && step[1].is_number_integer()) {
      argv.insert(argv.end(), {"sleep", std::to_string(step[1].get<int>() / 1000.0)});
    } else {
      inv.resolver.reject("bad pointer step: " + step.dump());
      return true;
    }
  }
  g_pointer_runs.push_back(std::move(argv));
  run_next_pointer_steps();
  inv.resolver.resolve(nullptr);
  return true;
}

void exit_without_report_after(const std::string& name, int seconds) {
  std::thread([name, seconds] {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    std::cerr << name << " probe: no report within " << seconds << " s\n";
    _exit(3);
  }).detach();
}

bool report_command(fw::App& app, fw::Invoke& inv, const std::string& report_file) {
  // The first report is the run's. Closing puts an empty document of the page scheme in the
  // page's place, and the probe's script runs there again: its report must not replace it.
  static bool reported = false;
  if (!std::exchange(reported, true)) std::ofstream(report_file) << inv.args.dump() << "\n";
  inv.resolver.resolve(nullptr);
  app.exit(0);
  return true;
}

std::string read_page_script(std::initializer_list<const char*> paths) {
  std::stringstream script;
  // A script that ends without a semicolon must not call the next one.
  for (const char* path : paths) script << std::ifstream(path).rdbuf() << "\n;";
  return script.str();
}

// The page carries its policy in a meta element too, which holds beside the header's. A probe
// that widens the header's policy (a loopback stand-in's origin in connect-src) serves its
// documents without that element, so the widened header is the page's one policy.
fw::SchemeHandler probe_page_handler(const config::Context& ctx, std::string policy) {
  const bool widened = policy != ctx.config.content_security_policy;
  auto inner = page_scheme_handler(ctx.assets, std::move(policy), ctx.config.sync_public_key);
  if (!widened) return inner;
  return [inner](const fw::SchemeRequest& request) {
    fw::SchemeResponse response = inner(request);
    std::string body(response.body.begin(), response.body.end());
    const auto start = body.find("<meta http-equiv=\"Content-Security-Policy\"");
    const auto end = start == std::string::npos ? start : body.find('>', start);
    if (end == std::string::npos) return response;
    body.erase(start, end + 1 - start);
    response.body.assign(body.begin(), body.end());
    return response;
  };
}

int run_probe_window(const std::string& name, const std::string& page_script, const std::string& report_file,
                     const std::function<std::string(const config::Context&)>& policy,
                     const ProbeCommands& commands) {
  exit_without_report_after(name, 240);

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
    if (inv.plugin_command == "report") return report_command(app, inv, report_file);
    return commands ? commands(app, inv) : false;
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
        return c.key.rfind(probe_prefix, 0) == 0 ? fw::CheckResult::allow()
                                                 : fw::CheckResult::refuse("Command " + c.key + " not allowed by ACL");
      })
      .invoke_handler(app_invoke_handler)
      .page_handler(probe_page_handler(ctx, policy(ctx)))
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
