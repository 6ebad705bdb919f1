// Window tests of tray mode (needs $DISPLAY, e.g. Xvfb): the real windows "main" and
// "about" with pages that call `set_tray_mode` through the command dispatcher and report
// every "ml-tray" and "ml-tray-settings" they hear; the tray driven through its native
// menu items and icon signals. An XEmbed tray of the test's own shows the icon; some tests
// take it away, as on a desktop without any tray.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fw/app.hpp"
#include "fw/tray.hpp"
#include "src/commands/app_commands.hpp"
#include "src/tray_mode.hpp"

// Last: Xlib's macros (None, Bool...) would break the headers above.
#include <gdk/gdkx.h>

namespace marrowleaf {
namespace {

using namespace std::chrono_literals;
using fw::Json;
namespace tt = fw::tray_testing;

const char* kPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"></head><body><script>
(async () => {
  const fw = window.__FW__;
  const report = (key, value) => fw.invoke('report', { key, value });
  const heard = (name) => (e) => report('event', { name, payload: e.payload === undefined ? null : e.payload });
  await Promise.all(['ml-tray', 'ml-tray-settings', 'marker'].map((n) => fw.listen(n, heard(n))));
  window.harness = {
    setTray: (args, id) => fw.invoke('set_tray_mode', args).then(
      (ok) => report('answer-' + id, { ok }), (err) => report('answer-' + id, { err: String(err) })),
  };
  await report('ready', true);
})();
</script></body></html>)HTML";

struct Reports {
  std::map<std::string, std::vector<Json>> events;  // window -> what its page heard, in order
  std::map<std::string, Json> values;               // "<window>:<key>" -> value
};
Reports g_reports;
fw::App* g_app = nullptr;
std::unique_ptr<tt::XembedTray> g_tray;  // the desktop's system tray while it is there

// Waits for a condition while the loop runs; the limit only bounds a broken run.
void pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (!done()) std::this_thread::sleep_for(2ms);
  }
}

bool has(const std::string& key) { return g_reports.values.count(key) > 0; }

fw::Icon test_icon() {
  fw::Icon icon{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0)};
  for (size_t i = 0; i < icon.rgba.size(); i += 4) icon.rgba[i + 1] = 160, icon.rgba[i + 3] = 255;
  return icon;
}

fw::WindowConfig window_config(const std::string& label) {
  fw::WindowConfig c;
  c.label = label;
  c.url = "index.html";
  c.title = "tray-test " + label;
  c.width = 500;
  c.height = 400;
  return c;
}

bool commands(fw::App& app, fw::Invoke& inv) {
  if (inv.command == "report") {
    const auto key = inv.arg<std::string>("key");
    const auto value = inv.arg<Json>("value");
    if (key == "event") g_reports.events[inv.window].push_back(value);
    else g_reports.values[inv.window + ":" + key] = value;
    inv.resolver.resolve(nullptr);
    return true;
  }
  return app_invoke_handler(app, inv);
}

// The application under test: the framework with the application's dispatcher and
// window-event handler, a page of our own and the default window icon.
void configure(fw::Builder& b, const std::vector<fw::WindowConfig>& windows) {
  static std::string home = std::filesystem::temp_directory_path() / ("ml-tray-test-" + std::to_string(getpid()));
  static struct Cleanup {
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(home, ec);
    }
  } cleanup;
  for (const char* sub : {"/run", "/data", "/cache"}) std::filesystem::create_directories(home + sub);
  std::filesystem::permissions(home + "/run", std::filesystem::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");  // no panel: the tray is an XEmbed status icon
  fw::AppInfo info{"Tray Test", "1.0.0", "org.example.traymode", windows, test_icon(), Json::object()};
  b.info(info)
      .invoke_handler(commands)
      .on_window_event(on_main_window_event)
      .page_handler([](const fw::SchemeRequest&) {
        std::string body = kPage;
        return fw::SchemeResponse{200, {{"Content-Type", "text/html; charset=utf-8"}}, fw::Bytes(body.begin(), body.end())};
      });
}

// What the window manager does to iconify a window: unmap it behind the application's back.
void iconify_as_window_manager(const std::string& label) {
  std::string title = "tray-test " + label;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
    if (!t || title != t) continue;
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(l->data));
    ASSERT_NE(gw, nullptr);
    XUnmapWindow(GDK_WINDOW_XDISPLAY(gw), GDK_WINDOW_XID(gw));
    XFlush(GDK_WINDOW_XDISPLAY(gw));
  }
  g_list_free(all);
}

