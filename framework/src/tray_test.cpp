// Tray icons under $DISPLAY (Xvfb). Each test runs in a process of its own (ctest), so
// each chooses its backend by what is on the session bus: nothing (the XEmbed status
// icon) or a status-notifier watcher of the test's own on a private bus (AppIndicator).
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fw/app.hpp"
#include "fw/tray.hpp"

namespace fw {
namespace {

using namespace std::chrono_literals;
namespace tt = tray_testing;
using Item = tt::ShownItem;

void pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (!done()) std::this_thread::sleep_for(2ms);
  }
}

// Runs every source that is ready now (deferred tray handlers among them).
void drain() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

Icon test_icon() {
  Icon icon{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0)};
  for (size_t i = 0; i < icon.rgba.size(); i += 4) icon.rgba[i] = 200, icon.rgba[i + 3] = 255;
  return icon;
}

struct Seen {
  std::vector<std::string> items;
  std::vector<TrayIconEvent> icon;
};

TrayConfig config(Seen& seen, const std::string& id = "main") {
  TrayConfig c;
  c.id = id;
  c.tooltip = "Tip";
  c.icon = test_icon();
  c.menu = {MenuItem::normal("open", "Open it"), MenuItem::separator(), MenuItem::normal("quit", "Quit it")};
  c.menu_on_left_click = false;
  c.on_menu_event = [&seen](App&, const std::string& id) { seen.items.push_back(id); };
  c.on_icon_event = [&seen](App&, const TrayIconEvent& e) { seen.icon.push_back(e); };
  return c;
}

class TrayTest : public ::testing::Test {
 protected:
  static App* app() {
    static App* app = [] {
      static std::string home = std::filesystem::temp_directory_path() / ("fw-tray-test-" + std::to_string(getpid()));
      static struct Cleanup {
        ~Cleanup() {
          std::error_code ec;
          std::filesystem::remove_all(home, ec);
        }
      } cleanup;
      std::filesystem::create_directories(home + "/run");
      chmod((home + "/run").c_str(), 0700);
      setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
      setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
      setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
      setenv("NO_AT_BRIDGE", "1", 1);
      Builder b;
      b.info({"Tray Test", "1.0.0", "org.example.traytest", {}, std::nullopt, Json::object()});
      return b.build().release();
    }();
    return app;
  }
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "tray tests need a display (Xvfb)";
    // Tests run one to a process under ctest, but may share one when run by hand.
    for (const char* id : {"main", "plain"}) app()->remove_tray_by_id(id);
  }
};

class StatusIconTray : public TrayTest {
 protected:
  void SetUp() override {
    TrayTest::SetUp();
    unsetenv("DBUS_SESSION_BUS_ADDRESS");  // no session bus, hence no status-notifier host
  }
};

TEST_F(StatusIconTray, ShowsTooltipPictureAndPlainItemsInOrder) {
  Seen seen;
  int before = tt::native_icons_alive();
  Tray tray = app()->create_tray(config(seen));
  EXPECT_EQ(tray.id(), "main");
  EXPECT_EQ(tt::backend("main"), "statusicon");
  EXPECT_EQ(tt::native_tooltip("main"), "Tip");
  EXPECT_EQ(tt::native_icon_size("main"), (Size{32, 32}));
  EXPECT_EQ(tt::menu_items("main"), (std::vector<Item>{{"open", "Open it"}, {"", "", true}, {"quit", "Quit it"}}));
  EXPECT_EQ(tt::native_icons_alive(), before + 1);

  EXPECT_TRUE(tray.set_tooltip("Other tip"));
  EXPECT_EQ(tt::native_tooltip("main"), "Other tip");
  EXPECT_TRUE(tray.set_menu({MenuItem::normal("x", "Ex")}));
  EXPECT_EQ(tt::menu_items("main"), (std::vector<Item>{{"x", "Ex"}}));

  // Without a picture of its own the icon shows the theme's generic one.
  TrayConfig plain = config(seen, "plain");
  plain.icon.reset();
  app()->create_tray(plain);
  EXPECT_EQ(tt::native_icon_size("plain"), std::nullopt);
  EXPECT_EQ(tt::backend("plain"), "statusicon");
}

TEST_F(StatusIconTray, MenuItemsReachTheHandlerWithTheirIds) {
  Seen seen;
  app()->create_tray(config(seen));
  ASSERT_TRUE(tt::activate_menu_item("main", "quit"));
  ASSERT_TRUE(tt::activate_menu_item("main", "open"));
  EXPECT_FALSE(tt::activate_menu_item("main", "nothing"));
  pump_until([&] { return seen.items.size() >= 2; });
  EXPECT_EQ(seen.items, (std::vector<std::string>{"quit", "open"}));
}

