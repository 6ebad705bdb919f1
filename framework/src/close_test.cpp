// Closing a window the way a window manager does (WM_DELETE_WINDOW from another client),
// with close_harness (needs $DISPLAY): the page's "beforeunload" and "pagehide" handlers run
// before the window goes (and before the application quits), so what they keep is there on
// the next launch; a page that asks to stay or is busy in its handler still loses the window;
// a hidden window's page is hidden. Each test has its own data folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "fw/json.hpp"
#include "launch_testing.hpp"

#include <X11/Xlib.h>  // after the others: its macros (None, Bool, Status) would meet their names

namespace fw {
namespace {

namespace fs = std::filesystem;
using launch_testing::Launch;
using launch_testing::wait_for;

const std::string kLimitLine = "did not close within 5000 ms; closing its window";

// The X id the harness printed, 0 before it did.
::Window window_of(Launch& app) {
  const std::string& out = app.output();
  auto at = out.find("WINDOW ");
  return at == std::string::npos ? 0 : std::strtoul(out.c_str() + at + 7, nullptr, 10);
}

// What a window manager sends when the user clicks the window's close button.
void send_delete(::Window window) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, window, False, NoEventMask, &ev);
  XCloseDisplay(d);  // flushes
}

class CloseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "these tests need Xvfb or a display";
    root_ = fs::temp_directory_path() /
            ("fw-close-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "cache");
  }
  void TearDown() override {
    launches_.clear();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  Launch& launch(const std::string& mode, const std::string& text) {
    std::vector<std::string> env = {"XDG_DATA_HOME=" + (root_ / "data").string(),
                                    "XDG_CACHE_HOME=" + (root_ / "cache").string(), "FW_CLOSE_TEXT=" + text};
    launches_.push_back(std::make_unique<Launch>(FW_CLOSE_HARNESS, env, std::vector<std::string>{mode}, root_));
    return *launches_.back();
  }

  // Waits until the page typed the text, closes the window as a window manager would, and
  // waits for the process to end by itself (the last window gone), with status 0.
  void type_and_close(Launch& app, const std::string& text) {
    ASSERT_TRUE(wait_for([&] { return window_of(app) != 0 && app.count("PAGE typed " + text) == 1; })) << app.output();
    send_delete(window_of(app));
    ASSERT_EQ(app.wait_exit(), std::optional<int>(0)) << app.output();
  }

  // What the next launch's page finds in localStorage.
  Json kept_text() {
    Launch& next = launch("read", "-");
    EXPECT_TRUE(wait_for([&] { return window_of(next) != 0 && next.count("PAGE {") == 1; })) << next.output();
    std::string out = next.output();
    auto at = out.find("PAGE {");
    Json kept = at == std::string::npos ? Json() : Json::parse(out.substr(at + 5, out.find('\n', at) - at - 5), nullptr, false);
    send_delete(window_of(next));
    EXPECT_EQ(next.wait_exit(), std::optional<int>(0)) << next.output();
    return kept;
  }

  fs::path root_;
  std::vector<std::unique_ptr<Launch>> launches_;
};

TEST_F(CloseTest, ThePageKeepsItsUnsavedTextBeforeTheWindowGoes) {
  struct Case {
    const char* mode;
    const char* text;
  };
  // "ask": the page's beforeunload asks to stay; closing the window wins.
  for (const Case& c : {Case{"plain", "typed just before closing"}, Case{"ask", "typed, then asked to stay"}}) {
    SCOPED_TRACE(c.mode);
    Launch& app = launch(c.mode, c.text);
    type_and_close(app, c.text);
    EXPECT_EQ(app.count(kLimitLine), 0u) << app.output();
    EXPECT_EQ(kept_text(), (Json{{"beforeunload", c.text}, {"pagehide", c.text}}));
    fs::remove_all(root_ / "data");
  }
}

// A signal ends the application the way the menu's and the tray's Quit do (App::exit).
TEST_F(CloseTest, QuittingClosesEveryPageFirst) {
  const std::string text = "typed just before quitting";
  Launch& app = launch("plain", text);
  ASSERT_TRUE(wait_for([&] { return window_of(app) != 0 && app.count("PAGE typed " + text) == 1; })) << app.output();
  ::kill(app.pid(), SIGTERM);
  ASSERT_EQ(app.wait_exit(), std::optional<int>(128 + SIGTERM)) << app.output();
  EXPECT_EQ(app.count(kLimitLine), 0u) << app.output();
  EXPECT_EQ(kept_text(), (Json{{"beforeunload", text}, {"pagehide", text}}));
}

// Hiding the window (as the tray does) makes the page hidden, so it keeps its text then too.
TEST_F(CloseTest, AHiddenWindowsPageIsHidden) {
  Launch& app = launch("hide", "typed, then hidden");
  ASSERT_TRUE(wait_for([&] { return app.count("PAGE visibility hidden") == 1; })) << app.output();
  EXPECT_EQ(app.count("PAGE typed typed, then hidden"), 1u) << app.output();
}

// Slow in each handler (1.2 s in "beforeunload" and as much in "pagehide"): a busy machine's
// close, which keeps its window until both have saved. (On a loaded two-core machine the whole
// close can still pass the limit after the saves: what is kept is what counts.)
TEST_F(CloseTest, APageSlowInBothItsHandlersKeepsItsText) {
  const std::string text = "typed into a page slow to go";
  Launch& app = launch("slow", text);
  type_and_close(app, text);
  EXPECT_EQ(kept_text(), (Json{{"beforeunload", text}, {"pagehide", text}}));
}

TEST_F(CloseTest, APageBusyInItsHandlerLosesTheWindowAfterTheLimit) {
  Launch& app = launch("busy", "typed into a page that hangs");
  type_and_close(app, "typed into a page that hangs");
  EXPECT_EQ(app.count(kLimitLine), 1u) << app.output();
}

}  // namespace
}  // namespace fw
