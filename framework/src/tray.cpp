/*
 * Shows one tray icon per id through whichever of two backends the desktop offers: a
 * status-notifier item on the session bus, tried first, or a GtkStatusIcon when an XEmbed tray
 * owns the display's tray selection. create_tray builds a TrayState and stores it in the
 * application's map; Tray methods find it again by id through query_tray, on the main thread, and
 * answer false or nothing once it is gone. Clicks go from a native callback to report_menu_item or
 * report_icon_event, which queue the application's handler for a later turn of the loop and drop
 * it if the tray has been removed by then.
 */
#include "fw/tray.hpp"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include "app_impl.hpp"
#include "status_notifier.hpp"

// Last: Xlib's macros (None, Bool...) would break the headers above.
#include <gdk/gdkx.h>

namespace fw {
namespace {

// Normal menu widgets carry their item's id under this key. Separators carry nothing, so a null
// lookup means there is nothing to report.
constexpr const char* kItemIdKey = "fw-tray-item-id";
// Shown when the application gives no picture of its own.
constexpr const char* kFallbackIconName = "application-x-executable";

// Status icons are counted down by a weak reference, so a leaked reference keeps the count up.
// Items are no GObjects and are counted by hand in make_item and TrayStateDeleter.
std::atomic<int> g_native_alive{0};

void on_native_finalized(gpointer, GObject*) { --g_native_alive; }

// Pairs one increment with one decrement when the object goes; code that releases a tracked object
// must not lower the count itself.
void track_native(gpointer object) {
  ++g_native_alive;
  g_object_weak_ref(G_OBJECT(object), on_native_finalized, nullptr);
}

// Runs `fn` on a later turn of the main loop. Tray signals arrive while GTK is still
// inside the menu's or icon's own handling; a handler that removes or rebuilds the tray
// must not pull the widgets away under it.
void defer(std::function<void()> fn) {
  // The function moves to the heap because the idle source outlives this call. The source's
  // destroy callback deletes it, also when the source is removed without having run.
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

// Pictures handed to a status-notifier host must be files: one private folder per process,
// removed at exit.
struct IconFolder {
  // Stays empty until icon_folder has made the folder, so a process that wrote no picture has
  // nothing to remove.
  std::string path;
  ~IconFolder() {
    if (path.empty()) return;
    // Trays still shown at exit leave their pictures here.
    if (GDir* dir = g_dir_open(path.c_str(), 0, nullptr)) {
      while (const gchar* name = g_dir_read_name(dir)) g_unlink((path + "/" + name).c_str());
      g_dir_close(dir);
    }
    // Removes only an empty directory, which is why the files are unlinked first.
    g_rmdir(path.c_str());
  }
};

// Makes the folder on first use and returns the same path afterwards. A failure throws with the
// path still empty, so the next call tries again.
const std::string& icon_folder() {
  static IconFolder folder;
  if (folder.path.empty()) {
    GError* err = nullptr;
    gchar* dir = g_dir_make_tmp("fw-tray-XXXXXX", &err);  // mode 0700
    if (!dir) {
      std::string what = err ? err->message : "unknown error";
      g_clear_error(&err);
      throw Error("cannot make a folder for the tray icon: " + what);
    }
    folder.path = dir;
    g_free(dir);
  }
  return folder.path;
}

// Returns a new reference that the caller must drop. The byte count must match exactly: 32 x 32
// needs 32 * 32 * 4 = 4096 bytes, since GdkPixbuf would otherwise read rows of width * 4 bytes
// past the end. g_bytes_new copies the pixels, so the result does not depend on the icon's
// lifetime.
GdkPixbuf* pixbuf_of(const Icon& icon) {
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != size_t(icon.width) * icon.height * 4)
    throw Error("the tray icon's picture is not " + std::to_string(icon.width) + " x " +
                std::to_string(icon.height) + " RGBA pixels");
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width), int(icon.height),
                                            int(icon.width * 4));
  g_bytes_unref(bytes);
  return pb;
}

