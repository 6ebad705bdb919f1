// Tray icons under $DISPLAY (Xvfb). Each test runs in a process of its own (ctest), so
// each chooses its backend by what it puts up: an XEmbed tray of its own on the display
// (the status icon), a status-notifier watcher on a private session bus (the item), or
// neither (no tray at all).
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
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

// Waits for a condition while the loop runs; the limit only bounds a broken run.
void pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
  // The condition is tested before each round, so one that already holds returns without turning
  // the loop. Running into the limit raises no error; the caller has to assert the condition
  // afterwards.
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // The awaited event may come from the panel's thread or from the bus daemon, so the wait gives
    // them time instead of spinning.
    if (!done()) std::this_thread::sleep_for(2ms);
  }
}

// Runs every source that is ready now (deferred tray handlers among them).
void drain() {
  // Suits checks that something did not happen, where pump_until would have no condition to wait
  // for. It does not wait for work that other threads or processes have yet to send.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// A 32 x 32 picture of 1024 opaque pixels, each (200, 0, 0, 255): the loop steps 4 bytes at a time
// and sets the first and the last of them.
Icon test_icon() {
  Icon icon{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0)};
  for (size_t i = 0; i < icon.rgba.size(); i += 4) icon.rgba[i] = 200, icon.rgba[i + 3] = 255;
  return icon;
}

// What the application's handlers were given, in order of arrival.
struct Seen {
  std::vector<std::string> items;
  std::vector<TrayIconEvent> icon;
};

// Both handlers hold a reference to `seen`, so it must outlive every turn of the loop that could
// still deliver an event of this tray. Left clicks do not open the menu unless a test turns that
// on.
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