class TrayMode : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests need a display (Xvfb)";
    if (!g_app) {
      fw::Builder b;
      configure(b, {window_config("main")});
      g_app = b.build().release();
    }
    if (!g_tray) g_tray = std::make_unique<tt::XembedTray>();
    ASSERT_TRUE(g_tray->running()) << "the display has a system tray of its own";
    for (const char* label : {"main", "about"}) {
      if (!g_app->get_window(label)) {
        g_reports.values.erase(std::string(label) + ":ready");
        g_app->create_window(window_config(label));
      }
      pump_until([&] { return has(std::string(label) + ":ready"); }, 60s);
      ASSERT_TRUE(has(std::string(label) + ":ready")) << "the page of " << label << " did not come up";
    }
    // Every test starts with tray mode off and the main window shown.
    set_tray_mode(*g_app, false, "", "", "");
    pump_until([] { return main().is_visible() == true; });
    ASSERT_EQ(main().is_visible(), true);
    settle();
    g_reports.events.clear();
  }

  static fw::Window main() { return fw::Window(g_app, "main"); }
  static fw::Window about() { return fw::Window(g_app, "about"); }

  // Calls set_tray_mode from a page and gives its answer ({ok} or {err}).
  static Json call_from_page(const std::string& window, const Json& args) {
    static int n = 0;
    std::string id = std::to_string(++n);
    fw::Window(g_app, window).eval("harness.setTray(" + args.dump() + ", " + id + ")");
    std::string key = window + ":answer-" + id;
    pump_until([&] { return has(key); });
    return has(key) ? g_reports.values[key] : Json("no answer");
  }
  static Json tray_on(const std::string& open = "Open Marrowleaf", const std::string& settings = "Settings",
                      const std::string& quit = "Quit") {
    return call_from_page("about", {{"enabled", true}, {"open", open}, {"settings", settings}, {"quit", quit}});
  }

  // Runs what is queued, then sends a marker to every page and waits until each heard it:
  // whatever native work came before has reached the pages by then.
  static void settle() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    static int n = 0;
    Json mark = {{"name", "marker"}, {"payload", ++n}};
    g_app->emit("marker", n);
    auto heard = [&](const std::string& w) {
      auto& ev = g_reports.events[w];
      return !ev.empty() && ev.back() == mark;
    };
    pump_until([&] {
      for (auto& w : g_app->windows())
        if (!heard(w.label())) return false;
      return true;
    });
    for (auto& w : g_app->windows()) ASSERT_TRUE(heard(w.label())) << "no marker in " << w.label();
  }

  // The tray events a page heard since the test began (markers left out).
  static std::vector<Json> heard(const std::string& window) {
    settle();
    std::vector<Json> out;
    for (const auto& e : g_reports.events[window])
      if (e["name"] != "marker") out.push_back(e);
    return out;
  }
  static void forget_events() {
    settle();
    g_reports.events.clear();
  }
};

const Json kToTray = {{"name", "ml-tray"}, {"payload", true}};
const Json kBack = {{"name", "ml-tray"}, {"payload", false}};
const Json kSettings = {{"name", "ml-tray-settings"}, {"payload", nullptr}};

TEST_F(TrayMode, CloseHidesTheMainWindowAndALeftClickReleaseBringsItBack) {
  ASSERT_EQ(tray_on(), (Json{{"ok", nullptr}}));
  EXPECT_TRUE(tray_mode.load());
  EXPECT_EQ(main().is_visible(), true) << "switching on changed the window";

  ASSERT_TRUE(main().close());
  pump_until([] { return main().is_visible() == false; });
  EXPECT_EQ(main().is_visible(), false);
  EXPECT_TRUE(main().exists()) << "the main window was closed, not hidden";
  EXPECT_EQ(heard("main"), (std::vector<Json>{kToTray}));
  EXPECT_EQ(heard("about"), (std::vector<Json>{kToTray}));
  forget_events();

  // Presses, other buttons and double clicks do nothing.
  ASSERT_TRUE(tt::send_button(kTrayId, 1, tt::Press::Single));
  ASSERT_TRUE(tt::send_button(kTrayId, 1, tt::Press::Double));
  ASSERT_TRUE(tt::send_button(kTrayId, 3, tt::Press::Release));
  ASSERT_TRUE(tt::send_button(kTrayId, 2, tt::Press::Release));
  EXPECT_TRUE(heard("about").empty());
  EXPECT_EQ(main().is_visible(), false);
  EXPECT_FALSE(tt::menu_shown(kTrayId)) << "a left click opened the menu";

  ASSERT_TRUE(tt::send_button(kTrayId, 1, tt::Press::Release));
  pump_until([] { return main().is_visible() == true; });
  EXPECT_EQ(main().is_visible(), true);
  EXPECT_EQ(heard("main"), (std::vector<Json>{kBack}));
  EXPECT_EQ(heard("about"), (std::vector<Json>{kBack}));

  // The right button opens the menu.
  ASSERT_TRUE(tt::send_button(kTrayId, 3, tt::Press::Single));
  pump_until([] { return tt::menu_shown(kTrayId); });
  EXPECT_TRUE(tt::menu_shown(kTrayId));
  tt::close_menu(kTrayId);
}

