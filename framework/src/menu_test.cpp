/*
 * Checks the accelerator parser against a table of good and bad strings, and the default menu for
 * its layout and for accelerators that the parser accepts.
 */
#include "fw/menu.hpp"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

namespace fw {
namespace {

TEST(Accelerator, ParsesTheForms) {
  struct Case {
    const char* text;
    bool ok;
    // Key and mods are compared only for rows with ok set; the zeros in failing rows are fillers.
    unsigned key;
    unsigned mods;
  };
  const Case cases[] = {
      {"Shift+CmdOrCtrl+W", true, GDK_KEY_w, GDK_SHIFT_MASK | GDK_CONTROL_MASK},
      {"CmdOrCtrl+Q", true, GDK_KEY_q, GDK_CONTROL_MASK},
      {"Alt+F4", true, GDK_KEY_F4, GDK_MOD1_MASK},
      {"F11", true, GDK_KEY_F11, 0},
      {"Ctrl+Plus", true, GDK_KEY_plus, GDK_CONTROL_MASK},
      {"Ctrl+", false, 0, 0},
      {"Hyper+W", false, 0, 0},
      {"", false, 0, 0},
      {"Ctrl+NoSuchKey", false, 0, 0},
  };
  for (const auto& c : cases) {
    unsigned key = 0, mods = 0;
    EXPECT_EQ(parse_accelerator(c.text, &key, &mods), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(key, c.key) << c.text;
      EXPECT_EQ(mods, c.mods) << c.text;
    }
  }
}

TEST(DefaultMenu, HasTheFourSubmenusWithAboutFirstAndCloseWindow) {
  Menu m = default_menu("Example");
  ASSERT_EQ(m.items.size(), 4u);
  EXPECT_EQ(m.items[0].text, "Example");
  EXPECT_EQ(m.items[1].text, "Edit");
  EXPECT_EQ(m.items[2].text, "View");
  EXPECT_EQ(m.items[3].text, "Window");
  EXPECT_EQ(m.items[0].items[0].predefined, Predefined::About);
  // Counted over all submenus, so a second Close Window item anywhere fails the test as well as a
  // missing one.
  int close = 0;
  for (const auto& sub : m.items)
    for (const auto& it : sub.items)
      if (it.kind == MenuItem::Kind::Predefined && it.text == "Close Window") ++close;
  EXPECT_EQ(close, 1);
  for (const auto& sub : m.items)
    for (const auto& it : sub.items) {
      unsigned k, mods;
      // Items without an accelerator are skipped because the parser refuses an empty string.
      if (!it.accelerator.empty()) {
        EXPECT_TRUE(parse_accelerator(it.accelerator, &k, &mods)) << it.accelerator;
      }
    }
}

}  // namespace
}  // namespace fw
