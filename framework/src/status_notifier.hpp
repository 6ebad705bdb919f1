#pragma once
// The status-notifier side of the trays (tray.cpp): an item (org.kde.StatusNotifierItem)
// and its menu (com.canonical.dbusmenu) on a session-bus connection of their own. Main
// thread only.
#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

#include "fw/menu.hpp"

namespace fw::status_notifier {

// A connection of its own to the session bus when a status-notifier host is there (a
// watcher owns its name and does not say that no host has registered with it); nothing
// (nullptr) otherwise. Only a bus that already exists is asked (DBUS_SESSION_BUS_ADDRESS
// or $XDG_RUNTIME_DIR/bus): GLib would otherwise start one of its own.
GDBusConnection* connect_if_host_present();

struct ItemFields {
  std::string id;               // letters, digits and "_"
  std::string title;            // also the tooltip
  std::string icon_name;        // a theme icon, or a picture's file name in icon_theme_path
  std::string icon_theme_path;  // empty: the theme's icons
};

// One item, exported at once and registered with the watcher whenever one owns its name
// (again when a panel restarts). Gone with the object: the connection closes, so the
// watcher drops the item.
class Item {
 public:
  // Takes the reference to `bus`. `on_click` gets the id of a menu item the host clicked.
  Item(GDBusConnection* bus, ItemFields fields, const std::vector<MenuItem>& menu,
       std::function<void(const std::string& item_id)> on_click);
  ~Item();
  Item(const Item&) = delete;
  Item& operator=(const Item&) = delete;

  void set_title(const std::string& title);
  void set_icon(const std::string& icon_name, const std::string& icon_theme_path);
  void set_menu(const std::vector<MenuItem>& menu);
  const std::string& title() const { return fields_.title; }

  struct Entry {
    int id;  // dbusmenu id, never reused within an item
    MenuItem item;
  };
  const std::vector<Entry>& entries() const { return entries_; }
  // What a host's click on that item does; false when there is no such item.
  bool activate(const std::string& item_id);

 private:
  static void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant*, GDBusMethodInvocation* inv, gpointer self);
  static GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                 GError** error, gpointer self);
  static void on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant* params, GDBusMethodInvocation* inv, gpointer self);
  static GVariant* menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                 GError** error, gpointer self);
  static void on_watcher(GDBusConnection* bus, const gchar*, const gchar*, gpointer self);
  const Entry* find(int id) const;
  void click(int id);

  GDBusConnection* bus_;
  ItemFields fields_;
  std::function<void(const std::string&)> on_click_;
  std::vector<Entry> entries_;
  int next_id_ = 1;
  guint revision_ = 1;
  guint item_registration_ = 0, menu_registration_ = 0, watch_ = 0;
};

}  // namespace fw::status_notifier