TEST_F(TrayMode, OtherWindowsCloseAsUsual) {
  ASSERT_EQ(tray_on(), (Json{{"ok", nullptr}}));
  ASSERT_TRUE(about().close());
  pump_until([] { return !about().exists(); });
  EXPECT_FALSE(about().exists()) << "the About window did not close";
  EXPECT_EQ(main().is_visible(), true);
  EXPECT_TRUE(heard("main").empty());
}

TEST_F(TrayMode, MinimisingHidesOnlyWhileTrayModeIsOn) {
  // Off: a minimised window stays the window manager's business.
  iconify_as_window_manager("main");
  pump_until([] { return main().is_minimized() == true; });
  ASSERT_EQ(main().is_minimized(), true) << "the window never reported being minimised";
  EXPECT_EQ(main().is_visible(), true);
  EXPECT_TRUE(heard("about").empty());
  main().unminimize();
  pump_until([] { return main().is_minimized() == false; });
  ASSERT_EQ(main().is_minimized(), false);

  ASSERT_EQ(tray_on(), (Json{{"ok", nullptr}}));
  forget_events();
  iconify_as_window_manager("main");
  pump_until([] { return main().is_visible() == false; });
  EXPECT_EQ(main().is_visible(), false);
  EXPECT_EQ(heard("about"), (std::vector<Json>{kToTray}));

  // From the tray, the open item brings it back un-minimised.
  ASSERT_TRUE(tt::activate_menu_item(kTrayId, kTrayOpenItem));
  pump_until([] { return main().is_visible() == true && main().is_minimized() == false; });
  EXPECT_EQ(main().is_visible(), true);
  EXPECT_EQ(main().is_minimized(), false);
}

TEST_F(TrayMode, AResizeToNothingHidesAndOtherResizesDoNot) {
  ASSERT_EQ(tray_on(), (Json{{"ok", nullptr}}));
  fw::WindowEvent resized{fw::WindowEvent::Kind::Resized};
  resized.size = {0, 400};
  on_main_window_event(*g_app, main(), resized);
  resized.size = {500, 0};
  on_main_window_event(*g_app, main(), resized);
  EXPECT_EQ(main().is_visible(), true);
  on_main_window_event(*g_app, about(), fw::WindowEvent{fw::WindowEvent::Kind::CloseRequested});
  EXPECT_EQ(about().is_visible(), true);
  EXPECT_TRUE(heard("about").empty());

  resized.size = {0, 0};
  on_main_window_event(*g_app, main(), resized);
  EXPECT_EQ(main().is_visible(), false);
  EXPECT_EQ(heard("about"), (std::vector<Json>{kToTray}));
}

TEST_F(TrayMode, SwitchingOffWhileHiddenShowsTheWindowAndRemovesTheIcon) {
  ASSERT_EQ(tray_on(), (Json{{"ok", nullptr}}));
  ASSERT_TRUE(main().close());
  pump_until([] { return main().is_visible() == false; });
  ASSERT_EQ(main().is_visible(), false);
  forget_events();

  EXPECT_EQ(call_from_page("about", {{"enabled", false}, {"open", "o"}, {"settings", "s"}, {"quit", "q"}}),
            (Json{{"ok", nullptr}}));
  EXPECT_FALSE(tray_mode.load());
  pump_until([] { return main().is_visible() == true; });
  EXPECT_EQ(main().is_visible(), true);
  EXPECT_EQ(heard("about"), (std::vector<Json>{kBack}));
  EXPECT_FALSE(g_app->tray_by_id(kTrayId));
  EXPECT_EQ(tt::native_icons_alive(), 0);

  // Off again, closing would close: the handler no longer keeps the window.
  auto prevented = std::make_shared<bool>(false);
  fw::WindowEvent close{fw::WindowEvent::Kind::CloseRequested};
  close.prevent_close = [prevented] { *prevented = true; };
  on_main_window_event(*g_app, main(), close);
  EXPECT_FALSE(*prevented);
  EXPECT_EQ(main().is_visible(), true);
}