// An XEmbed system tray (the trays that speak no status-notifier protocol) owns the
// screen's tray selection. Wayland has no such trays.
bool xembed_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  // Each X screen has its own selection; screen 0 gives "_NET_SYSTEM_TRAY_S0". An owner of 0 means
  // that no tray is running there.
  std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  return XGetSelectionOwner(x, XInternAtom(x, selection.c_str(), False)) != 0;
}

// Status-notifier ids end up in object paths: letters, digits and "_" only.
std::string bus_safe_id(const std::string& identifier, const std::string& tray_id) {
  // For example "org.example.app" and "main-1" give "org_example_app_main_1". Different ids can
  // meet in one result ("a-b" and "a.b" both become "a_b"), so a caller that needs distinct names
  // adds something of its own, as make_item does with its serial.
  std::string out = identifier + "_" + tray_id;
  for (char& c : out)
    if (!g_ascii_isalnum(c)) c = '_';
  return out;
}

// Throws on the first item that neither backend is given: a submenu or other special kind, or a
// normal item without an id, whose click could not be named to the handler. Both callers run this
// before touching any tray, so a refused menu changes nothing.
void validate_tray_menu(const std::vector<MenuItem>& items) {
  for (const auto& item : items) {
    if (item.kind == MenuItem::Kind::Separator) continue;
    if (item.kind != MenuItem::Kind::Normal)
      throw Error("tray menu item \"" + item.text + "\" is not a plain item or a separator");
    if (item.id.empty()) throw Error("tray menu item \"" + item.text + "\" has no id");
  }
}

}  // namespace

// Everything one tray owns. Signal handlers and the item's click callback hold its plain address,
// so it lives on the heap and must not move. A finished state has either `item`, or `status`
// together with `menu`; the other side stays null.
struct TrayState {
  App::Impl* im = nullptr;
  std::string id;
  bool menu_on_left_click = true;
  TrayMenuHandler on_menu;
  TrayIconHandler on_icon;
  // Cleared when the tray goes: events already queued for it are dropped.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  GtkWidget* menu = nullptr;  // our own reference
  std::unique_ptr<status_notifier::Item> item;  // a status-notifier host shows the icon
  GtkStatusIcon* status = nullptr;              // or an XEmbed tray does
  std::string icon_file;  // the picture written for the status-notifier host
};

namespace {

// Copies the handler and the shared `alive` flag into the queued function, which therefore never
// touches `st`: the tray may be deleted before it runs. The flag is read at that moment, not when
// the click arrives.
void report_menu_item(TrayState& st, const std::string& id) {
  if (!st.on_menu) return;
  defer([alive = st.alive, handler = st.on_menu, app = st.im->self, id] {
    if (*alive) handler(*app, id);
  });
}

void on_item_activate(GtkMenuItem* widget, gpointer data) {
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), kItemIdKey));
  if (id) report_menu_item(*static_cast<TrayState*>(data), id);
}

