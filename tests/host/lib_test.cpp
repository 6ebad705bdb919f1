/*
 * Checks what the application sets up at launch and for its native shell: the argument list, the
 * configuration context, the application menu, the look that follows the page's colour mode, the
 * record of the About window and the private folders. The menu tests build a menu value and walk
 * its two levels, submenus and their items, with menu_count as the shared probe for labels that
 * must be there once or not at all. The directory test works on disk and steers the code through
 * the XDG environment variables, so these must be set before ensure_app_directories runs.
 */
#include "src/lib.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "src/setup.hpp"

namespace marrowleaf {
namespace {

namespace fs = std::filesystem;

// The result leaves out argv[0], the program itself. Of the other three arguments "\xff\xfe" drops
// out, because neither byte can occur in UTF-8, and the two around it close up in their order.
TEST(Start, ValidUtf8ArgumentsKeepTheirOrder) {
  // The last literal is split because a hex escape takes every hex digit that follows: without the
  // split, the "a" of "am.md" would become part of "\xa9".
  std::string a0 = "/bin/marrowleaf", a1 = "one.md", a2 = "\xff\xfe", a3 = "dr\xc3\xa9" "am.md";
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
  EXPECT_EQ(valid_utf8_arguments(4, argv), (std::vector<std::string>{"one.md", "dr\xc3\xa9" "am.md"}));
  // With a count of 1 there is only the program name, so nothing is left, although argv holds more
  // entries.
  EXPECT_TRUE(valid_utf8_arguments(1, argv).empty());
}

TEST(Start, ContextIsBuiltOnTheConfigurationThread) {
  config::Context ctx = build_context_on_config_thread();
  EXPECT_EQ(ctx.config.identifier, ML_APP_IDENTIFIER);
  // A failed ASSERT ends the test here, so the index below never reaches into an empty list.
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  EXPECT_EQ(ctx.config.windows[0].label, "main");
}

// Counts by exact text in the items directly below each top-level menu; deeper levels are not
// searched. A result of 1 shows that a label is there and not doubled, 0 that it is gone.
int menu_count(const fw::Menu& m, const std::string& text) {
  int n = 0;
  for (const auto& sub : m.items)
    for (const auto& it : sub.items)
      if (it.text == text) ++n;
  return n;
}

// Both entries must be ordinary items with an id of their own, and the predefined About must be
// gone, or the menu would offer the same command twice.
TEST(Menu, AboutAndCloseWindowReplaceThePredefinedItems) {
  fw::Menu m = application_menu("Marrowleaf");
  ASSERT_EQ(m.items.size(), 4u);
  const auto& app_menu = m.items[0].items;
  ASSERT_FALSE(app_menu.empty());
  EXPECT_EQ(app_menu[0].kind, fw::MenuItem::Kind::Normal);
  EXPECT_EQ(app_menu[0].id, "about");
  EXPECT_EQ(app_menu[0].text, "About Marrowleaf");
  EXPECT_TRUE(app_menu[0].accelerator.empty());
  EXPECT_EQ(menu_count(m, "About Marrowleaf"), 1);
  // The comparison is with a filled optional, so an item that has no predefined kind at all passes
  // as well.
  for (const auto& it : app_menu) EXPECT_NE(it.predefined, std::optional<fw::Predefined>(fw::Predefined::About));

  // The checks in the loop run only for a matching item. Without this count a menu with no "Close
  // Window" would pass unnoticed.
  int close = 0;
  for (const auto& sub : m.items)
    for (const auto& it : sub.items)
      if (it.text == "Close Window") {
        ++close;
        EXPECT_EQ(it.kind, fw::MenuItem::Kind::Normal);
        EXPECT_EQ(it.id, "close-window");
        EXPECT_EQ(it.accelerator, "Shift+CmdOrCtrl+W");
      }
  EXPECT_EQ(close, 1);
  // The standard edit items stay.
  for (const char* t : {"Undo", "Redo", "Cut", "Copy", "Paste", "Select All"}) EXPECT_EQ(menu_count(m, t), 1) << t;
}

TEST(Menu, ThePagesTextsReplaceTheEnglishLabels) {
  // Four texts are usable and four are not: "undo" is empty, "redo" is a number, "cut" has a line
  // break and "paste" is 101 characters long. "Select All" and "Quit Marrowleaf" get no text here
  // at all.
  const fw::Json texts = {{"about", "Über Marrowleaf"}, {"edit", "Bearbeiten"},   {"copy", "Kopieren"},
                          {"closeWindow", "Fenster schließen"}, {"undo", ""}, {"redo", 7},
                          {"cut", "two\nlines"},      {"paste", std::string(101, 'x')}};
  fw::Menu m = application_menu("Marrowleaf", texts);
  ASSERT_EQ(m.items.size(), 4u);
  EXPECT_EQ(m.items[0].text, "Marrowleaf");
  EXPECT_EQ(m.items[0].items[0].text, "Über Marrowleaf");
  // The id must not follow the translation; only the visible text does.
  EXPECT_EQ(m.items[0].items[0].id, "about");
  EXPECT_EQ(m.items[1].text, "Bearbeiten");
  EXPECT_EQ(menu_count(m, "Kopieren"), 1);
  EXPECT_EQ(menu_count(m, "Fenster schließen"), 1);
  // The translated item takes the place of the English one instead of standing beside it.
  EXPECT_EQ(menu_count(m, "Close Window"), 0);
  // An empty, non-text, multi-line or overlong label keeps the English one; so does a missing key.
  for (const char* t : {"Undo", "Redo", "Cut", "Paste", "Select All", "Quit Marrowleaf"}) EXPECT_EQ(menu_count(m, t), 1) << t;
  // The commands stay what they were.
  for (const auto& sub : m.items)
    for (const auto& it : sub.items)
      if (it.text == "Fenster schließen") {
        // These lines do run: the count above has already shown exactly one item with this text.
        EXPECT_EQ(it.id, "close-window");
        EXPECT_EQ(it.accelerator, "Shift+CmdOrCtrl+W");
      }
}

// The function reports whether it took the mode and changes the theme through its second argument,
// so both results are checked for each mode.
TEST(Menu, ThePagesColourModeGivesTheNativeLook) {
  using Theme = fw::App::Theme;
  struct Case {
    fw::Json mode;
    bool taken;
    // An empty value is the expected outcome of "auto": no fixed theme, which differs from leaving
    // the theme alone.
    std::optional<Theme> theme;
  };
  const Case cases[] = {
      {"dark", true, Theme::Dark}, {"light", true, Theme::Light}, {"auto", true, std::nullopt},
      // Anything else leaves the look as it is.
      {"Dark", false, Theme::Light}, {"", false, Theme::Light}, {1, false, Theme::Light},
      {nullptr, false, Theme::Light}, {fw::Json::object(), false, Theme::Light},
  };
  for (const auto& c : cases) {
    // Starting from Light tells "left alone" (still Light) from "cleared" (empty). For the mode
    // "light" both look the same, and only the returned flag shows that it was taken.
    std::optional<Theme> theme = Theme::Light;
    EXPECT_EQ(theme_of_page_mode(c.mode, theme), c.taken) << c.mode.dump();
    EXPECT_EQ(theme, c.theme) << c.mode.dump();
  }
}

TEST(Menu, AboutWindowRecord) {
  fw::WindowConfig c = about_window_config();
  EXPECT_EQ(c.label, "about");
  EXPECT_EQ(c.url, "index.html?about-window=1");
  EXPECT_EQ(c.title, "About Marrowleaf");
  EXPECT_EQ(c.width, 280);
  EXPECT_EQ(c.height, 485);
  EXPECT_TRUE(c.center);
  EXPECT_FALSE(c.resizable);
  EXPECT_FALSE(c.minimizable);
  EXPECT_FALSE(c.maximizable);
  EXPECT_TRUE(c.closable);
  EXPECT_TRUE(c.title_hidden);
}

// Keeps the permission bits together with set-user-id, set-group-id and sticky, and drops the file
// type. A path that cannot be read gives 0, which can never equal the expected 0700.
mode_t mode_of(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(Directories, CreatedPrivateAndTightenedWhenLooser) {
  // The process id keeps test runs at the same time apart, and the removal clears what an earlier
  // run with the same id may have left.
  fs::path root = fs::temp_directory_path() / ("dirs-" + std::to_string(getpid()));
  fs::remove_all(root);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  // Neither "deep" nor "data" exists yet, so this folder can only be made together with its
  // parents.
  setenv("XDG_DATA_HOME", (root / "deep/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  // The configuration folder exists already, open to everyone.
  fs::create_directories(root / "config/org.example.dirs");
  ::chmod((root / "config/org.example.dirs").c_str(), 0777);

  ensure_app_directories("org.example.dirs");
  for (const auto& d : {root / "config/org.example.dirs", root / "deep/data/org.example.dirs",
                        root / "cache/org.example.dirs"}) {
    EXPECT_TRUE(fs::is_directory(d)) << d;
    EXPECT_EQ(mode_of(d), 0700u) << d;
  }
  // Missing parents are made private too.
  EXPECT_EQ(mode_of(root / "deep/data"), 0700u);
  // A second run changes nothing and does not fail.
  ensure_app_directories("org.example.dirs");
  EXPECT_EQ(mode_of(root / "cache/org.example.dirs"), 0700u);
  fs::remove_all(root);
}

}  // namespace
}  // namespace marrowleaf
