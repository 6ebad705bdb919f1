// The application started under a German system locale with nothing stored (needs Xvfb):
// its first page and its native menu bar are German, though the locale itself is not
// installed here (so WebKit's own guess is "C"). The same run has the dark mode stored (the
// language is not): the native menu bar takes the dark look with the page.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fw/json.hpp"
#include "tests/window/probe_run.hpp"

namespace {

using namespace marrowleaf::testing_support;

TEST(LanguageWindow, AGermanSystemGivesAGermanFirstPageAndMenus) {
  ::unsetenv("LANGUAGE");
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_MESSAGES");
  ::setenv("LANG", "de_DE.UTF-8", 1);
  const ProbeRun probe = run_probe_alone(ML_PROBE_EXE, "language-window");
  ASSERT_GT(probe.xvfb, 0) << "needs Xvfb";
  EXPECT_EQ(probe.run.status, 0) << probe.run.output;
  const fw::Json& r = probe.report;
  ASSERT_TRUE(r.is_object()) << "no report\n" << probe.run.output;
  EXPECT_EQ(r.value("lang", ""), "de") << r.dump();
  EXPECT_EQ(r.value("screen", ""), "onboarding") << r.dump();
  // The first screen's own button, in German ("Generate a phrase" in English).
  EXPECT_NE(r.value("text", "").find("Phrase erzeugen"), std::string::npos) << r.dump();
  // Following the system is no stored choice.
  EXPECT_TRUE(r["stored"].is_null()) << r.dump();

  const fw::Json expected_menus = fw::Json::parse(R"([
    {"label": "Marrowleaf", "items": ["Über Marrowleaf", "Marrowleaf beenden"]},
    {"label": "Bearbeiten", "items": ["Rückgängig", "Wiederholen", "Ausschneiden", "Kopieren", "Einfügen", "Alles auswählen"]},
    {"label": "Ansicht", "items": ["Vollbild ein/aus"]},
    {"label": "Fenster", "items": ["Minimieren", "Zoomen", "Fenster schließen"]}
  ])");
  EXPECT_EQ(r["menus"], expected_menus) << r.dump();

  // Xvfb's desktop asks for no dark look: the page's mode alone makes the menus dark.
  EXPECT_TRUE(r.value("pageDark", false)) << r.dump();
  ASSERT_TRUE(r["theme"].is_object()) << r.dump();
  EXPECT_TRUE(r["theme"].value("preferDark", false)) << r.dump();
  ASSERT_TRUE(r["theme"]["menuText"].is_number()) << r.dump();
  EXPECT_GT(r["theme"]["menuText"].get<double>(), 0.5) << "the menu bar's text is dark, on a light menu: " << r.dump();
  EXPECT_TRUE(end_probe_run(probe)) << probe.root;
}

}  // namespace
