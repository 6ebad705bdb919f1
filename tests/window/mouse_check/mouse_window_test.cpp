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
#include "tests/window/probe_run.hpp"

namespace {

using namespace marrowleaf::testing_support;

class MouseWindow : public PointerProbeSuite<MouseWindow> {
 public:
  static constexpr const char* kExe = ML_PROBE_EXE;
  static constexpr const char* kName = "mouse-window";

 protected:
  void SetUp() override {
    PointerProbeSuite::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(probe_.report.value("loads", 0), 1) << probe_.report.dump();
  }
};

bool has(const fw::Json& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

TEST_F(MouseWindow, WebKitsOwnMenuKeepsEditingAndCopyingAndNothingThatLeadsAway) {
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

TEST_F(MouseWindow, BackAndForwardButtonsReachThePageAndNeverNavigateIt) {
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
