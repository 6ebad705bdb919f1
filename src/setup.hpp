// The setup hook: the hidden main window, its reveal, the application's folders, the
// launch files, focus, the application menu with the About window, and the native widgets in
// the page's colour mode.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "fw/app.hpp"

namespace marrowleaf {

// Set by the first reveal, never reset.
extern std::atomic<bool> main_window_revealed;

// Run once by the framework on the main thread when the event loop is ready. Throws
// (ending start-up) when the configuration has no main window or it cannot be built,
// or when the menu cannot be installed.
void setup_hook(fw::App& app);

// The page-load handler: the page of "main" started (or finished) loading -> reveal.
void on_page_load_reveal(fw::App& app, const fw::Window& window, const fw::PageLoadEvent& event);

// Shows and focuses "main" on the first call only (also when "main" no longer exists,
// the reveal is used up).
void reveal_main_window_once(fw::App& app);
// Body of the reveal thread: 5 seconds, then reveal_main_window_once.
void reveal_after_delay(fw::App& app);
void reveal_thread_main(fw::App* app);

// The configuration, data, local-data and cache folders, each created with its missing
// parents and mode 0700, then set to 0700. Errors are ignored.
void ensure_app_directories(const std::string& identifier);

// The application menu: the default menu with "about" in place of the system's About
// item and "close-window" (Shift+Ctrl+W) in place of each submenu's "Close Window".
// `texts` (the page's "ml-menu-texts" payload: key -> label in the page's language) puts
// labels in place of the English ones; a key it lacks, or a label that is no short
// single-line text, keeps the English one.
fw::Menu application_menu(const std::string& product_name, const fw::Json& texts = fw::Json::object());
// The event in which the page sends the menu's labels whenever its language changes.
inline constexpr const char* kMenuTextsEvent = "ml-menu-texts";
void on_menu_event(fw::App& app, const std::string& id);

// The event in which the page tells its colour mode: "light" or "dark" as the user chose it,
// "auto" while it follows the system. The native widgets (the menus) take it.
inline constexpr const char* kThemeEvent = "ml-theme";
// The theme for the native widgets of a "ml-theme" payload; nullopt: the desktop's own. Any
// other payload changes nothing (false).
bool theme_of_page_mode(const fw::Json& mode, std::optional<fw::App::Theme>& theme);

// The About window "about".
fw::WindowConfig about_window_config();

}  // namespace marrowleaf
