// Tray mode: while it is on, closing or minimising the main window hides it instead, and
// a tray icon with a small menu brings it back, opens the settings or quits. The page
// switches it with `set_tray_mode` and hears of hiding and showing through "ml-tray".
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "fw/app.hpp"
#include "fw/tray.hpp"

namespace marrowleaf {

// Events to every page: "ml-tray" with true (the main window went to the tray) or false
// (it came back); "ml-tray-settings" without payload (the tray's settings item).
inline constexpr const char* kTrayEvent = "ml-tray";
inline constexpr const char* kTraySettingsEvent = "ml-tray-settings";

inline constexpr const char* kTrayId = "main";
inline constexpr const char* kTrayTooltip = "Marrowleaf";
inline constexpr const char* kTrayOpenItem = "tray-open";
inline constexpr const char* kTraySettingsItem = "tray-settings";
inline constexpr const char* kTrayQuitItem = "tray-quit";

// False at start; written only by set_tray_mode, read by on_main_window_event.
extern std::atomic<bool> tray_mode;

// The work of the command (main thread): removes the icon, then either switches the flag
// off and brings the main window back (off) or builds the icon with the three items and
// switches the flag on (on). Nothing, or the text of the step that failed: then tray mode
// is off (with no icon to come back through), and a main window hidden in the tray is
// brought back. With no system tray on the desktop, switching on fails that way.
std::optional<std::string> set_tray_mode(fw::App& app, bool enabled, const std::string& open,
                                         const std::string& settings, const std::string& quit);

// The tray's handlers (main thread).
void on_tray_menu_event(fw::App& app, const std::string& item_id);
void on_tray_icon_event(fw::App& app, const fw::TrayIconEvent& event);

// The window-event handler that `run` registers: only for "main" and only while tray mode
// is on, close and minimise (or a resize to 0 x 0) hide the window instead.
void on_main_window_event(fw::App& app, const fw::Window& window, const fw::WindowEvent& event);

// Hides the window and tells every page ("ml-tray" true). Errors are ignored.
void hide_main_window_to_tray(fw::App& app, const fw::Window& window);

}  // namespace marrowleaf