TEST_F(StatusIconTray, ClicksAreReportedAndOnlyTheRightButtonOpensTheMenu) {
  Seen seen;
  app()->create_tray(config(seen));
  using K = TrayIconEvent::Kind;
  using B = TrayIconEvent::Button;
  using S = TrayIconEvent::ButtonState;

  ASSERT_TRUE(tt::send_button("main", 1, tt::Press::Single));
  ASSERT_TRUE(tt::send_button("main", 1, tt::Press::Release));
  drain();
  EXPECT_FALSE(tt::menu_shown("main")) << "a left click opened the menu";
  ASSERT_TRUE(tt::send_button("main", 1, tt::Press::Double));
  ASSERT_TRUE(tt::send_button("main", 2, tt::Press::Release));
  ASSERT_TRUE(tt::send_button("main", 3, tt::Press::Single));
  pump_until([&] { return seen.icon.size() >= 5 && tt::menu_shown("main"); });
  EXPECT_TRUE(tt::menu_shown("main")) << "a right click did not open the menu";
  EXPECT_TRUE(tt::close_menu("main"));
  EXPECT_FALSE(tt::menu_shown("main"));
  ASSERT_EQ(seen.icon.size(), 5u);
  auto is = [](const TrayIconEvent& e, K k, B b, S s) { return e.kind == k && e.button == b && e.state == s; };
  EXPECT_TRUE(is(seen.icon[0], K::Click, B::Left, S::Down));
  EXPECT_TRUE(is(seen.icon[1], K::Click, B::Left, S::Up));
  EXPECT_TRUE(is(seen.icon[2], K::DoubleClick, B::Left, S::Down));
  EXPECT_TRUE(is(seen.icon[3], K::Click, B::Middle, S::Up));
  EXPECT_TRUE(is(seen.icon[4], K::Click, B::Right, S::Down));
}

TEST_F(StatusIconTray, LeftClickOpensTheMenuWhenAskedTo) {
  Seen seen;
  TrayConfig c = config(seen);
  c.menu_on_left_click = true;
  app()->create_tray(c);
  ASSERT_TRUE(tt::send_button("main", 1, tt::Press::Single));
  pump_until([&] { return tt::menu_shown("main"); });
  EXPECT_TRUE(tt::menu_shown("main"));
  tt::close_menu("main");
}

TEST_F(StatusIconTray, IdsAreUniqueAndRemovalDropsTheIconAndItsQueuedEvents) {
  Seen seen;
  int before = tt::native_icons_alive();
  app()->create_tray(config(seen));
  EXPECT_THROW(app()->create_tray(config(seen)), Error);
  TrayConfig bad = config(seen, "bad");
  bad.menu.push_back(MenuItem::submenu("More", {MenuItem::normal("a", "A")}));
  EXPECT_THROW(app()->create_tray(bad), Error);
  EXPECT_FALSE(app()->tray_by_id("bad"));
  TrayConfig no_id = config(seen, "");
  EXPECT_THROW(app()->create_tray(no_id), Error);
  EXPECT_EQ(tt::native_icons_alive(), before + 1);

  ASSERT_TRUE(app()->tray_by_id("main"));
  ASSERT_TRUE(tt::activate_menu_item("main", "open"));  // queued, not yet handled
  ASSERT_TRUE(tt::send_button("main", 1, tt::Press::Release));
  EXPECT_TRUE(app()->remove_tray_by_id("main"));
  EXPECT_FALSE(app()->remove_tray_by_id("main"));
  EXPECT_FALSE(app()->tray_by_id("main"));
  EXPECT_EQ(tt::native_icons_alive(), before);
  EXPECT_EQ(tt::backend("main"), std::nullopt);
  EXPECT_FALSE(Tray(app(), "main").set_tooltip("gone"));
  drain();
  EXPECT_TRUE(seen.items.empty());
  EXPECT_TRUE(seen.icon.empty());

  // The id is free again.
  app()->create_tray(config(seen));
  EXPECT_EQ(tt::native_icons_alive(), before + 1);
}

// ---- status-notifier backend -----------------------------------------------------------

const char* kWatcherXml = R"XML(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>)XML";

// A panel's side of the protocol: the watcher that items register with.
struct Watcher {
  std::string sender, path;  // of the last registered item
  static void call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                   GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
    auto* w = static_cast<Watcher*>(data);
    if (std::string(method) == "RegisterStatusNotifierItem") {
      const gchar* arg = nullptr;
      g_variant_get(params, "(&s)", &arg);
      w->sender = sender;
      w->path = arg;
    }
    g_dbus_method_invocation_return_value(inv, nullptr);
  }
  static GVariant* get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* prop, GError**,
                       gpointer) {
    std::string p = prop;
    if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (p == "ProtocolVersion") return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
  }
};

class AppIndicatorTray : public TrayTest {
 protected:
  void SetUp() override {
    TrayTest::SetUp();
    // A private session bus: dbus-daemon prints its address and keeps running until killed.
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    daemon_ = fork();
    if (daemon_ == 0) {
      dup2(out[1], 1);
      execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1", nullptr);
      _exit(127);
    }
    close(out[1]);
    std::string address;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') address += c;
    close(out[0]);
    ASSERT_FALSE(address.empty()) << "dbus-daemon did not start";
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    address_ = address;
  }
  void TearDown() override {
    // The process's own session connection must outlive its bus quietly (GLib would
    // otherwise end the process when the bus goes).
    if (GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(c, FALSE);
      g_object_unref(c);
    }
    if (panel_) g_object_unref(panel_);
    if (daemon_ > 0) {
      kill(daemon_, SIGTERM);
      waitpid(daemon_, nullptr, 0);
    }
  }