// Gives the tests one application per process and a display to draw on. It puts up no tray, so a
// test built directly on it starts without a backend.
class TrayTest : public ::testing::Test {
 protected:
  static App* app() {
    // Built once, on first use. The environment has to be set before the build, as GTK and GLib
    // read these variables when they start and may keep the values.
    static App* app = [] {
      static std::string home = std::filesystem::temp_directory_path() / ("fw-tray-test-" + std::to_string(getpid()));
      // Declared after `home`, so it is destroyed first and the path is still valid when the
      // folder is removed.
      static struct Cleanup {
        ~Cleanup() {
          std::error_code ec;
          std::filesystem::remove_all(home, ec);
        }
      } cleanup;
      std::filesystem::create_directories(home + "/run");
      chmod((home + "/run").c_str(), 0700);
      // The folder is empty, so there is no "bus" socket in it: without DBUS_SESSION_BUS_ADDRESS
      // the status-notifier search finds no session bus, even on a desktop that has one.
      setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
      setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
      setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
      // Keeps GTK's accessibility bridge from looking for a bus of its own.
      setenv("NO_AT_BRIDGE", "1", 1);
      Builder b;
      b.info({"Tray Test", "1.0.0", "org.example.traytest", {}, std::nullopt, Json::object()});
      // The application is released from its owner and stays until the process ends, because later
      // tests in the same process use it too.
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

// Forces the status-icon backend: no session bus to find a host on, and an XEmbed tray selection
// owned by the test itself.
class StatusIconTray : public TrayTest {
 protected:
  void SetUp() override {
    TrayTest::SetUp();
    unsetenv("DBUS_SESSION_BUS_ADDRESS");  // no session bus, hence no status-notifier host
    tray_ = std::make_unique<tt::XembedTray>();
    ASSERT_TRUE(tray_->running()) << "the display has a system tray of its own";
  }
  // Frees the tray selection, so a following test in the same process can claim it or find none.
  void TearDown() override { tray_.reset(); }
  std::unique_ptr<tt::XembedTray> tray_;
};

TEST_F(StatusIconTray, ShowsTooltipPictureAndPlainItemsInOrder) {
  Seen seen;
  // The tests compare with a count taken first, because a shared process may not start at zero.
  int before = tt::native_icons_alive();
  Tray tray = app()->create_tray(config(seen));
  EXPECT_EQ(tray.id(), "main");
  EXPECT_EQ(tt::backend("main"), "statusicon");
  EXPECT_EQ(tt::native_tooltip("main"), "Tip");
  EXPECT_EQ(tt::native_icon_size("main"), (Size{32, 32}));
  // The third field marks a separator, which is listed with an empty id and text.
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
  // A theme icon has no picture of a known size, so nothing is reported although the icon exists.
  EXPECT_EQ(tt::native_icon_size("plain"), std::nullopt);
  EXPECT_EQ(tt::backend("plain"), "statusicon");
}

// Activates the items out of menu order and expects the handler to see that same order, since
// deferred handlers have equal priority and run first in, first out.
TEST_F(StatusIconTray, MenuItemsReachTheHandlerWithTheirIds) {
  Seen seen;
  app()->create_tray(config(seen));
  ASSERT_TRUE(tt::activate_menu_item("main", "quit"));
  ASSERT_TRUE(tt::activate_menu_item("main", "open"));
  // An id that is not in the menu is refused and queues nothing, so only two events are expected.
  EXPECT_FALSE(tt::activate_menu_item("main", "nothing"));
  pump_until([&] { return seen.items.size() >= 2; });
  EXPECT_EQ(seen.items, (std::vector<std::string>{"quit", "open"}));
}

// Sends five button events and checks both what the application is told and when the menu opens.
TEST_F(StatusIconTray, ClicksAreReportedAndOnlyTheRightButtonOpensTheMenu) {
  Seen seen;
  app()->create_tray(config(seen));
  using K = TrayIconEvent::Kind;
  using B = TrayIconEvent::Button;
  using S = TrayIconEvent::ButtonState;

  ASSERT_TRUE(tt::send_button("main", 1, tt::Press::Single));
  ASSERT_TRUE(tt::send_button("main", 1, tt::Press::Release));
  // Gives a wrongly opened menu and the deferred handlers their chance before the check that no
  // menu is up.
  drain();
  EXPECT_FALSE(tt::menu_shown("main")) << "a left click opened the menu";
  ASSERT_TRUE(tt::send_button("main", 1, tt::Press::Double));
  ASSERT_TRUE(tt::send_button("main", 2, tt::Press::Release));
  ASSERT_TRUE(tt::send_button("main", 3, tt::Press::Single));
  // Waits for the reports and the menu together, as they do not come at the same moment: the
  // handlers are deferred, while the menu is opened by the signal itself.
  pump_until([&] { return seen.icon.size() >= 5 && tt::menu_shown("main"); });
  EXPECT_TRUE(tt::menu_shown("main")) << "a right click did not open the menu";
  EXPECT_TRUE(tt::close_menu("main"));
  EXPECT_FALSE(tt::menu_shown("main"));
  // Exactly one report per event sent: the signals that follow a press, "activate" and
  // "popup-menu", add none of their own.
  ASSERT_EQ(seen.icon.size(), 5u);
  auto is = [](const TrayIconEvent& e, K k, B b, S s) { return e.kind == k && e.button == b && e.state == s; };
  EXPECT_TRUE(is(seen.icon[0], K::Click, B::Left, S::Down));
  EXPECT_TRUE(is(seen.icon[1], K::Click, B::Left, S::Up));
  EXPECT_TRUE(is(seen.icon[2], K::DoubleClick, B::Left, S::Down));
  EXPECT_TRUE(is(seen.icon[3], K::Click, B::Middle, S::Up));
  EXPECT_TRUE(is(seen.icon[4], K::Click, B::Right, S::Down));
}

// The counterpart of the previous test: the same left press, with menu_on_left_click set, has to
// open the menu.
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

// Follows an id through its life: taken, refused a second time, removed and free again. The native
// count shows at each stage that refused attempts leave no icon.
TEST_F(StatusIconTray, IdsAreUniqueAndRemovalDropsTheIconAndItsQueuedEvents) {
  Seen seen;
  int before = tt::native_icons_alive();
  app()->create_tray(config(seen));
  EXPECT_THROW(app()->create_tray(config(seen)), Error);
  TrayConfig bad = config(seen, "bad");
  // A submenu is refused before any native object is made, so "bad" must not be found afterwards.
  bad.menu.push_back(MenuItem::submenu("More", {MenuItem::normal("a", "A")}));
  EXPECT_THROW(app()->create_tray(bad), Error);
  EXPECT_FALSE(app()->tray_by_id("bad"));
  TrayConfig no_id = config(seen, "");
  EXPECT_THROW(app()->create_tray(no_id), Error);
  // Four attempts in all, of which only the first one counts.
  EXPECT_EQ(tt::native_icons_alive(), before + 1);

  ASSERT_TRUE(app()->tray_by_id("main"));
  ASSERT_TRUE(tt::activate_menu_item("main", "open"));  // queued, not yet handled
  ASSERT_TRUE(tt::send_button("main", 1, tt::Press::Release));
  EXPECT_TRUE(app()->remove_tray_by_id("main"));
  // A second removal finds nothing and says so instead of throwing.
  EXPECT_FALSE(app()->remove_tray_by_id("main"));
  EXPECT_FALSE(app()->tray_by_id("main"));
  EXPECT_EQ(tt::native_icons_alive(), before);
  EXPECT_EQ(tt::backend("main"), std::nullopt);
  // A handle to a removed tray stays usable; its methods just return false.
  EXPECT_FALSE(Tray(app(), "main").set_tooltip("gone"));
  // Both events were queued before the removal. Their functions still run here, but see the
  // cleared `alive` flag and do not call the handlers.
  drain();
  EXPECT_TRUE(seen.items.empty());
  EXPECT_TRUE(seen.icon.empty());

  // The id is free again.
  app()->create_tray(config(seen));
  EXPECT_EQ(tt::native_icons_alive(), before + 1);
}

// With no bus and no XEmbed tray, creation must throw and leave neither a map entry nor an icon.
TEST_F(TrayTest, WithoutAnyTrayTheIconIsRefused) {
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  Seen seen;
  int before = tt::native_icons_alive();
  try {
    app()->create_tray(config(seen));
    ADD_FAILURE() << "a tray was made with nowhere to show it";
  } catch (const Error& e) {
    // The whole text is compared, so rewording the error in tray.cpp means changing it here as
    // well.
    EXPECT_EQ(std::string(e.what()),
              "no system tray to show the icon in: neither a status-notifier host on the session bus nor an XEmbed "
              "tray on the display");
  }
  EXPECT_FALSE(app()->tray_by_id("main"));
  EXPECT_EQ(tt::native_icons_alive(), before);

  // A tray that comes up later is found by the next attempt.
  tt::XembedTray tray;
  // The backend is looked for anew on each create_tray, so the earlier refusal is not remembered.
  ASSERT_TRUE(tray.running());
  app()->create_tray(config(seen));
  EXPECT_EQ(tt::backend("main"), "statusicon");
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

// A panel's side of the protocol: the watcher that items register with, on a thread and a
// bus connection of its own, as a panel is a process of its own (the application asks it
// questions synchronously while its own loop waits).
class Panel {
 public:
  // `sender` is the caller's unique bus name, `service` the argument it passed; together they say
  // where the item can be reached.
  struct Registration {
    std::string sender, service;
  };

  // Returns once the bus has decided about the watcher's name, or after the limit. By then `bus_`
  // is set, so connection() can read it without the lock. Callers check owns_name() to tell
  // success from failure.
  Panel(std::string address, bool host_registered) : host_(host_registered) {
    thread_ = std::thread([this, address] { run(address); });
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 60s, [this] { return state_ != State::Starting; });
  }
  ~Panel() {
    {
      std::unique_lock lock(mu_);
      // The quit is posted to the panel's context instead of being called here: a quit that came
      // before g_main_loop_run had started would be lost. `loop_` is null when there was no
      // connection, and the thread then ends by itself.
      if (loop_) g_main_context_invoke(ctx_, [](gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); return G_SOURCE_REMOVE; }, loop_);
    }
    thread_.join();  // its connection closes: the watcher's name is free again
  }

  // Whether the watcher's name became ours (the bus said NameAcquired).
  bool owns_name() {
    std::lock_guard lock(mu_);
    return state_ == State::Owned;
  }
  // Returns a copy, because the panel's thread may add to the list at any time.
  std::vector<Registration> registrations() {
    std::lock_guard lock(mu_);
    return registrations_;
  }
  // For calls from the test's thread (their answers arrive on the test's loop).
  GDBusConnection* connection() const { return bus_; }

 private:
  // Starting is left once, for Owned or Failed, and never entered again.
  enum class State { Starting, Owned, Failed };

  // The body of the panel's thread: connects, exports the watcher object, asks for the name and
  // then serves calls until the destructor quits the loop. The rest is torn down on this same
  // thread.
  void run(const std::string& address) {
    GMainContext* ctx = g_main_context_new();
    // Makes the callbacks of the object and of the name run on this thread's loop. On the default
    // context they would wait for the test's loop, which stands still while create_tray asks the
    // watcher.
    g_main_context_push_thread_default(ctx);
    GMainLoop* loop = g_main_loop_new(ctx, FALSE);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    guint object = 0, name = 0;
    if (bus) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
      static const GDBusInterfaceVTable vtable = {call, get, nullptr, {}};
      // Exported before the name is requested, so whoever sees the name appear can call the object
      // at once.
      object = g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this,
                                                 nullptr, nullptr);
      g_dbus_node_info_unref(node);
      name = g_bus_own_name_on_connection(
          bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, gpointer d) { static_cast<Panel*>(d)->set_state(State::Owned); },
          [](GDBusConnection*, const gchar*, gpointer d) { static_cast<Panel*>(d)->set_state(State::Failed); }, this,
          nullptr);
    }
    {
      // The name callbacks cannot run before g_main_loop_run below, so the fields are filled
      // before the state can become Owned.
      std::lock_guard lock(mu_);
      bus_ = bus;
      ctx_ = ctx;
      if (bus) loop_ = loop;
      else state_ = State::Failed;
    }
    cv_.notify_all();
    if (bus) g_main_loop_run(loop);
    if (bus) {
      // Done in the reverse order of the setup, with the connection closed last.
      g_bus_unown_name(name);
      g_dbus_connection_unregister_object(bus, object);
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }
  void set_state(State s) {
    {
      std::lock_guard lock(mu_);
      // Only the first result counts: losing the name later does not change what the constructor
      // waited for.
      if (state_ == State::Starting) state_ = s;
    }
    cv_.notify_all();
  }
  static void call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                   GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
    auto* self = static_cast<Panel*>(data);
    if (std::string(method) == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      // "&s" borrows the string from the parameters, which is enough as the list stores a copy.
      g_variant_get(params, "(&s)", &service);
      std::lock_guard lock(self->mu_);
      self->registrations_.push_back({sender, service});
    }
    // Each method gets an empty reply, host registration included, so no caller is left waiting.
    g_dbus_method_invocation_return_value(inv, nullptr);
  }
  // Runs on the panel's thread without the lock, since host_ is const. A false answer plays a
  // watcher that no host has registered with. The last line serves the remaining property, the
  // list of items, as empty.
  static GVariant* get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* prop, GError**,
                       gpointer data) {
    std::string p = prop;
    if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(static_cast<Panel*>(data)->host_);
    if (p == "ProtocolVersion") return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
  }

  const bool host_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  State state_ = State::Starting;
  std::vector<Registration> registrations_;
  GDBusConnection* bus_ = nullptr;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
};