// Returns a menu the caller owns: g_object_ref_sink turns the floating reference into a real one,
// so dropping the menu takes both gtk_widget_destroy and g_object_unref. The address of `st` goes
// into each item's signal, so the menu must not outlive the state.
GtkWidget* build_native_menu(TrayState& st, const std::vector<MenuItem>& items) {
  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  for (const auto& item : items) {
    GtkWidget* w;
    if (item.kind == MenuItem::Kind::Separator) {
      w = gtk_separator_menu_item_new();
    } else {
      w = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(w, item.enabled);
      // The widget gets its own copy of the id, freed with the widget, because `items` belongs to
      // the caller.
      g_object_set_data_full(G_OBJECT(w), kItemIdKey, g_strdup(item.id.c_str()), g_free);
      g_signal_connect(w, "activate", G_CALLBACK(on_item_activate), &st);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
  }
  // For a GtkMenu this shows the items but not the menu itself, which appears at popup; menu_shown
  // relies on that difference.
  gtk_widget_show_all(menu);
  return menu;
}

// Same scheme as report_menu_item. The event is captured by value, since the GDK event it was read
// from is gone by the time the handler runs.
void report_icon_event(TrayState& st, const TrayIconEvent& ev) {
  if (!st.on_icon) return;
  defer([alive = st.alive, handler = st.on_icon, app = st.im->self, ev] {
    if (*alive) handler(*app, ev);
  });
}

// GtkStatusIcon is deprecated in GTK 3 but is the only way to reach an XEmbed system tray
// (the trays that speak no status-notifier protocol), and the only one that reports real
// left and right clicks; the deprecation pragmas below cover exactly those calls.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

void popup_status_menu(TrayState& st, guint button, guint32 time) {
  gtk_menu_popup(GTK_MENU(st.menu), nullptr, nullptr, gtk_status_icon_position_menu, st.status, button, time);
}

// Serves presses and releases alike and tells them apart by the event type. GDK sends a double
// click in addition to the single presses, so the handler sees Click Down, Click Up, Click Down,
// DoubleClick Down, Click Up. Other types, such as a triple press, are not reported.
gboolean on_status_button(GtkStatusIcon*, GdkEventButton* e, gpointer data) {
  auto* st = static_cast<TrayState*>(data);
  TrayIconEvent ev;
  switch (e->type) {
    case GDK_BUTTON_PRESS: ev.kind = TrayIconEvent::Kind::Click; ev.state = TrayIconEvent::ButtonState::Down; break;
    case GDK_2BUTTON_PRESS: ev.kind = TrayIconEvent::Kind::DoubleClick; ev.state = TrayIconEvent::ButtonState::Down; break;
    case GDK_BUTTON_RELEASE: ev.kind = TrayIconEvent::Kind::Click; ev.state = TrayIconEvent::ButtonState::Up; break;
    default: return FALSE;
  }
  switch (e->button) {
    case 1: ev.button = TrayIconEvent::Button::Left; break;
    case 2: ev.button = TrayIconEvent::Button::Middle; break;
    case 3: ev.button = TrayIconEvent::Button::Right; break;
    default: ev.button = TrayIconEvent::Button::Other; break;
  }
  // Root-window coordinates, so the position is relative to the screen and not to the icon.
  ev.position = {e->x_root, e->y_root};
  report_icon_event(*st, ev);
  return FALSE;  // the icon's own handling (activate, popup-menu) follows
}

// A left click.
void on_status_activate(GtkStatusIcon*, gpointer data) {
  auto* st = static_cast<TrayState*>(data);
  // Without menu_on_left_click a left click only reaches the application as the button events
  // already reported by on_status_button.
  if (st->menu_on_left_click) popup_status_menu(*st, 1, gtk_get_current_event_time());
}

// A right click (or the keyboard's menu key on the icon).
void on_status_popup(GtkStatusIcon*, guint button, guint time, gpointer data) {
  popup_status_menu(*static_cast<TrayState*>(data), button, time);
}

// Expects st.menu to be built already, because the popup callbacks connected here use it without a
// check. The callbacks get `&st` as their data, which is how drop_status_icon finds and
// disconnects them.
void make_status_icon(TrayState& st, const TrayConfig& c) {
  if (c.icon) {
    GdkPixbuf* pb = pixbuf_of(*c.icon);
    st.status = gtk_status_icon_new_from_pixbuf(pb);
    // The status icon holds a reference of its own to the picture.
    g_object_unref(pb);
  } else {
    st.status = gtk_status_icon_new_from_icon_name(kFallbackIconName);
  }
  if (!st.status) throw Error("cannot make the tray icon");
  track_native(st.status);
  gtk_status_icon_set_name(st.status, st.im->info.identifier.c_str());
  gtk_status_icon_set_title(st.status, c.tooltip.c_str());
  gtk_status_icon_set_tooltip_text(st.status, c.tooltip.c_str());
  g_signal_connect(st.status, "button-press-event", G_CALLBACK(on_status_button), &st);
  g_signal_connect(st.status, "button-release-event", G_CALLBACK(on_status_button), &st);
  g_signal_connect(st.status, "activate", G_CALLBACK(on_status_activate), &st);
  g_signal_connect(st.status, "popup-menu", G_CALLBACK(on_status_popup), &st);
}

// The handlers go first, so that nothing emitted while the icon is hidden and released can reach a
// state that is being deleted.
void drop_status_icon(TrayState& st) {
  g_signal_handlers_disconnect_by_data(st.status, &st);
  gtk_status_icon_set_visible(st.status, FALSE);
  g_object_unref(st.status);
  st.status = nullptr;
}

// A missing tooltip comes back as an empty string, never as nullopt; nullopt from native_tooltip
// thus means that there is no such tray.
std::optional<std::string> status_tooltip(GtkStatusIcon* icon) {
  gchar* t = gtk_status_icon_get_tooltip_text(icon);
  std::string out = t ? t : "";
  g_free(t);
  return out;
}

std::optional<Size> status_picture_size(GtkStatusIcon* icon) {
  // An icon set by theme name has no pixbuf storage, so the fallback icon reports no size.
  if (gtk_status_icon_get_storage_type(icon) != GTK_IMAGE_PIXBUF) return std::nullopt;
  GdkPixbuf* pb = gtk_status_icon_get_pixbuf(icon);
  if (!pb) return std::nullopt;
  return Size{double(gdk_pixbuf_get_width(pb)), double(gdk_pixbuf_get_height(pb))};
}

G_GNUC_END_IGNORE_DEPRECATIONS

void make_item(TrayState& st, const TrayConfig& c, GDBusConnection* bus) {
  // Touched on the main thread only, hence a plain integer.
  static unsigned serial = 0;
  status_notifier::ItemFields fields;
  fields.id = bus_safe_id(st.im->info.identifier, st.id);
  fields.title = c.tooltip;
  fields.icon_name = kFallbackIconName;
  // The item takes over `bus` before any step that can throw, so from here on TrayStateDeleter
  // closes the connection on failure. Capturing `st` by reference holds because the deleter
  // destroys the item before the state.
  st.item = std::make_unique<status_notifier::Item>(bus, std::move(fields), c.menu,
                                                    [&st](const std::string& id) { report_menu_item(st, id); });
  // Raised as soon as st.item is set, since the deleter lowers it whenever an item exists, also
  // when writing the picture fails below.
  ++g_native_alive;
  if (!c.icon) return;
  // Hosts read the picture once the item has registered, on a later turn of the loop.
  std::string folder = icon_folder();
  // A new name for every picture: hosts keep pictures by name.
  std::string name = bus_safe_id("icon", st.id) + "_" + std::to_string(++serial);
  // The first picture of a process, for a tray "main", becomes "icon_main_1.png".
  std::string file = folder + "/" + name + ".png";
  GdkPixbuf* pb = pixbuf_of(*c.icon);
  GError* err = nullptr;
  bool saved = gdk_pixbuf_save(pb, file.c_str(), "png", &err, nullptr);
  g_object_unref(pb);
  if (!saved) {
    std::string what = err ? err->message : "unknown error";
    g_clear_error(&err);
    throw Error("cannot write the tray icon: " + what);
  }
  st.icon_file = file;
  // The host gets the name without ".png" and the folder as theme path, and finds the file from
  // the two.
  st.item->set_icon(name, folder);
}

TrayState* find_tray(App::Impl* im, const std::string& id) {
  if (!im) return nullptr;
  auto it = im->trays.find(id);
  return it == im->trays.end() ? nullptr : it->second.get();
}

// Looks the tray up and runs `fn` on its state within one call on the main thread, so the tray
// cannot be removed between the two. The result is empty when the tray is missing or when `fn`
// itself returns nothing.
template <class T, class F>
std::optional<T> query_tray(const std::string& id, F&& fn) {
  return run_on_main([&]() -> std::optional<T> {
    TrayState* st = find_tray(current(), id);
    if (!st) return std::nullopt;
    return fn(*st);
  });
}

}  // namespace

