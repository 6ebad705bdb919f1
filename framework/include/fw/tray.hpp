#pragma once
// Tray icons: a status-bar icon with a tooltip, an icon and a small menu of plain items.
// Built, changed and removed by id through the App (`create_tray`, `tray_by_id`,
// `remove_tray_by_id`); every handler runs on the main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fw/app.hpp"
#include "fw/menu.hpp"
#include "fw/window.hpp"

namespace fw {

// A button on the icon itself (not in its menu). Pointer movement over the icon is not
// reported: neither Linux tray protocol tells the application about it.
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick };
  enum class Button { Left, Right, Middle, Other };
  enum class ButtonState { Down, Up };
  Kind kind = Kind::Click;
  Button button = Button::Left;       // Click, DoubleClick
  ButtonState state = ButtonState::Up;  // Click: Down when pressed, Up when released
  Position position;                  // on the screen, where the tray reported it
};

using TrayMenuHandler = std::function<void(App&, const std::string& item_id)>;
using TrayIconHandler = std::function<void(App&, const TrayIconEvent&)>;

struct TrayConfig {
  std::string id;       // unique among the application's trays
  std::string tooltip;
  std::optional<Icon> icon;  // none: the theme's generic application icon
  // Plain items (MenuItem::normal; their id goes to on_menu_event) and separators,
  // shown in this order. Submenus and predefined items are refused.
  std::vector<MenuItem> menu;
  // Whether a left click opens the menu (on) or is only reported to on_icon_event (off).
  // The right click always opens the menu.
  bool menu_on_left_click = true;
  TrayMenuHandler on_menu_event;
  TrayIconHandler on_icon_event;
};

// A handle to a tray by id. Calls on a tray that no longer exists answer false.
// Callable from any thread (they run on the main thread and wait).
class Tray {
 public:
  Tray(App* app, std::string id) : app_(app), id_(std::move(id)) {}
  const std::string& id() const { return id_; }
  bool exists() const;
  bool set_tooltip(const std::string& text) const;
  // Replaces the menu (same rules as TrayConfig::menu; throws fw::Error on a bad item).
  bool set_menu(const std::vector<MenuItem>& items) const;

 private:
  App* app_;
  std::string id_;
};

// The native side of the trays, for tests: what the native menu shows, activating its
// items as a click on them would, and feeding the native icon a button as the panel would.
namespace tray_testing {

struct ShownItem {
  std::string id;    // empty for a separator
  std::string text;  // the label shown
  bool separator = false;
  bool enabled = true;
  bool operator==(const ShownItem&) const = default;
};

// "statusnotifier" or "statusicon"; nothing when there is no such tray.
std::optional<std::string> backend(const std::string& tray_id);
// The tooltip the native icon carries.
std::optional<std::string> native_tooltip(const std::string& tray_id);
// Width and height of the picture handed to the native icon; nothing when it shows a
// theme icon.
std::optional<Size> native_icon_size(const std::string& tray_id);
// The menu as the status icon's widgets or the status-notifier menu show it.
std::vector<ShownItem> menu_items(const std::string& tray_id);
// gtk_menu_item_activate on the item's widget (status icon) or what a host's click does
// (status notifier); false when there is no such item.
bool activate_menu_item(const std::string& tray_id, const std::string& item_id);
enum class Press { Single, Double, Release };
// Sends the status icon the button event a tray would (button 1 left, 2 middle, 3 right);
// false for another backend or no such tray.
bool send_button(const std::string& tray_id, unsigned button, Press press);
// Whether the status icon's menu is shown now (popped up by a click). A status-notifier
// host shows its menu itself: always false there.
bool menu_shown(const std::string& tray_id);
// Closes a shown menu of the status icon (and lets go of the pointer and keyboard it holds).
bool close_menu(const std::string& tray_id);
// Native tray icons alive in the process (created and not yet finalised).
int native_icons_alive();

// An XEmbed system tray of the test's own on $DISPLAY while it lives: it holds the
// screen's tray selection (so create_tray finds a tray for a status icon) but embeds
// nothing. Not running when the display has a tray already or is no X display.
class XembedTray {
 public:
  XembedTray();
  ~XembedTray();
  XembedTray(const XembedTray&) = delete;
  XembedTray& operator=(const XembedTray&) = delete;
  bool running() const;

 private:
  struct Window;
  std::unique_ptr<Window> window_;
};

}  // namespace tray_testing

}  // namespace fw
