// The application's main window, in a real window on the display: before its page has drawn,
// its webview shows the background the page had at the last run (else the system's light or
// dark page colour), never white; the colour the page tells is taken at once and kept for the
// next start. Runs start_window_probe (the application itself with a page script).

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "fw/json.hpp"
#include "src/page_background.hpp"
#include "tests/window/test_folder.hpp"

namespace {

using namespace marrowleaf::testing_support;

// At document start of the first load: the stored look, then a report once the host has heard
// the page's "ml-page-background" and a screen shows.
std::string page_script(const fw::Json& storage) {
  return R"((() => {
  if (window.top !== window || location.origin !== 'app://localhost') return
  if (!sessionStorage.getItem('bg-check')) {
    sessionStorage.setItem('bg-check', '1')
    for (const [k, v] of Object.entries()" + storage.dump() + R"()) localStorage.setItem(k, v)
  }
  const started = Date.now()
  const invoke = (command) => window.__FW__.invoke('plugin:startbench|' + command)
  const wait = async () => {
    const told = await invoke('told')
    if ((told.length && document.querySelector('[data-screen]')) || Date.now() - started > 120000)
      return void window.__FW__.invoke('plugin:startbench|report', { told })
    setTimeout(wait, 20)
  }
  wait()
})())";
}

struct Case {
  const char* name;
  std::optional<std::string> kept;  // the colour kept from the last run
  fw::Json storage;                 // the page's stored look
  std::string at_start;             // what the window shows before its page draws
  std::string told;                 // what the page tells (and the window then shows and keeps)
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class PageBackgroundWindow : public ::testing::TestWithParam<Case> {};

TEST_P(PageBackgroundWindow, StartsInTheKeptColourAndFollowsThePage) {
  const Case& c = GetParam();
  ASSERT_NE(::getenv("DISPLAY"), nullptr) << "needs $DISPLAY";
  const auto root = std::filesystem::temp_directory_path() / ("ml-page-background-window-" + std::to_string(::getpid()));
  isolate_home(root);
  const auto file = marrowleaf::page_background_file(ML_APP_IDENTIFIER);
  ASSERT_TRUE(file.has_value());
  if (c.kept) {
    std::filesystem::create_directories(file->parent_path());
    std::ofstream(*file) << *c.kept << "\n";
  }
  const auto script = root / "page-script.js";
  std::ofstream(script) << page_script(c.storage);
  const auto report_file = root / "report.json";
  ::setenv("LANGUAGE", "en", 1);
  const CommandRun run = run_command(std::string(ML_PROBE_EXE) + " --script " + script.string() + " --report " + report_file.string());
  std::ifstream in(report_file);
  std::stringstream text;
  text << in.rdbuf();
  const fw::Json report = fw::Json::parse(text.str(), nullptr, false);
  const auto kept_after = marrowleaf::read_page_background(*file);
  EXPECT_TRUE(remove_test_folder(root));

  ASSERT_EQ(run.status, 0) << run.output;
  ASSERT_TRUE(report.is_object()) << run.output;
  EXPECT_EQ(report["native"].value("backgroundAtStart", ""), c.at_start) << report.dump();
  ASSERT_FALSE(report["told"].empty()) << report.dump();
  EXPECT_EQ(report["told"].back().value("background", ""), c.told) << report.dump();
  EXPECT_EQ(report["native"].value("backgroundAtReport", ""), c.told) << report.dump();
  EXPECT_EQ(kept_after, c.told);
}

INSTANTIATE_TEST_SUITE_P(
    Looks, PageBackgroundWindow,
    ::testing::Values(
        // Nothing kept yet: the system's colour (light on this display), the page's own light.
        Case{"FirstStart", std::nullopt, fw::Json::object(), marrowleaf::kLightPageBackground, "#F5F5F5"},
        // The last run's dark look, and the page now chooses OLED.
        Case{"KeptDarkThenOled", std::string("#0D1321"),
             {{"marrowleaf.theme", "dark"}, {"marrowleaf.colorTheme.dark", "oled"}}, "#0D1321", "#000000"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