// Also cleans up states that create_tray abandoned halfway, hence the check before each step.
// `alive` is cleared first, so events still queued find the tray gone; the state itself is freed
// last, after everything that holds its address.
void TrayStateDeleter::operator()(TrayState* st) const {
  *st->alive = false;
  if (st->status) drop_status_icon(*st);
  if (st->item) {
    st->item.reset();
    --g_native_alive;
  }
  if (st->menu) {
    gtk_widget_destroy(st->menu);
    g_object_unref(st->menu);
  }
  if (!st->icon_file.empty()) g_unlink(st->icon_file.c_str());
  delete st;
}

// Throws for a bad menu, an empty or taken id, a bad picture or a desktop without a tray. The
// state enters the map only once it is complete; until then a throw runs TrayStateDeleter, so a
// failed attempt leaves no icon behind and the id stays free.
Tray App::create_tray(const TrayConfig& config) {
  validate_tray_menu(config.menu);
  return run_on_main([&] {
    if (config.id.empty()) throw Error("a tray needs an id");
    if (impl_->trays.count(config.id)) throw Error("a tray with the id `" + config.id + "` already exists");
    std::unique_ptr<TrayState, TrayStateDeleter> st(new TrayState);
    st->im = impl_.get();
    st->id = config.id;
    st->menu_on_left_click = config.menu_on_left_click;
    st->on_menu = config.on_menu_event;
    st->on_icon = config.on_icon_event;
    if (GDBusConnection* bus = status_notifier::connect_if_host_present()) {
      make_item(*st, config, bus);
    } else if (xembed_tray_present()) {
      // The menu comes before the icon, whose callbacks open it.
      st->menu = build_native_menu(*st, config.menu);
      make_status_icon(*st, config);
    } else {
      throw Error(
          "no system tray to show the icon in: neither a status-notifier host on the session bus nor an XEmbed "
          "tray on the display");
    }
    impl_->trays[config.id] = std::move(st);
    return Tray(this, config.id);
  });
}

