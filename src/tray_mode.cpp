#include "src/tray_mode.hpp"

#include <exception>
#include <vector>

#include "src/pending_opens.hpp"

namespace marrowleaf {

std::atomic<bool> tray_mode{false};

std::optional<std::string> set_tray_mode(fw::App& app, bool enabled, const std::string& open,
                                         const std::string& settings, const std::string& quit) {
  app.remove_tray_by_id(kTrayId);  // there may be none
  if (!enabled) {
    tray_mode.exchange(false);
    focus_main_window(app);
    return std::nullopt;
  }
  try {
    fw::TrayConfig config;
    config.id = kTrayId;
    config.tooltip = kTrayTooltip;
    config.icon = app.info().icon;
    config.menu = {fw::MenuItem::normal(kTrayOpenItem, open), fw::MenuItem::normal(kTraySettingsItem, settings),
                   fw::MenuItem::normal(kTrayQuitItem, quit)};
    config.menu_on_left_click = false;  // the menu is for the right button; a left click brings the window
    config.on_menu_event = on_tray_menu_event;
    config.on_icon_event = on_tray_icon_event;
    app.create_tray(config);
  } catch (const std::exception& e) {
    // Without an icon nothing brings a hidden window back: tray mode is off, and a main
    // window that was in the tray comes out.
    if (tray_mode.exchange(false)) focus_main_window(app);
    return std::string(e.what());
  }
  tray_mode.exchange(true);
  // Switching on neither shows nor hides the main window.
  return std::nullopt;
}

void on_tray_menu_event(fw::App& app, const std::string& item_id) {
  if (item_id == kTrayOpenItem) {
    focus_main_window(app);
  } else if (item_id == kTraySettingsItem) {
    focus_main_window(app);
    app.emit(kTraySettingsEvent);
  } else if (item_id == kTrayQuitItem) {
    app.exit(0);
  }
}

void on_tray_icon_event(fw::App& app, const fw::TrayIconEvent& event) {
  using E = fw::TrayIconEvent;
  if (event.kind == E::Kind::Click && event.button == E::Button::Left && event.state == E::ButtonState::Up)
    focus_main_window(app);
}

void on_main_window_event(fw::App& app, const fw::Window& window, const fw::WindowEvent& event) {
  if (window.label() != "main" || !tray_mode.load()) return;
  switch (event.kind) {
    case fw::WindowEvent::Kind::CloseRequested:
      if (event.prevent_close) event.prevent_close();
      hide_main_window_to_tray(app, window);
      break;
    case fw::WindowEvent::Kind::Resized:
      // The framework reports minimising and restoring as a resize.
      if (event.size.width == 0 && event.size.height == 0) hide_main_window_to_tray(app, window);
      else if (window.is_minimized().value_or(false)) hide_main_window_to_tray(app, window);
      break;
    default:
      break;
  }
}

void hide_main_window_to_tray(fw::App& app, const fw::Window& window) {
  window.hide();
  app.emit(kTrayEvent, true);
}

}  // namespace marrowleaf
