/*
 * Puts an icon with a flat menu into the desktop's tray over D-Bus. connect_if_host_present opens
 * a connection and hands it out only when a watcher is running that does not deny having a host;
 * an Item then takes that connection over, exports an icon object and a menu object on it, and
 * registers with the watcher whenever one appears. Hosts pull the state through the property and
 * method callbacks, so the setters store the new values first and then emit a signal that makes
 * hosts ask again. Clicks come back as menu events and pass through click() to the callback. GLib
 * delivers the callbacks in the main context that was the thread's default when the Item was
 * built, so that context has to run.
 */
#include "status_notifier.hpp"

#include <algorithm>
#include <cstdio>

namespace fw::status_notifier {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// With the item's own connection registered by its unique name, hosts look here.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
// Applies to each synchronous question, in milliseconds. connect_if_host_present asks up to two,
// so a silent bus can hold its caller for about 4 seconds after connecting.
constexpr int kCallTimeoutMs = 2000;

// GDBus checks incoming calls against this description before the callbacks see them: an
// undeclared method or wrong argument types are answered with an error. The handlers rely on that
// when they unpack arguments unchecked. The order of the two interfaces matters too, as the
// constructor picks them by index, 0 for the item and 1 for the menu.
constexpr const char* kInterfacesXml = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="Scroll"><arg type="i" direction="in"/><arg type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="as" direction="in"/>
      <arg type="u" direction="out"/><arg type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" direction="in"/><arg type="as" direction="in"/><arg type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/>
      <arg type="u" direction="in"/>
    </method>
    <method name="EventGroup"><arg type="a(isvu)" direction="in"/><arg type="ai" direction="out"/></method>
    <method name="AboutToShow"><arg type="i" direction="in"/><arg type="b" direction="out"/></method>
    <method name="AboutToShowGroup">
      <arg type="ai" direction="in"/><arg type="ai" direction="out"/><arg type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated"><arg type="a(ia{sv})"/><arg type="a(ias)"/></signal>
    <signal name="LayoutUpdated"><arg type="u"/><arg type="i"/></signal>
    <signal name="ItemActivationRequested"><arg type="i"/><arg type="u"/></signal>
  </interface>
</node>)XML";

// Parsed on the first call and kept for the life of the process. The XML has to stay well formed,
// since parsing gives null otherwise and the constructor indexes the result.
GDBusNodeInfo* interfaces() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterfacesXml, nullptr);
  return info;
}

// The environment variable wins if it is set and not empty; otherwise the bus socket in the user's
// runtime folder is tried, giving for example unix:path=/run/user/1000/bus. An empty result means
// no bus was found.
std::string bus_address() {
  if (const char* a = g_getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return a;
  std::string socket = std::string(g_get_user_runtime_dir()) + "/bus";
  if (!g_file_test(socket.c_str(), G_FILE_TEST_EXISTS)) return {};
  // Commas, semicolons and the like have a meaning in a D-Bus address, so the path is escaped; a
  // space, for instance, becomes %20.
  gchar* escaped = g_dbus_address_escape_value(socket.c_str());
  std::string out = std::string("unix:path=") + escaped;
  g_free(escaped);
  return out;
}

// Answers of the bus daemon and the watcher; a missing answer counts as "no".
bool watcher_has_owner(GDBusConnection* bus) {
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kWatcherName),
                                            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
  // GVariant writes a gboolean, which is an int, so a C++ bool would be too small to receive it.
  gboolean owned = FALSE;
  if (r) {
    g_variant_get(r, "(b)", &owned);
    g_variant_unref(r);
  }
  return owned;
}

// A watcher without a host (a panel that has gone, a session service alone) shows nothing.
// Watchers that cannot say are taken at their word that someone is listening.
bool watcher_reports_no_host(GDBusConnection* bus) {
  // The call must not start a watcher just to ask it, hence NO_AUTO_START. An error, such as a
  // watcher lacking the property, leaves r null and counts as "a host may be there".
  GVariant* r = g_dbus_connection_call_sync(
      bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr);
  if (!r) return false;
  GVariant* v = nullptr;
  g_variant_get(r, "(v)", &v);
  // Only a real boolean false reports a missing host; a value of another type is treated like no
  // answer.
  bool none = g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN) && !g_variant_get_boolean(v);
  g_variant_unref(v);
  g_variant_unref(r);
  return none;
}

GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// dbusmenu labels mark mnemonics with "_"; ours are shown as they are.
std::string literal_label(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// Tells whether the caller asked for this property. A null or empty list asks for all of them, as
// dbusmenu defines it.
bool wanted(GVariant* names, const char* name) {
  if (!names || g_variant_n_children(names) == 0) return true;
  for (gsize i = 0; i < g_variant_n_children(names); ++i) {
    const gchar* n = nullptr;
    g_variant_get_child(names, i, "&s", &n);
    if (g_strcmp0(n, name) == 0) return true;
  }
  return false;
}

// Sends only what differs from the dbusmenu defaults, so an enabled entry carries just its label
// and a separator just its type. The result is a floating reference, which the container it is put
// into takes over; a caller that keeps it has to sink it first.
GVariant* entry_properties(const Item::Entry& e, GVariant* names) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  if (e.item.kind == MenuItem::Kind::Separator) {
    if (wanted(names, "type")) g_variant_builder_add(&b, "{sv}", "type", g_variant_new_string("separator"));
  } else {
    if (wanted(names, "label"))
      g_variant_builder_add(&b, "{sv}", "label", g_variant_new_string(literal_label(e.item.text).c_str()));
    if (!e.item.enabled && wanted(names, "enabled"))
      g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(FALSE));
  }
  return g_variant_builder_end(&b);
}

GVariant* no_children() { return g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0); }

// Entries have no children, so a host that asks for the layout below one gets the entry with an
// empty list.
GVariant* entry_layout(const Item::Entry& e, GVariant* names) {
  return g_variant_new("(i@a{sv}@av)", e.id, entry_properties(e, names), no_children());
}

// Completes the invocation, so the caller has to return at once: a second reply to the same call
// is not allowed.
void return_invalid(GDBusMethodInvocation* inv, const std::string& what) {
  g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.InvalidArgs", what.c_str());
}

// The null destination broadcasts the signal to whoever listens. Null params mean a signal without
// arguments, and a floating params is consumed.
void emit(GDBusConnection* bus, const char* path, const char* iface, const char* signal, GVariant* params) {
  g_dbus_connection_emit_signal(bus, nullptr, path, iface, signal, params, nullptr);
}

}  // namespace

// Returns a connection the caller owns, or null when there is no bus, no watcher or no host. It is
// a private connection and not GLib's shared one, so the Item can close it without cutting off
// other users of the session bus.
GDBusConnection* connect_if_host_present() {
  std::string address = bus_address();
  if (address.empty()) return nullptr;
  // The MESSAGE_BUS_CONNECTION flag makes GLib introduce itself to the daemon, which assigns the
  // unique name that on_watcher later sends.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (!bus) return nullptr;
  if (watcher_has_owner(bus) && !watcher_reports_no_host(bus)) return bus;
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return nullptr;
}

// Takes over the caller's reference to bus, which the destructor closes and releases. The
// registrations keep the bare this pointer, so the Item has to stay at one address until they are
// removed.
Item::Item(GDBusConnection* bus, ItemFields fields, const std::vector<MenuItem>& menu,
           std::function<void(const std::string&)> on_click)
    : bus_(bus), fields_(std::move(fields)), on_click_(std::move(on_click)) {
  for (const auto& m : menu) entries_.push_back({next_id_++, m});
  // The empty third slot is the property setter; every property is declared read-only, so none is
  // needed.
  static const GDBusInterfaceVTable item_vtable = {on_item_call, item_property, nullptr, {}};
  static const GDBusInterfaceVTable menu_vtable = {on_menu_call, menu_property, nullptr, {}};
  item_registration_ = g_dbus_connection_register_object(bus_, kItemPath, interfaces()->interfaces[0], &item_vtable,
                                                         this, nullptr, nullptr);
  menu_registration_ = g_dbus_connection_register_object(bus_, kMenuPath, interfaces()->interfaces[1], &menu_vtable,
                                                         this, nullptr, nullptr);
  // Both objects are there before any watcher hears of the item.
  watch_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher, nullptr,
                                          this, nullptr);
}

// The watch and both objects go first, because they need the connection and their callbacks must
// not reach an Item that is being destroyed.
Item::~Item() {
  g_bus_unwatch_name(watch_);
  if (item_registration_) g_dbus_connection_unregister_object(bus_, item_registration_);
  if (menu_registration_) g_dbus_connection_unregister_object(bus_, menu_registration_);
  // The watcher drops items whose connection has gone.
  g_dbus_connection_close_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
}

// The tooltip is built from the title as well, so hosts are told to read both again.
void Item::set_title(const std::string& title) {
  fields_.title = title;
  emit(bus_, kItemPath, "org.kde.StatusNotifierItem", "NewTitle", nullptr);
  emit(bus_, kItemPath, "org.kde.StatusNotifierItem", "NewToolTip", nullptr);
}