TEST_F(TrayMode, SwitchingOnTwiceLeavesOneIconWithTheLatestLabels) {
  ASSERT_EQ(tray_on("Open Marrowleaf", "Settings", "Quit"), (Json{{"ok", nullptr}}));
  ASSERT_EQ(tray_on("Marrowleaf öffnen", "Einstellungen", "Beenden"), (Json{{"ok", nullptr}}));
  EXPECT_EQ(tt::native_icons_alive(), 1);
  ASSERT_TRUE(g_app->tray_by_id(kTrayId));
  EXPECT_EQ(tt::menu_items(kTrayId), (std::vector<tt::ShownItem>{{"tray-open", "Marrowleaf öffnen"},
                                                                   {"tray-settings", "Einstellungen"},
                                                                   {"tray-quit", "Beenden"}}));
  EXPECT_EQ(tt::native_tooltip(kTrayId), "Marrowleaf");
  EXPECT_EQ(tt::native_icon_size(kTrayId), (fw::Size{32, 32}));
  EXPECT_EQ(main().is_visible(), true);
  EXPECT_TRUE(heard("about").empty()) << "switching on told the pages something";
}

TEST_F(TrayMode, SettingsItemShowsTheWindowAndAsksThePageForSettings) {
  ASSERT_EQ(tray_on(), (Json{{"ok", nullptr}}));
  ASSERT_TRUE(main().close());
  pump_until([] { return main().is_visible() == false; });
  forget_events();

  ASSERT_TRUE(tt::activate_menu_item(kTrayId, kTraySettingsItem));
  pump_until([] { return main().is_visible() == true; });
  EXPECT_EQ(main().is_visible(), true);
  EXPECT_EQ(heard("main"), (std::vector<Json>{kBack, kSettings}));
  EXPECT_EQ(heard("about"), (std::vector<Json>{kBack, kSettings}));

  // An id that is none of the three does nothing.
  forget_events();
  main().hide();
  on_tray_menu_event(*g_app, "tray-other");
  EXPECT_TRUE(heard("about").empty());
  EXPECT_EQ(main().is_visible(), false);
}

TEST_F(TrayMode, AMissingOrWrongArgumentRejectsAndChangesNothing) {
  EXPECT_EQ(call_from_page("main", {{"enabled", true}, {"open", "o"}, {"settings", "s"}}),
            (Json{{"err", "command set_tray_mode missing required key quit"}}));
  EXPECT_EQ(call_from_page("main", {{"enabled", "yes"}, {"open", "o"}, {"settings", "s"}, {"quit", "q"}}),
            (Json{{"err", "invalid args `enabled` for command `set_tray_mode`: invalid type: string \"yes\", "
                          "expected a boolean"}}));
  EXPECT_FALSE(tray_mode.load());
  EXPECT_FALSE(g_app->tray_by_id(kTrayId));
  EXPECT_TRUE(heard("about").empty());
}

const std::string kNoTray =
    "no system tray to show the icon in: neither a status-notifier host on the session bus nor an XEmbed tray on "
    "the display";

TEST_F(TrayMode, WithoutASystemTraySwitchingOnRejectsAndCloseStillCloses) {
  g_tray.reset();
  EXPECT_EQ(tray_on(), (Json{{"err", kNoTray}}));
  EXPECT_FALSE(tray_mode.load()) << "tray mode is on with no icon to come back through";
  EXPECT_FALSE(g_app->tray_by_id(kTrayId));
  EXPECT_EQ(tt::native_icons_alive(), 0);
  EXPECT_EQ(main().is_visible(), true);
  EXPECT_TRUE(heard("about").empty());

  // Minimising stays the window manager's business, and closing closes.
  iconify_as_window_manager("main");
  pump_until([] { return main().is_minimized() == true; });
  ASSERT_EQ(main().is_minimized(), true);
  EXPECT_EQ(main().is_visible(), true);
  main().unminimize();
  pump_until([] { return main().is_minimized() == false; });
  ASSERT_TRUE(main().close());
  pump_until([] { return !main().exists(); });
  EXPECT_FALSE(main().exists()) << "the main window was kept with tray mode off";
  EXPECT_TRUE(heard("about").empty());
}