// The answer is a snapshot: the returned handle does not keep the tray alive, and its methods
// report false after a removal.
std::optional<Tray> App::tray_by_id(const std::string& id) {
  bool found = run_on_main([&] { return impl_->trays.count(id) > 0; });
  if (!found) return std::nullopt;
  return Tray(this, id);
}

bool App::remove_tray_by_id(const std::string& id) {
  // Erasing the entry runs TrayStateDeleter here, on the main thread, as GTK requires.
  return run_on_main([&] { return impl_->trays.erase(id) > 0; });
}

bool Tray::exists() const {
  return run_on_main([&] { return find_tray(current(), id_) != nullptr; });
}

bool Tray::set_tooltip(const std::string& text) const {
  return query_tray<bool>(id_, [&](TrayState& st) {
           G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // GtkStatusIcon: see make_status_icon
           if (st.status) {
             gtk_status_icon_set_title(st.status, text.c_str());
             gtk_status_icon_set_tooltip_text(st.status, text.c_str());
           }
           G_GNUC_END_IGNORE_DEPRECATIONS
           if (st.item) st.item->set_title(text);
           return true;
         })
      .value_or(false);
}

// Throws on a menu validate_tray_menu refuses, leaving the old one in place, and returns false
// when the tray is gone.
bool Tray::set_menu(const std::vector<MenuItem>& items) const {
  validate_tray_menu(items);
  return query_tray<bool>(id_, [&](TrayState& st) {
           if (st.item) {
             st.item->set_menu(items);
             return true;
           }
           // The new menu is stored before the old one is destroyed, so st.menu always points to a
           // live widget.
           GtkWidget* old = st.menu;
           st.menu = build_native_menu(st, items);
           gtk_widget_destroy(old);
           g_object_unref(old);
           return true;
         })
      .value_or(false);
}