// Starts a private bus daemon per test and leaves it to the test whether a panel appears on it. No
// XEmbed tray is put up here.
class StatusNotifierTray : public TrayTest {
 protected:
  void SetUp() override {
    TrayTest::SetUp();
    // A private session bus: dbus-daemon prints its address once it listens, and keeps
    // running until killed.
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // The child becomes the daemon with its standard output on the pipe. --nofork keeps the
    // process id the one that TearDown stops.
    daemon_ = fork();
    if (daemon_ == 0) {
      dup2(out[1], 1);
      execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1", nullptr);
      // Reached only when the program could not be started. _exit skips the static destructors,
      // which in this copy of the process would delete the test's home folder.
      _exit(127);
    }
    // With the parent's writing end closed, a daemon that dies early ends the read loop with an
    // empty address instead of a hang.
    close(out[1]);
    std::string address;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') address += c;
    close(out[0]);
    ASSERT_FALSE(address.empty()) << "dbus-daemon did not start";
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    address_ = address;
  }
  // Goes from the outside in: the trays leave the bus first, then the panel, and the daemon they
  // were connected to is stopped last.
  void TearDown() override {
    for (const char* id : {"main", "plain"}) app()->remove_tray_by_id(id);
    panel_.reset();
    // The check matters beyond tidiness: daemon_ stays -1 when SetUp failed early, and kill with
    // -1 signals every process the user may signal.
    if (daemon_ > 0) {
      kill(daemon_, SIGTERM);
      waitpid(daemon_, nullptr, 0);
    }
  }

