// mouse_window_probe: opens the application page from the embedded table in a real
// window of our framework, exactly as the application does, and lets mouse_probe.js
// click with the X server's pointer (command "pointer", see pointer_command) over what
// it draws; writes to FILE what the page saw and the entries of WebKit's own context
// menus as the framework left them.
//
//   mouse_window_probe --report FILE

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>

#include "probe_window.hpp"

namespace {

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

bool commands(fw::App&, fw::Invoke& inv) {
  if (inv.plugin_command == "pointer") return marrowleaf::pointer_command(inv);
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

}  // namespace

int main(int argc, char** argv) {
  std::string report;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--report") report = argv[i + 1];
  if (report.empty()) {
    std::cerr << "usage: mouse_window_probe --report FILE\n";
    return 2;
  }
  std::ifstream script_file(ML_MOUSE_PROBE_JS);
  std::stringstream script;
  script << script_file.rdbuf();

  return marrowleaf::run_probe_window(
      "mousecheck", script.str(), report,
      [](const marrowleaf::config::Context& ctx) { return ctx.config.content_security_policy; }, commands);
}