namespace tray_testing {

// A stored tray has one of the two backends, so no item means a status icon.
std::optional<std::string> backend(const std::string& tray_id) {
  return query_tray<std::string>(tray_id, [](TrayState& st) {
    return std::string(st.item ? "statusnotifier" : "statusicon");
  });
}

std::optional<std::string> native_tooltip(const std::string& tray_id) {
  return query_tray<std::string>(tray_id, [](TrayState& st) -> std::optional<std::string> {
    if (st.status) return status_tooltip(st.status);
    return st.item->title();
  });
}

std::optional<Size> native_icon_size(const std::string& tray_id) {
  return query_tray<Size>(tray_id, [](TrayState& st) -> std::optional<Size> {
    if (st.status) return status_picture_size(st.status);
    if (st.icon_file.empty()) return std::nullopt;
    // Reads the size from the file on disk, so it checks the very picture a host would load.
    int w = 0, h = 0;
    if (!gdk_pixbuf_get_file_info(st.icon_file.c_str(), &w, &h)) return std::nullopt;
    return Size{double(w), double(h)};
  });
}

// Reads back what is really shown, from the item's entries or from the live GTK widgets, and gives
// separators an empty id and text in both cases. An unknown tray gives an empty list.
std::vector<ShownItem> menu_items(const std::string& tray_id) {
  return query_tray<std::vector<ShownItem>>(tray_id, [](TrayState& st) {
           std::vector<ShownItem> out;
           if (st.item) {
             for (const auto& e : st.item->entries()) {
               bool separator = e.item.kind == MenuItem::Kind::Separator;
               out.push_back({separator ? "" : e.item.id, separator ? "" : e.item.text, separator, e.item.enabled});
             }
             return out;
           }
           GList* children = gtk_container_get_children(GTK_CONTAINER(st.menu));
           for (GList* l = children; l; l = l->next) {
             auto* w = GTK_WIDGET(l->data);
             ShownItem item;
             item.enabled = gtk_widget_get_sensitive(w);
             if (GTK_IS_SEPARATOR_MENU_ITEM(w)) {
               item.separator = true;
             } else {
               const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(w), kItemIdKey));
               const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(w));
               item.id = id ? id : "";
               item.text = label ? label : "";
             }
             out.push_back(std::move(item));
           }
           // Frees the list only; the widgets still belong to the menu.
           g_list_free(children);
           return out;
         })
      .value_or(std::vector<ShownItem>{});
}

// Sends the click down the backend's own path, so the application's handler is only queued when
// this returns true and runs once the loop turns.
bool activate_menu_item(const std::string& tray_id, const std::string& item_id) {
  return query_tray<bool>(tray_id, [&](TrayState& st) {
           if (st.item) return st.item->activate(item_id);
           bool found = false;
           GList* children = gtk_container_get_children(GTK_CONTAINER(st.menu));
           for (GList* l = children; l && !found; l = l->next) {
             const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(l->data), kItemIdKey));
             if (id && item_id == id) {
               gtk_menu_item_activate(GTK_MENU_ITEM(l->data));
               found = true;
             }
           }
           g_list_free(children);
           return found;
         })
      .value_or(false);
}