// NewIcon carries no data; hosts answer it by reading the properties, so both fields have to be
// stored before it is sent.
void Item::set_icon(const std::string& icon_name, const std::string& icon_theme_path) {
  fields_.icon_name = icon_name;
  fields_.icon_theme_path = icon_theme_path;
  emit(bus_, kItemPath, "org.kde.StatusNotifierItem", "NewIcon", nullptr);
}

void Item::set_menu(const std::vector<MenuItem>& menu) {
  entries_.clear();
  // Numbering goes on from the previous menu instead of starting over, so a late click on an old
  // entry finds nothing and cannot hit a new one.
  for (const auto& m : menu) entries_.push_back({next_id_++, m});
  // The 0 names the root, so the whole menu is to be fetched again. GetLayout returns the same
  // revision_, which lets a host match its copy to this signal.
  emit(bus_, kMenuPath, "com.canonical.dbusmenu", "LayoutUpdated", g_variant_new("(ui)", ++revision_, 0));
}

// The result points into entries_ and is valid only until set_menu replaces them; null means the
// id is unknown.
const Item::Entry* Item::find(int id) const {
  auto it = std::find_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
  return it == entries_.end() ? nullptr : &*it;
}

// Turns the number used on the bus into the application's own id. Unknown ids, separators and
// disabled entries are ignored, whatever a host sends.
void Item::click(int id) {
  const Entry* e = find(id);
  if (e && e->item.kind == MenuItem::Kind::Normal && e->item.enabled && on_click_) on_click_(e->item.id);
}

// True means that a normal entry with this id exists, not that the callback ran: a disabled entry
// also gives true. Of several with the same id, the first is taken.
bool Item::activate(const std::string& item_id) {
  for (const auto& e : entries_) {
    if (e.item.kind != MenuItem::Kind::Normal || e.item.id != item_id) continue;
    click(e.id);
    return true;
  }
  return false;
}

// Runs when the watcher's name gains an owner, including one that was there before the watch
// began, so the icon registers again after a watcher restarts. The call is asynchronous and its
// answer is used only for the log.
void Item::on_watcher(GDBusConnection* bus, const gchar*, const gchar*, gpointer) {
  // Registered by our unique name: hosts find the item at kItemPath.
  g_dbus_connection_call(bus, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", g_dbus_connection_get_unique_name(bus)), nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr,
                         [](GObject* source, GAsyncResult* res, gpointer) {
                           GError* err = nullptr;
                           GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
                           if (r) g_variant_unref(r);
                           // Closing the connection in the destructor ends a pending registration
                           // with this error, which is expected and not worth a message. The
                           // lambda uses no Item, so it may run after the Item is gone.
                           if (err && !g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CLOSED))
                             std::fprintf(stderr, "[tray] the status-notifier watcher refused the icon: %s\n",
                                          err->message);
                           g_clear_error(&err);
                         },
                         nullptr);
}

void Item::on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                        GDBusMethodInvocation* inv, gpointer) {
  // ItemIsMenu: hosts open the menu themselves; clicks on the icon bring nothing more.
  g_dbus_method_invocation_return_value(inv, nullptr);
}

GVariant* Item::item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                              gpointer self) {
  const ItemFields& f = static_cast<Item*>(self)->fields_;
  std::string p = name;
  if (p == "Category") return g_variant_new_string("ApplicationStatus");
  if (p == "Id") return g_variant_new_string(f.id.c_str());
  if (p == "Title") return g_variant_new_string(f.title.c_str());
  if (p == "Status") return g_variant_new_string("Active");
  if (p == "WindowId") return g_variant_new_int32(0);
  if (p == "IconThemePath") return g_variant_new_string(f.icon_theme_path.c_str());
  if (p == "IconName") return g_variant_new_string(f.icon_name.c_str());
  if (p == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), f.title.c_str(), "");
  if (p == "ItemIsMenu") return g_variant_new_boolean(TRUE);
  if (p == "Menu") return g_variant_new_object_path(kMenuPath);
  // Matches the three properties of type a(iiay), for example IconPixmap, whose last 6 of 10
  // characters are compared. They have to be caught before the string fallback below, and the size
  // check keeps the subtraction from wrapping.
  if (p.size() > 6 && p.compare(p.size() - 6, 6, "Pixmap") == 0) return no_pixmaps();
  return g_variant_new_string("");  // the overlay and attention names and movie: none
}

GVariant* Item::menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                              gpointer) {
  std::string p = name;
  if (p == "Version") return g_variant_new_uint32(3);
  if (p == "TextDirection") return g_variant_new_string("ltr");
  if (p == "Status") return g_variant_new_string("normal");
  // A new property in the XML needs its own branch above unless it is an array of strings too.
  return g_variant_new_strv(nullptr, 0);  // IconThemePath
}