  // The old panel goes first, because its connection holds the watcher's name and the new one
  // could not get it. The returned reference is valid until the next call or TearDown.
  Panel& start_panel(bool host_registered = true) {
    panel_.reset();
    panel_ = std::make_unique<Panel>(address_, host_registered);
    EXPECT_TRUE(panel_->owns_name()) << "the watcher's name never became the panel's";
    return *panel_;
  }

  // A method call from the panel's connection, answered while the test's loop runs.
  GVariant* panel_call(const std::string& dest, const std::string& path, const char* iface, const char* method,
                       GVariant* params) {
    // Lives on this stack frame. The default timeout of a D-Bus call is shorter than the limit of
    // pump_until, so the callback comes while the slot still exists.
    struct Slot {
      GVariant* reply = nullptr;
      bool done = false;
    } slot;
    // Asynchronous on purpose: the item answers on the main loop, which is this thread's, so a
    // blocking call would wait for itself. A floating `params` is consumed by the call.
    g_dbus_connection_call(
        panel_->connection(), dest.c_str(), path.c_str(), iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer d) {
          auto* s = static_cast<Slot*>(d);
          s->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, nullptr);
          s->done = true;
        },
        &slot);
    pump_until([&] { return slot.done; });
    // The caller owns the reply and must unref it. An error reply gives null, which the tests use
    // to see a refusal.
    return slot.reply;
  }

  // Whether a bus name has an owner now, as the bus daemon says.
  bool has_owner(const std::string& name) {
    GVariant* r = panel_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "NameHasOwner", g_variant_new("(s)", name.c_str()));
    gboolean owned = FALSE;
    if (r) {
      g_variant_get(r, "(b)", &owned);
      g_variant_unref(r);
    }
    return owned;
  }

  // The labels of the menu as a host reads it ("-" for a separator), with their ids.
  std::vector<std::pair<int, std::string>> shown_menu(const std::string& dest, const std::string& menu,
                                                      guint* revision = nullptr) {
    std::vector<std::pair<int, std::string>> shown;
    // Asks for the children of the root item 0, to any depth (-1) and with no filter on the
    // properties.
    GVariant* layout = panel_call(dest, menu, "com.canonical.dbusmenu", "GetLayout",
                                  g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    EXPECT_NE(layout, nullptr);
    if (!layout) return shown;
    if (revision) g_variant_get_child(layout, 0, "u", revision);
    // The reply is (u(ia{sv}av)): the revision, then the root as id, properties and children. So
    // child 1 is the root, and child 2 of that is the list, whose elements are each boxed in a
    // variant.
    GVariant* root = g_variant_get_child_value(layout, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      gint32 id = 0;
      g_variant_get_child(child, 0, "i", &id);
      GVariant* cprops = g_variant_get_child_value(child, 1);
      const gchar* label = nullptr;
      const gchar* type = nullptr;
      // `type` and `label` point into cprops, so the text is copied into the result before cprops
      // is released.
      if (g_variant_lookup(cprops, "type", "&s", &type) && std::string(type) == "separator") shown.emplace_back(id, "-");
      else shown.emplace_back(id, g_variant_lookup(cprops, "label", "&s", &label) ? label : "<none>");
      g_variant_unref(cprops);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(layout);
    return shown;
  }

  pid_t daemon_ = -1;
  std::string address_;
  std::unique_ptr<Panel> panel_;
};

// Plays the host's part over the bus from start to end: find the item, read its properties and
// picture, click the menu, see the updates, and see it all go after the removal.
TEST_F(StatusNotifierTray, RegistersWithTheHostAndItsMenuWorksOverDbusmenu) {
  Panel& panel = start_panel();
  Seen seen;
  int before = tt::native_icons_alive();
  app()->create_tray(config(seen));
  ASSERT_EQ(tt::backend("main"), "statusnotifier");
  EXPECT_EQ(tt::native_icons_alive(), before + 1);
  pump_until([&] { return !panel.registrations().empty(); });
  ASSERT_EQ(panel.registrations().size(), 1u) << "the item never registered with the watcher";
  const Panel::Registration reg = panel.registrations()[0];
  // An item may register with an object path, which is then reached at the sender, or with a bus
  // name, which implies the standard path. Both forms are accepted.
  std::string path = reg.service[0] == '/' ? reg.service : "/StatusNotifierItem";
  std::string dest = reg.service[0] == '/' ? reg.sender : reg.service;

  GVariant* props = panel_call(dest, path, "org.freedesktop.DBus.Properties", "GetAll",
                               g_variant_new("(s)", "org.kde.StatusNotifierItem"));
  ASSERT_NE(props, nullptr);
  GVariant* dict = g_variant_get_child_value(props, 0);
  auto str = [&](const char* key) {
    const gchar* v = nullptr;
    return g_variant_lookup(dict, key, "&s", &v) ? std::string(v) : std::string("<absent>");
  };
  EXPECT_EQ(str("Title"), "Tip");
  // Joins the two properties the way a host would. It has to match the file name make_item writes,
  // for example "icon_main_1.png" in the process's icon folder.
  std::string picture = str("IconThemePath") + "/" + str("IconName") + ".png";
  int w = 0, h = 0;
  EXPECT_NE(gdk_pixbuf_get_file_info(picture.c_str(), &w, &h), nullptr) << picture;
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 32);
  const gchar* menu_path = nullptr;
  ASSERT_TRUE(g_variant_lookup(dict, "Menu", "&o", &menu_path));
  // menu_path points into `dict`, so it is copied before the dictionary is released.
  std::string menu = menu_path;
  g_variant_unref(dict);
  g_variant_unref(props);

  // The panel reads the menu and clicks its last item, as a user would.
  guint revision = 0;
  auto shown = shown_menu(dest, menu, &revision);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].second, "Open it");
  EXPECT_EQ(shown[1].second, "-");
  EXPECT_EQ(shown[2].second, "Quit it");
  EXPECT_EQ(tt::menu_items("main"), (std::vector<Item>{{"open", "Open it"}, {"", "", true}, {"quit", "Quit it"}}));

  GVariant* r = panel_call(dest, menu, "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", shown[2].first, "clicked", g_variant_new_int32(0), 0u));
  // The reply carries nothing of interest; the click is judged by what the handler receives.
  if (r) g_variant_unref(r);
  pump_until([&] { return !seen.items.empty(); });
  EXPECT_EQ(seen.items, (std::vector<std::string>{"quit"}));

  // A new tooltip and menu reach the host; the old menu's ids click nothing.
  ASSERT_TRUE(Tray(app(), "main").set_tooltip("Other tip"));
  ASSERT_TRUE(Tray(app(), "main").set_menu({MenuItem::normal("x", "Ex_it")}));
  // Asks for the single property again instead of trusting the first answer, so it shows what a
  // host gets after the change.
  props = panel_call(dest, path, "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Title"));
  ASSERT_NE(props, nullptr);
  GVariant* title = nullptr;
  g_variant_get(props, "(v)", &title);
  EXPECT_STREQ(g_variant_get_string(title, nullptr), "Other tip");
  g_variant_unref(title);
  g_variant_unref(props);
  guint later = 0;
  auto replaced = shown_menu(dest, menu, &later);
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_EQ(replaced[0].second, "Ex__it") << "the label's \"_\" would mark a mnemonic";
  // A host refetches the layout when the revision has grown, so each new menu needs a higher one.
  EXPECT_GT(later, revision);
  r = panel_call(dest, menu, "com.canonical.dbusmenu", "Event",
                 g_variant_new("(isvu)", shown[0].first, "clicked", g_variant_new_int32(0), 0u));
  // Ids are not reused within an item, so a late click on the old "Open it" gets an error instead
  // of hitting "x", which replaced it.
  EXPECT_EQ(r, nullptr) << "an id of the old menu was taken";
  if (r) g_variant_unref(r);
  r = panel_call(dest, menu, "com.canonical.dbusmenu", "Event",
                 g_variant_new("(isvu)", replaced[0].first, "clicked", g_variant_new_int32(0), 0u));
  if (r) g_variant_unref(r);
  pump_until([&] { return seen.items.size() >= 2; });
  // Still just two entries: the refused click in between has added nothing.
  EXPECT_EQ(seen.items, (std::vector<std::string>{"quit", "x"}));

  // Removed, the item's connection goes, and with it the item from the watcher's list.
  EXPECT_TRUE(app()->remove_tray_by_id("main"));
  EXPECT_EQ(tt::native_icons_alive(), before);
  EXPECT_FALSE(std::filesystem::exists(picture)) << "the picture outlived its tray";
  EXPECT_FALSE(has_owner(dest)) << "the item is still on the bus";
}