// Emits on the status icon the signals a real button would cause. It returns false for a
// status-notifier item, which has no such signals here.
bool send_button(const std::string& tray_id, unsigned button, Press press) {
  return query_tray<bool>(tray_id, [&](TrayState& st) {
           if (!st.status) return false;
           GdkEventType type = press == Press::Release ? GDK_BUTTON_RELEASE
                               : press == Press::Double ? GDK_2BUTTON_PRESS
                                                        : GDK_BUTTON_PRESS;
           GdkEvent* ev = gdk_event_new(type);
           // The event owns a reference to its window, which gdk_event_free drops, so one is taken
           // for it.
           ev->button.window = GDK_WINDOW(g_object_ref(gdk_get_default_root_window()));
           ev->button.button = button;
           ev->button.time = GDK_CURRENT_TIME;
           GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
           if (seat) gdk_event_set_device(ev, gdk_seat_get_pointer(seat));
           gboolean handled = FALSE;
           g_signal_emit_by_name(st.status, press == Press::Release ? "button-release-event" : "button-press-event",
                                 &ev->button, &handled);
           // What the status icon's own widget does with an unhandled single press.
           if (!handled && press == Press::Single) {
             // A left press leads to on_status_activate and a context-menu press to
             // on_status_popup; a release or a double click stops at the button event.
             if (button == 1) g_signal_emit_by_name(st.status, "activate");
             else if (gdk_event_triggers_context_menu(ev))
               g_signal_emit_by_name(st.status, "popup-menu", guint(button), guint(GDK_CURRENT_TIME));
           }
           gdk_event_free(ev);
           return true;
         })
      .value_or(false);
}

bool menu_shown(const std::string& tray_id) {
  // With the status-notifier backend the host draws the menu and st.menu is null, so the answer is
  // false.
  return query_tray<bool>(tray_id, [](TrayState& st) { return st.menu && gtk_widget_get_visible(st.menu); })
      .value_or(false);
}

bool close_menu(const std::string& tray_id) {
  return query_tray<bool>(tray_id, [](TrayState& st) {
           if (!st.menu) return false;
           gtk_menu_popdown(GTK_MENU(st.menu));
           return true;
         })
      .value_or(false);
}

int native_icons_alive() { return g_native_alive.load(); }

// A window of 0 means that this object holds no tray selection.
struct XembedTray::Window {
  Display* display = nullptr;
  ::Window window = 0;
};

// Stands in for a panel by owning the tray selection through a tiny window placed off the screen.
// It embeds no icons. On a display that is not X11 it does nothing, so callers must check
// running().
XembedTray::XembedTray() : window_(std::make_unique<Window>()) {
  run_on_main([this] {
    GdkDisplay* gd = gdk_display_get_default();
    if (!gd || !GDK_IS_X11_DISPLAY(gd)) return;
    Display* x = GDK_DISPLAY_XDISPLAY(gd);
    int screen = DefaultScreen(x);
    ::Window root = RootWindow(x, screen);
    ::Window w = XCreateSimpleWindow(x, root, -1, -1, 1, 1, 0, 0, 0);
    Atom selection = XInternAtom(x, ("_NET_SYSTEM_TRAY_S" + std::to_string(screen)).c_str(), False);
    XSetSelectionOwner(x, selection, w, CurrentTime);
    if (XGetSelectionOwner(x, selection) != w) {  // the display has a tray of its own
      XDestroyWindow(x, w);
      XFlush(x);
      return;
    }
    // What a tray announces to the icons that wait for one.
    XClientMessageEvent ev{};
    ev.type = ClientMessage;
    ev.window = root;
    ev.message_type = XInternAtom(x, "MANAGER", False);
    // Format 32 data sits in the `long` array whatever the size of a long. The announcement
    // carries the time, the selection and the window that now owns it.
    ev.format = 32;
    ev.data.l[0] = CurrentTime;
    ev.data.l[1] = long(selection);
    ev.data.l[2] = long(w);
    XSendEvent(x, root, False, StructureNotifyMask, reinterpret_cast<XEvent*>(&ev));
    // Waits until the server has handled the requests, so a tray created right after this finds
    // the owner.
    XSync(x, False);
    window_->display = x;
    window_->window = w;
  });
}

XembedTray::~XembedTray() {
  run_on_main([this] {
    if (!window_->window) return;
    XDestroyWindow(window_->display, window_->window);  // the selection goes with the window
    // Without the round trip the next check for a tray could still see the old owner.
    XSync(window_->display, False);
  });
}

bool XembedTray::running() const { return window_->window != 0; }

}  // namespace tray_testing

}  // namespace fw