TEST_F(TrayMode, ATrayThatWentAwayBringsTheHiddenWindowBackWhenSwitchedOnAgain) {
  ASSERT_EQ(tray_on(), (Json{{"ok", nullptr}}));
  ASSERT_TRUE(main().close());
  pump_until([] { return main().is_visible() == false; });
  ASSERT_EQ(main().is_visible(), false);
  forget_events();

  // The panel is gone; the page switches tray mode on again (as it does after new labels).
  g_tray.reset();
  EXPECT_EQ(tray_on(), (Json{{"err", kNoTray}}));
  EXPECT_FALSE(tray_mode.load());
  pump_until([] { return main().is_visible() == true; });
  EXPECT_EQ(main().is_visible(), true);
  EXPECT_EQ(heard("about"), (std::vector<Json>{kBack}));
  EXPECT_FALSE(g_app->tray_by_id(kTrayId));
  EXPECT_EQ(tt::native_icons_alive(), 0);
}

// ---- ending the process ----------------------------------------------------------------

// The scenario runs in a child process (gtest's death-test machinery) through the real
// event loop; the child's exit status is the verdict.
enum class Exit { FromTheTray, LastWindowClosed, NoSystemTray };
constexpr int kTimedOut = 3, kUnexpectedExit = 4, kLeftRunningUnseen = 5;

[[noreturn]] void run_to_exit(Exit how) {
  static Exit s_how = how;
  static bool s_quit_chosen = false;
  fw::Builder b;
  configure(b, {window_config("main")});
  b.setup([](fw::App& app) {
    static std::unique_ptr<tt::XembedTray> tray;
    if (s_how != Exit::NoSystemTray) tray = std::make_unique<tt::XembedTray>();
    // Tray mode on (and off again when the last window is to close it all); without a
    // system tray, switching on fails and leaves it off.
    bool switched_on = !set_tray_mode(app, true, "Open", "Settings", "Quit");
    if (switched_on != (s_how != Exit::NoSystemTray)) std::_Exit(kUnexpectedExit);
    if (s_how == Exit::LastWindowClosed) set_tray_mode(app, false, "Open", "Settings", "Quit");
    app.get_window("main")->close();
    g_timeout_add(20, [](gpointer data) -> gboolean {
      auto* a = static_cast<fw::App*>(data);
      static int ticks = 0;
      if (++ticks > 3000) std::_Exit(kTimedOut);  // a minute and more: only a broken run
      auto main = a->get_window("main");
      // Hidden yet alive with only this window: the process is still running.
      if (s_how == Exit::NoSystemTray && main && main->is_visible() == false) std::_Exit(kLeftRunningUnseen);
      if (s_how == Exit::FromTheTray && main && main->is_visible() == false) {
        s_quit_chosen = true;
        tt::activate_menu_item(kTrayId, kTrayQuitItem);
        return G_SOURCE_REMOVE;
      }
      return G_SOURCE_CONTINUE;
    }, &app);
  });
  auto app = b.build();
  fw::run(std::move(app), [](fw::App&, const fw::RunEvent& e) {
    if (e.kind != fw::RunEvent::Kind::ExitRequested) return;
    // Only the quit item may end the tray run.
    if (s_how == Exit::FromTheTray && !s_quit_chosen) std::_Exit(kUnexpectedExit);
  });
}

TEST(TrayModeExit, TheQuitItemEndsTheProcessWithStatusZero) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_to_exit(Exit::FromTheTray), testing::ExitedWithCode(0), "");
}

TEST(TrayModeExit, WithTrayModeOffClosingTheLastWindowEndsTheProcess) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_to_exit(Exit::LastWindowClosed), testing::ExitedWithCode(0), "");
}

// The fault this guards against: a refused switch that left tray mode on, so closing hid
// the only window and nothing could bring it back, the process running on unseen.
TEST(TrayModeExit, WithoutASystemTrayClosingTheLastWindowEndsTheProcess) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_to_exit(Exit::NoSystemTray), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace marrowleaf
