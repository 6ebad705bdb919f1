#pragma once
// Menus as plain records. The application menu is shown as each window's own menu bar
// (Linux has no global menu bar) and its accelerators work in every window.
#include <optional>
#include <string>
#include <vector>

namespace fw {

// Items whose behaviour the framework provides.
enum class Predefined {
  About,        // "About <name>" (shows a small about dialog)
  Quit,         // "Quit <name>", Ctrl+Q: exits the application
  Undo, Redo, Cut, Copy, Paste, SelectAll,  // editing commands of the focused webview
  Minimize,     // "Minimize", Ctrl+M
  Maximize,     // "Zoom": toggles maximised
  Fullscreen,   // "Toggle Full Screen", F11
  CloseWindow,  // "Close Window", Ctrl+W: closes the focused window
};

struct MenuItem {
  enum class Kind { Normal, Separator, Predefined, Submenu };
  Kind kind = Kind::Normal;
  std::string id;           // Normal items: handed to the menu handler
  std::string text;         // label ("_" marks no mnemonic; texts are shown as they are)
  std::string accelerator;  // "Shift+CmdOrCtrl+W", "CmdOrCtrl+Q", "F11"; empty: none
  bool enabled = true;
  std::optional<Predefined> predefined;  // Kind::Predefined
  std::vector<MenuItem> items;           // Kind::Submenu

  static MenuItem normal(std::string id, std::string text, std::string accelerator = {});
  static MenuItem separator();
  static MenuItem predefined_item(Predefined p, std::string text, std::string accelerator = {});
  static MenuItem submenu(std::string text, std::vector<MenuItem> items);
};

struct Menu {
  std::vector<MenuItem> items;  // top level: submenus
};

// The platform's default menu: <app_name> (About, separator, Quit), Edit (Undo, Redo,
// separator, Cut, Copy, Paste, Select All), View (Toggle Full Screen), Window (Minimize,
// Zoom, separator, Close Window).
Menu default_menu(const std::string& app_name);

// Parses an accelerator text; false when it names no key. CmdOrCtrl and Cmd mean Ctrl here.
bool parse_accelerator(const std::string& text, unsigned* keyval, unsigned* modifiers);

}  // namespace fw