// Every branch answers the invocation exactly once, either with a value of the declared output
// type or through return_invalid.
void Item::on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
  auto* self = static_cast<Item*>(data);
  std::string m = method;
  if (m == "GetLayout") {
    gint32 parent = 0, depth = 0;
    GVariant* names = nullptr;
    g_variant_get(params, "(ii@as)", &parent, &depth, &names);
    GVariant* node = nullptr;
    // Id 0 is the root, which is not in entries_ and is built here, so no entry may carry that id.
    if (parent == 0) {
      GVariantBuilder children;
      g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
      // Depth 0 asks for the root alone. The menu has one level, so -1 for "everything" and 1 give
      // the same result.
      if (depth != 0)
        for (const auto& e : self->entries_) g_variant_builder_add(&children, "v", entry_layout(e, names));
      GVariantBuilder props;
      g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
      if (wanted(names, "children-display"))
        g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
      node = g_variant_new("(i@a{sv}@av)", 0, g_variant_builder_end(&props), g_variant_builder_end(&children));
    } else if (const Entry* e = self->find(parent)) {
      node = entry_layout(*e, names);
    }
    // Released only now, because building the node still reads the names.
    g_variant_unref(names);
    if (!node) return return_invalid(inv, "no menu item " + std::to_string(parent));
    g_dbus_method_invocation_return_value(inv, g_variant_new("(u@(ia{sv}av))", self->revision_, node));
  } else if (m == "GetGroupProperties") {
    GVariant *ids = nullptr, *names = nullptr;
    g_variant_get(params, "(@ai@as)", &ids, &names);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    for (const auto& e : self->entries_) {
      // An empty id list asks for all entries. The answer follows the menu's order, and ids that
      // match nothing are left out.
      bool asked = g_variant_n_children(ids) == 0;
      for (gsize i = 0; i < g_variant_n_children(ids) && !asked; ++i) {
        gint32 id = 0;
        g_variant_get_child(ids, i, "i", &id);
        asked = id == e.id;
      }
      if (asked) g_variant_builder_add(&out, "(i@a{sv})", e.id, entry_properties(e, names));
    }
    g_variant_unref(ids);
    g_variant_unref(names);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
  } else if (m == "GetProperty") {
    gint32 id = 0;
    const gchar* name = nullptr;
    g_variant_get(params, "(i&s)", &id, &name);
    const Entry* e = self->find(id);
    // Sinking turns the floating result into a reference of our own, so it can be searched and
    // then released. The value found holds its own reference and outlives props.
    GVariant* props = e ? g_variant_ref_sink(entry_properties(*e, nullptr)) : nullptr;
    GVariant* value = props ? g_variant_lookup_value(props, name, nullptr) : nullptr;
    if (props) g_variant_unref(props);
    if (!value) return return_invalid(inv, "no property " + std::string(name) + " on menu item " + std::to_string(id));
    g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", value));
    g_variant_unref(value);
  } else if (m == "Event") {
    gint32 id = 0;
    const gchar* event = nullptr;
    // The two nulls skip the event's data and timestamp, which are not used.
    g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
    if (!self->find(id)) return return_invalid(inv, "no menu item " + std::to_string(id));
    // The callback runs before the reply, so the host waits for it. Events other than clicked are
    // accepted without effect.
    if (g_strcmp0(event, "clicked") == 0) self->click(id);
    g_dbus_method_invocation_return_value(inv, nullptr);
  } else if (m == "EventGroup") {
    GVariant* events = g_variant_get_child_value(params, 0);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    for (gsize i = 0; i < g_variant_n_children(events); ++i) {
      gint32 id = 0;
      const gchar* event = nullptr;
      g_variant_get_child(events, i, "(i&svu)", &id, &event, nullptr, nullptr);
      // Unknown ids are collected while the rest are still handled: with clicks on 3 and 99, and
      // only 3 in the menu, 3 is clicked and the answer is [99].
      if (!self->find(id)) g_variant_builder_add(&errors, "i", id);
      else if (g_strcmp0(event, "clicked") == 0) self->click(id);
    }
    g_variant_unref(events);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
  } else if (m == "AboutToShow") {
    // False says the host's copy needs no refresh before it opens; changes are announced by
    // LayoutUpdated when they happen.
    g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", FALSE));
  } else {  // AboutToShowGroup: nothing to update, no unknown ids worth reporting
    GVariant* none = g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0);
    GVariant* errors = g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(@ai@ai)", none, errors));
  }
}

}  // namespace fw::status_notifier