  // Claims the watcher's name on a connection of its own, as a panel would.
  void start_watcher() {
    GError* err = nullptr;
    panel_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    ASSERT_NE(panel_, nullptr) << (err ? err->message : "");
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {Watcher::call, Watcher::get, nullptr, {}};
    ASSERT_GT(g_dbus_connection_register_object(panel_, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                                &watcher_, nullptr, nullptr),
              0u);
    g_dbus_node_info_unref(node);
    bool owned = false;
    g_bus_own_name_on_connection(
        panel_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer d) { *static_cast<bool*>(d) = true; }, nullptr, &owned, nullptr);
    pump_until([&] { return owned; });
    ASSERT_TRUE(owned);
  }

  // A method call from the panel's connection, answered while the loop runs.
  GVariant* panel_call(const std::string& dest, const std::string& path, const char* iface, const char* method,
                       GVariant* params) {
    struct Slot {
      GVariant* reply = nullptr;
      bool done = false;
    } slot;
    g_dbus_connection_call(
        panel_, dest.c_str(), path.c_str(), iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer d) {
          auto* s = static_cast<Slot*>(d);
          s->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, nullptr);
          s->done = true;
        },
        &slot);
    pump_until([&] { return slot.done; });
    return slot.reply;
  }

  pid_t daemon_ = -1;
  std::string address_;
  GDBusConnection* panel_ = nullptr;
  Watcher watcher_;
};

TEST_F(AppIndicatorTray, RegistersWithTheHostAndItsMenuWorksOverDbusmenu) {
  start_watcher();
  Seen seen;
  app()->create_tray(config(seen));
  ASSERT_EQ(tt::backend("main"), "appindicator");
  pump_until([&] { return !watcher_.path.empty(); });
  ASSERT_FALSE(watcher_.path.empty()) << "the item never registered with the watcher";
  std::string path = watcher_.path[0] == '/' ? watcher_.path : "/StatusNotifierItem";
  std::string dest = watcher_.path[0] == '/' ? watcher_.sender : watcher_.path;

  GVariant* props = panel_call(dest, path, "org.freedesktop.DBus.Properties", "GetAll",
                               g_variant_new("(s)", "org.kde.StatusNotifierItem"));
  ASSERT_NE(props, nullptr);
  GVariant* dict = g_variant_get_child_value(props, 0);
  auto str = [&](const char* key) {
    const gchar* v = nullptr;
    return g_variant_lookup(dict, key, "&s", &v) ? std::string(v) : std::string("<absent>");
  };
  EXPECT_EQ(str("Title"), "Tip");
  std::string picture = str("IconThemePath") + "/" + str("IconName") + ".png";
  int w = 0, h = 0;
  EXPECT_NE(gdk_pixbuf_get_file_info(picture.c_str(), &w, &h), nullptr) << picture;
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 32);
  const gchar* menu_path = nullptr;
  ASSERT_TRUE(g_variant_lookup(dict, "Menu", "&o", &menu_path));
  std::string menu = menu_path;
  g_variant_unref(dict);
  g_variant_unref(props);

  // The panel reads the menu and clicks its last item, as a user would.
  GVariant* layout = panel_call(dest, menu, "com.canonical.dbusmenu", "GetLayout",
                                g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_NE(layout, nullptr);
  GVariant* root = g_variant_get_child_value(layout, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  std::vector<std::pair<int, std::string>> shown;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* cprops = nullptr;
    g_variant_get_child(child, 0, "i", &id);
    cprops = g_variant_get_child_value(child, 1);
    const gchar* label = nullptr;
    const gchar* type = nullptr;
    if (g_variant_lookup(cprops, "type", "&s", &type) && std::string(type) == "separator") shown.emplace_back(id, "-");
    else shown.emplace_back(id, g_variant_lookup(cprops, "label", "&s", &label) ? label : "<none>");
    g_variant_unref(cprops);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(layout);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].second, "Open it");
  EXPECT_EQ(shown[1].second, "-");
  EXPECT_EQ(shown[2].second, "Quit it");

  GVariant* r = panel_call(dest, menu, "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", shown[2].first, "clicked", g_variant_new_int32(0), 0u));
  if (r) g_variant_unref(r);
  pump_until([&] { return !seen.items.empty(); });
  EXPECT_EQ(seen.items, (std::vector<std::string>{"quit"}));

  EXPECT_TRUE(app()->remove_tray_by_id("main"));
  EXPECT_FALSE(std::filesystem::exists(picture)) << "the picture outlived its tray";
}

TEST_F(AppIndicatorTray, WithoutAWatcherTheStatusIconIsUsed) {
  // A session bus, but no panel on it.
  Seen seen;
  app()->create_tray(config(seen));
  EXPECT_EQ(tt::backend("main"), "statusicon");
}

}  // namespace
}  // namespace fw
