/*
 * Builds menus as plain data and turns accelerator strings into GDK key values and modifier masks.
 * The factories fill in the fields that one kind of item uses and leave the others at their
 * defaults, and default_menu nests their results into four submenus. Accelerators stay text inside
 * the items and are not checked while a menu is built; parse_accelerator judges them separately
 * and reports a bad one by returning false.
 */
#include "fw/menu.hpp"

#include <gdk/gdk.h>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace fw {

MenuItem MenuItem::normal(std::string id, std::string text, std::string accelerator) {
  MenuItem m;
  m.kind = Kind::Normal;
  m.id = std::move(id);
  m.text = std::move(text);
  m.accelerator = std::move(accelerator);
  return m;
}
MenuItem MenuItem::separator() {
  MenuItem m;
  m.kind = Kind::Separator;
  return m;
}
MenuItem MenuItem::predefined_item(Predefined p, std::string text, std::string accelerator) {
  MenuItem m;
  m.kind = Kind::Predefined;
  m.predefined = p;
  m.text = std::move(text);
  m.accelerator = std::move(accelerator);
  return m;
}
MenuItem MenuItem::submenu(std::string text, std::vector<MenuItem> items) {
  MenuItem m;
  m.kind = Kind::Submenu;
  m.text = std::move(text);
  m.items = std::move(items);
  return m;
}

Menu default_menu(const std::string& app_name) {
  using P = Predefined;
  Menu m;
  m.items.push_back(MenuItem::submenu(app_name, {
      MenuItem::predefined_item(P::About, "About " + app_name),
      MenuItem::separator(),
      MenuItem::predefined_item(P::Quit, "Quit " + app_name, "CmdOrCtrl+Q"),
  }));
  m.items.push_back(MenuItem::submenu("Edit", {
      MenuItem::predefined_item(P::Undo, "Undo", "CmdOrCtrl+Z"),
      MenuItem::predefined_item(P::Redo, "Redo", "Shift+CmdOrCtrl+Z"),
      MenuItem::separator(),
      MenuItem::predefined_item(P::Cut, "Cut", "CmdOrCtrl+X"),
      MenuItem::predefined_item(P::Copy, "Copy", "CmdOrCtrl+C"),
      MenuItem::predefined_item(P::Paste, "Paste", "CmdOrCtrl+V"),
      MenuItem::predefined_item(P::SelectAll, "Select All", "CmdOrCtrl+A"),
  }));
  m.items.push_back(MenuItem::submenu("View", {
      MenuItem::predefined_item(P::Fullscreen, "Toggle Full Screen", "F11"),
  }));
  m.items.push_back(MenuItem::submenu("Window", {
      MenuItem::predefined_item(P::Minimize, "Minimize", "CmdOrCtrl+M"),
      MenuItem::predefined_item(P::Maximize, "Zoom"),
      MenuItem::separator(),
      MenuItem::predefined_item(P::CloseWindow, "Close Window", "CmdOrCtrl+W"),
  }));
  return m;
}

// The last part is the key and the parts before it are modifiers, in any order and any letter
// case. "Shift+CmdOrCtrl+Z" gives the key z with the Shift and Control masks. The outputs are
// written only on success, so a caller must not read them after false.
bool parse_accelerator(const std::string& text, unsigned* keyval, unsigned* modifiers) {
  std::vector<std::string> parts;
  std::stringstream ss(text);
  // getline yields no empty last field: "Ctrl+" splits into just "Ctrl", which is why the check
  // below also looks at the last character. An empty text yields no parts, and testing that first
  // keeps back() off an empty string.
  for (std::string p; std::getline(ss, p, '+');) parts.push_back(p);
  // Every part must name something ("Ctrl+" and "Ctrl++" do not; the plus key is "Plus").
  if (parts.empty() || text.back() == '+' ||
      std::find(parts.begin(), parts.end(), std::string()) != parts.end())
    return false;
  unsigned mods = 0;
  // Stops before the last part, so a lone key such as "F11" skips the loop and keeps mods at 0.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string m = parts[i];
    std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return std::tolower(c); });
    if (m == "shift") mods |= GDK_SHIFT_MASK;
    else if (m == "ctrl" || m == "control" || m == "cmdorctrl" || m == "commandorcontrol" || m == "cmd" ||
             m == "command")
      mods |= GDK_CONTROL_MASK;
    else if (m == "alt" || m == "option") mods |= GDK_MOD1_MASK;
    else if (m == "super" || m == "meta") mods |= GDK_SUPER_MASK;
    else return false;
  }
  const std::string& k = parts.back();
  unsigned kv = 0;
  if (k.size() == 1) {
    // Lower-cased so that "Q" and "q" give the same key value; Shift counts only when it is named
    // as a modifier.
    kv = gdk_unicode_to_keyval(static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(k[0]))));
  } else {
    // The left names are compared with the lower-cased key, so they must be lower case; the right
    // ones are GDK's own names, where case matters.
    static const std::pair<const char*, const char*> names[] = {
        {"plus", "plus"},       {"space", "space"},   {"tab", "Tab"},         {"enter", "Return"},
        {"return", "Return"},   {"escape", "Escape"}, {"esc", "Escape"},      {"backspace", "BackSpace"},
        {"delete", "Delete"},   {"up", "Up"},         {"down", "Down"},       {"left", "Left"},
        {"right", "Right"},     {"home", "Home"},     {"end", "End"},         {"pageup", "Page_Up"},
        {"pagedown", "Page_Down"}, {"comma", "comma"}, {"period", "period"},  {"minus", "minus"},
    };
    std::string lower = k;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (auto& [n, g] : names)
      if (lower == n) kv = gdk_keyval_from_name(g);
    // F1 to F24 have consecutive key values: "F11" gives n = 11 and GDK_KEY_F1 + 10. "F0" and
    // "F25" leave kv at 0 and are refused below.
    if (!kv && lower.size() >= 2 && lower[0] == 'f' && std::all_of(lower.begin() + 1, lower.end(), ::isdigit)) {
      int n = std::stoi(lower.substr(1));
      if (n >= 1 && n <= 24) kv = GDK_KEY_F1 + (n - 1);
    }
  }
  if (kv == 0 || kv == GDK_KEY_VoidSymbol) return false;
  *keyval = kv;
  *modifiers = mods;
  return true;
}

}  // namespace fw
