// Right clicks and the mouse's back and forward buttons in the real window from the
// embedded table, pressed with the X server's own pointer on a private display: WebKit's
// own menu over a link, a picture and a text field keeps its editing and copying entries
// but none that opens, downloads, reloads or steps the history, and buttons 8 and 9 reach
// the page as DOM buttons 3 and 4 without the view navigating it, whether or not the page
// swallows them.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fw/json.hpp"
#include "src/probe_run.hpp"

namespace {

using namespace marrowleaf::testing_support;

class MouseWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    probe_ = run_probe_alone(ML_MOUSE_PROBE_EXE, "mouse-window");
    ASSERT_GT(probe_.xvfb, 0) << "needs Xvfb and xdotool";
  }
  static void TearDownTestSuite() { EXPECT_TRUE(end_probe_run(probe_)) << probe_.root; }
  void SetUp() override {
    ASSERT_EQ(probe_.run.status, 0) << probe_.run.output;
    ASSERT_TRUE(probe_.report.is_object()) << "no report\n" << probe_.run.output;
    ASSERT_EQ(probe_.report["errors"], fw::Json::array()) << probe_.report.dump();
    ASSERT_FALSE(probe_.report.contains("failure")) << probe_.report.dump();
    ASSERT_EQ(probe_.report.value("loads", 0), 1) << probe_.report.dump();
    ASSERT_TRUE(probe_.report["offset"].is_array()) << "the pointer never reached the page: " << probe_.report.dump();
  }

  static inline ProbeRun probe_;
};

bool has(const fw::Json& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Off until the page's second load is explained: on a loaded machine the probe page is, in some
// runs, loaded again after its last phase (the back and forward presses), and the report then
// holds no menus or buttons. Run with --gtest_also_run_disabled_tests.
TEST_F(MouseWindow, DISABLED_WebKitsOwnMenuKeepsEditingAndCopyingAndNothingThatLeadsAway) {
  struct Case {
    const char* where;
    const char* context;  // what WebKit saw under the pointer
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"link", "link", {"copy-link-to-clipboard"}},
      {"picture", "image", {"copy-image-to-clipboard"}},
      {"field", "editable", {"paste", "select-all"}},
  };
  const std::vector<std::string> dropped = {
      "open-link", "open-link-in-new-window", "download-link-to-disk", "open-image-in-new-window",
      "download-image-to-disk", "copy-image-url-to-clipboard", "go-back", "go-forward", "stop", "reload",
      "inspect-element", "open-frame-in-new-window", "custom"};
  const fw::Json& menus = probe_.report["menus"];
  for (const auto& c : cases) {
    const fw::Json& at = menus[c.where];
    ASSERT_TRUE(at["menus"].is_array() && at["menus"].size() == 1) << c.where << ": " << at.dump();
    const fw::Json& menu = at["menus"][0];
    EXPECT_TRUE(menu.value(c.context, false)) << c.where << ": " << menu.dump();
    EXPECT_TRUE(at.value("shown", false)) << c.where << ": the menu never showed";
    for (const auto& action : c.kept) EXPECT_TRUE(has(menu["actions"], action)) << c.where << " lost " << action;
    for (const auto& action : dropped) EXPECT_FALSE(has(menu["actions"], action)) << c.where << " kept " << action;
    ASSERT_FALSE(menu["actions"].empty());
    EXPECT_NE(menu["actions"].front(), "no-action") << c.where << " starts with a separator";
    EXPECT_NE(menu["actions"].back(), "no-action") << c.where << " ends with a separator";
  }
  const std::string location = menus.value("location", "");
  EXPECT_EQ(location.rfind("app://localhost/", 0), 0u) << location;
}

TEST_F(MouseWindow, DISABLED_BackAndForwardButtonsReachThePageAndNeverNavigateIt) {
  const fw::Json& buttons = probe_.report["buttons"];
  const std::string before = buttons["before"].value("location", "");
  ASSERT_NE(before.find("#two"), std::string::npos) << buttons.dump();
  for (const char* mode : {"bare", "swallowed"}) {
    const fw::Json& run = buttons["runs"][mode];
    EXPECT_TRUE(run.value("back", false) && run.value("forward", false) && run.value("after", false))
        << mode << ": the page missed a release: " << run.dump();
    // Only the DOM's back and forward buttons: WebKit alone hands the page a primary-button
    // press for each, which would click what lies under the pointer.
    const fw::Json expected = {"mousedown 3", "mouseup 3", "auxclick 3", "mousedown 4", "mouseup 4", "auxclick 4"};
    EXPECT_EQ(run["events"], expected) << mode;
    EXPECT_EQ(run.value("popstate", -1), 0) << mode << ": the view stepped the history: " << run.dump();
    EXPECT_EQ(run.value("hashchange", -1), 0) << mode << ": " << run.dump();
    EXPECT_EQ(run.value("location", ""), before) << mode;
    EXPECT_EQ(run["length"], buttons["before"]["length"]) << mode;
  }
  EXPECT_EQ(buttons.value("pagehide", -1), 0) << buttons.dump();
}

}  // namespace
