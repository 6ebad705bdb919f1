#pragma once
// Windows: a configuration record and a handle to a living window (one webview each).
#include <optional>
#include <string>
#include <utility>

#include "fw/json.hpp"

namespace fw {

class App;

// The window configuration record. Field names follow the camelCase option keys
// (`minWidth` -> min_width); every field holds the framework's default unless set.
struct WindowConfig {
  std::string label = "main";
  // A path inside the page scheme ("index.html", "index.html?about-window=1"), or a full
  // URL of the page scheme. Any other URL is refused when the window is built.
  std::string url = "index.html";
  std::string title;
  double width = 800, height = 600;  // inner size in points
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool create = true;  // open by the framework at start (false: the application builds it)
  bool visible = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  bool focusable = true;
  bool decorations = true;
  bool shadow = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool center = false;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool javascript_disabled = false;
  bool use_https_scheme = false;
  bool drag_drop_enabled = true;
  bool link_previews = true;
  // Title bar overlaid on the content, title hidden. Accepted for other platforms; on
  // Linux the window manager draws the title bar, so both have no effect.
  bool title_bar_overlay = false;
  bool title_hidden = false;
  // Shows the application menu bar in this window (accelerators work in every window).
  bool menu_bar = true;
  std::optional<std::string> user_agent;
  std::optional<std::string> background_color;  // "#rrggbb"
};

// The record as JSON with camelCase keys (for tests and the page's window queries).
Json to_json(const WindowConfig& c);

struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};
struct Position {
  double x = 0, y = 0;
  bool operator==(const Position&) const = default;
};

// A handle to a window by label. Methods may be called from any thread (they run on the
// main thread and wait). A call on a window that no longer exists returns false / nothing:
// callers that ignore window errors simply ignore the result.
class Window {
 public:
  Window(App* app, std::string label) : app_(app), label_(std::move(label)) {}
  const std::string& label() const { return label_; }
  bool exists() const;

  bool show() const;
  bool hide() const;
  bool set_focus() const;   // present and focus (also works while hidden: focus is kept for show)
  bool close() const;       // as if the user closed it (window events run; may be prevented)
  bool destroy() const;     // closes without a close-requested event
  bool minimize() const;
  bool unminimize() const;
  bool maximize() const;
  bool unmaximize() const;
  bool toggle_maximize() const;
  bool set_fullscreen(bool on) const;
  bool set_title(const std::string& title) const;
  // What the window shows until its page draws, and behind it: "#rrggbb" (false when the
  // colour cannot be read or the window is gone).
  bool set_background_color(const std::string& color) const;
  bool center() const;
  bool set_size(Size inner) const;
  bool set_min_size(std::optional<Size> inner) const;
  bool set_position(Position outer) const;
  bool set_resizable(bool on) const;
  bool set_decorations(bool on) const;
  bool set_zoom(double factor) const;
  bool start_dragging() const;

  std::optional<bool> is_focused() const;
  std::optional<bool> is_visible() const;
  std::optional<bool> is_minimized() const;
  std::optional<bool> is_maximized() const;
  std::optional<bool> is_fullscreen() const;
  std::optional<bool> is_resizable() const;
  std::optional<bool> is_decorated() const;
  std::optional<std::string> title() const;
  std::optional<Size> inner_size() const;
  std::optional<Size> outer_size() const;
  std::optional<Position> inner_position() const;
  std::optional<Position> outer_position() const;
  std::optional<double> scale_factor() const;
  std::optional<std::string> url() const;  // the webview's current URI

  // Sends an event to the pages of this window only.
  bool emit(const std::string& event, const Json& payload = nullptr) const;
  // Runs script in the page's main frame (result ignored).
  bool eval(const std::string& script) const;
  // Reloads the page.
  bool reload() const;

 private:
  App* app_;
  std::string label_;
};

}  // namespace fw