// A restarted panel knows no items, so the existing item has to register again by itself when the
// watcher's name reappears.
TEST_F(StatusNotifierTray, TheItemRegistersAgainWhenThePanelComesBack) {
  start_panel();
  Seen seen;
  app()->create_tray(config(seen));
  pump_until([&] { return !panel_->registrations().empty(); });
  // Read before the restart, because start_panel destroys this panel and its list.
  ASSERT_EQ(panel_->registrations().size(), 1u);
  std::string service = panel_->registrations()[0].service;

  Panel& again = start_panel();  // the old panel's name goes with its connection first
  pump_until([&] { return !again.registrations().empty(); });
  ASSERT_EQ(again.registrations().size(), 1u) << "the item did not come back to the new panel";
  // The item kept its connection through the restart, so it registers under the same service as
  // before.
  EXPECT_EQ(again.registrations()[0].service, service);
}

// Without a host the status icon stands in where an XEmbed tray is; with neither there is
// no icon at all.
TEST_F(StatusNotifierTray, WithoutAHostTheStatusIconOrNothingIsUsed) {
  // An empty `backend` means that create_tray must throw.
  struct Case {
    const char* what;
    bool panel, host_registered, xembed;
    std::optional<std::string> backend;
  };
  // The second and third rows differ from a working panel only in the watcher's answer that no
  // host is registered. The last row has both backends and shows that the host wins.
  const Case cases[] = {
      {"a bus without a watcher, an XEmbed tray", false, false, true, "statusicon"},
      {"a watcher without a host, an XEmbed tray", true, false, true, "statusicon"},
      {"a watcher without a host, no XEmbed tray", true, false, false, std::nullopt},
      {"a watcher with a host, an XEmbed tray", true, true, true, "statusnotifier"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts without the previous row's panel; the first row needs the watcher's name to
    // have no owner.
    panel_.reset();
    if (c.panel) start_panel(c.host_registered);
    std::optional<tt::XembedTray> xembed;
    if (c.xembed) {
      // Built only for the rows that want it and destroyed at the end of each pass, so the third
      // row really finds no tray selection.
      ASSERT_TRUE(xembed.emplace().running());
    }
    Seen seen;
    if (c.backend) {
      app()->create_tray(config(seen));
      EXPECT_EQ(tt::backend("main"), c.backend);
      // Removed while `seen` and the row's backend still exist, and so that the next row can use
      // the id again.
      app()->remove_tray_by_id("main");
    } else {
      EXPECT_THROW(app()->create_tray(config(seen)), Error);
      EXPECT_FALSE(app()->tray_by_id("main"));
    }
  }
}

}  // namespace
}  // namespace fw
