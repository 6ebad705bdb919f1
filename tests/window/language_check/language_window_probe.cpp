// language_window_probe: the application itself (marrowleaf::run) with one test plugin
// more, "langcheck": language_probe.js in its page, and the commands "menus" (the labels of
// the main window's menu bar: each top-level menu's label and its items' labels), "theme"
// (GTK's dark-variant setting and the menu bar's text colour) and "report" (writes its JSON
// argument to FILE and ends the run).
//
//   language_window_probe --report FILE

#include <gtk/gtk.h>

#include <iostream>
#include <string>
#include <vector>

#include "fw/json.hpp"
#include "probe_window.hpp"
#include "src/lib.hpp"

namespace {

GtkWidget* find_menu_bar(GtkWidget* widget) {
  if (GTK_IS_MENU_BAR(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* l = children; l && !found; l = l->next) found = find_menu_bar(GTK_WIDGET(l->data));
  g_list_free(children);
  return found;
}

std::string label_of(GtkWidget* item) {
  const gchar* text = GTK_IS_MENU_ITEM(item) ? gtk_menu_item_get_label(GTK_MENU_ITEM(item)) : nullptr;
  return text ? text : "";
}

// [{label, items: [labels]}] of the first visible window's menu bar.
fw::Json menu_bar_labels() {
  fw::Json out = fw::Json::array();
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next) {
    if (!gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
    GtkWidget* bar = find_menu_bar(GTK_WIDGET(l->data));
    if (!bar) continue;
    GList* menus = gtk_container_get_children(GTK_CONTAINER(bar));
    for (GList* m = menus; m; m = m->next) {
      fw::Json entry = {{"label", label_of(GTK_WIDGET(m->data))}, {"items", fw::Json::array()}};
      GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(m->data));
      if (sub) {
        GList* items = gtk_container_get_children(GTK_CONTAINER(sub));
        for (GList* i = items; i; i = i->next)
          if (!GTK_IS_SEPARATOR_MENU_ITEM(i->data)) entry["items"].push_back(label_of(GTK_WIDGET(i->data)));
        g_list_free(items);
      }
      out.push_back(entry);
    }
    g_list_free(menus);
    break;
  }
  g_list_free(tops);
  return out;
}

// {preferDark, menuText: the menu bar's text lightness 0..1, or null without a menu bar}.
fw::Json native_theme() {
  gboolean dark = FALSE;
  if (GtkSettings* s = gtk_settings_get_default()) g_object_get(s, "gtk-application-prefer-dark-theme", &dark, nullptr);
  fw::Json out = {{"preferDark", dark == TRUE}, {"menuText", nullptr}};
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next) {
    if (!gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
    GtkWidget* bar = find_menu_bar(GTK_WIDGET(l->data));
    if (!bar) continue;
    GList* menus = gtk_container_get_children(GTK_CONTAINER(bar));
    GtkWidget* first = menus ? gtk_bin_get_child(GTK_BIN(menus->data)) : nullptr;
    GtkStyleContext* ctx = gtk_widget_get_style_context(first ? first : bar);
    GdkRGBA fg{};
    gtk_style_context_get_color(ctx, gtk_style_context_get_state(ctx), &fg);
    out["menuText"] = 0.2126 * fg.red + 0.7152 * fg.green + 0.0722 * fg.blue;
    g_list_free(menus);
    break;
  }
  g_list_free(tops);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string report;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--report") report = argv[i + 1];
  if (report.empty()) {
    std::cerr << "usage: language_window_probe --report FILE\n";
    return 2;
  }
  marrowleaf::exit_without_report_after("langcheck", 540);

  fw::Plugin probe;
  probe.name = "langcheck";
  probe.page_script = marrowleaf::read_page_script({ML_PROBE_JS});
  probe.command = [report](fw::App& app, fw::Invoke& inv) {
    if (inv.plugin_command == "report") return marrowleaf::report_command(app, inv, report);
    if (inv.plugin_command == "theme") {
      inv.resolver.resolve(native_theme());
      return true;
    }
    if (inv.plugin_command != "menus") return false;
    inv.resolver.resolve(menu_bar_labels());
    return true;
  };
  std::vector<char*> app_argv{argv[0], nullptr};
  marrowleaf::run(1, app_argv.data(), &probe);
}
