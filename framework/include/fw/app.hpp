#pragma once
// The application: builder, plugins, events, URI schemes and the event loop.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fw/dispatch.hpp"
#include "fw/ipc.hpp"
#include "fw/json.hpp"
#include "fw/menu.hpp"
#include "fw/window.hpp"

namespace fw {

class Tray;         // fw/tray.hpp
struct TrayConfig;  // fw/tray.hpp

// Framework errors (building the app or a window, installing a menu).
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The framework's own URI schemes.
inline constexpr const char* kPageScheme = "app";    // pages: app://localhost/<path>
inline constexpr const char* kPageOrigin = "app://localhost";
inline constexpr const char* kIpcScheme = "ipc";     // command channel: ipc://localhost/<command>
inline constexpr const char* kFrameworkVersion = "1.0.0";

struct Icon {
  unsigned width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
};

// What the framework needs to know about the application.
struct AppInfo {
  std::string product_name;
  std::string version;
  std::string identifier;           // names the WebKit data folders under the app's data/cache dirs
  std::vector<WindowConfig> windows;  // those with `create` are opened by the framework
  std::optional<Icon> icon;         // default window icon
  Json plugins = Json::object();    // plugin name -> that plugin's configuration object
};

// A request to one of the application's URI schemes (the page scheme, the asset scheme...).
struct SchemeRequest {
  std::string uri;     // full URI, e.g. "app://localhost/assets/x.js?v=1"
  std::string path;    // path part, not percent-decoded ("/assets/x.js")
  std::string query;   // without "?"
  std::string method;  // "GET", "POST", ...
  std::vector<std::pair<std::string, std::string>> headers;
  Bytes body;
  std::string window;  // label of the requesting window
};
struct SchemeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // incl. Content-Type
  Bytes body;
};
// Called on a worker of the async runtime, possibly several at once: must be thread-safe.
using SchemeHandler = std::function<SchemeResponse(const SchemeRequest&)>;

struct WindowEvent {
  enum class Kind { CloseRequested, Destroyed, Focused, Resized, Moved };
  WindowEvent() = default;
  explicit WindowEvent(Kind k) : kind(k) {}
  Kind kind = Kind::CloseRequested;
  bool focused = false;   // Focused
  Size size;              // Resized: new inner size; also sent when the window (un)minimises
  Position position;      // Moved
  // CloseRequested: call to keep the window open.
  std::function<void()> prevent_close;
};

struct PageLoadEvent {
  enum class Kind { Started, Finished };
  PageLoadEvent() = default;
  PageLoadEvent(Kind k, std::string u) : kind(k), url(std::move(u)) {}
  Kind kind = Kind::Started;
  std::string url;
};

struct RunEvent {
  enum class Kind { Ready, Opened, ExitRequested, Exit };
  RunEvent() = default;
  explicit RunEvent(Kind k) : kind(k) {}
  Kind kind = Kind::Ready;
  std::vector<std::string> urls;  // Opened: files/URLs handed over by the system
  int exit_code = 0;              // ExitRequested, Exit
};

// A plugin: registered by name in order; set up in that order, and told about run,
// window and page-load events in that order.
struct Plugin {
  std::string name;
  // Script added to every page of the page scheme at document start, after the framework's.
  std::string page_script;
  // Runs at build time in registration order, with AppInfo.plugins[name] (or null),
  // before GTK is initialised: no windows or widgets here (use on_run_event Ready).
  std::function<void(App&, const Json& config)> setup;
  // "plugin:<name>|<command>" after the permission check (inv.plugin_command is <command>).
  // Return false when the plugin has no such command ("Command <key> not found").
  std::function<bool(App&, Invoke&)> command;
  std::function<void(App&, const RunEvent&)> on_run_event;
  std::function<void(App&, const Window&)> on_window_created;
  std::function<void(App&, const Window&, const WindowEvent&)> on_window_event;
  std::function<void(App&, const Window&, const PageLoadEvent&)> on_page_load;
};

using InvokeHandler = std::function<bool(App&, Invoke&)>;  // false: not handled
using PermissionCheck = std::function<CheckResult(const CommandCheck&)>;
using MenuHandler = std::function<void(App&, const std::string& id)>;

class App {
 public:
  virtual ~App();

  const AppInfo& info() const;

  std::optional<Window> get_window(const std::string& label);
  std::vector<Window> windows();
  // Builds a window with its webview (main thread or not). Throws fw::Error.
  Window create_window(const WindowConfig& config);

  // Events to every page / to the pages of one window. Errors are swallowed.
  void emit(const std::string& event, const Json& payload = nullptr);
  void emit_to(const std::string& window, const std::string& event, const Json& payload = nullptr);
  // Native listeners for events that pages emit ("plugin:event|emit"). Returns an id.
  std::uint64_t listen(const std::string& event, std::function<void(const Json& payload)> fn);
  void unlisten(std::uint64_t id);

  // Installs `menu` as the application menu of every window (present and future) and
  // `handler` for its Normal items. Throws fw::Error when an accelerator cannot be parsed.
  void set_menu(Menu menu, MenuHandler handler);

  // The look of the native widgets (menus, dialogs, title bars): the dark or light variant of
  // the GTK theme, or the desktop's own choice again (nullopt).
  enum class Theme { Light, Dark };
  void set_theme(std::optional<Theme> theme);

  // Tray icons (include fw/tray.hpp). `create_tray` throws fw::Error for an id in use, a
  // menu item that is not plain or a native failure; the tray exists until removed.
  Tray create_tray(const TrayConfig& config);
  std::optional<Tray> tray_by_id(const std::string& id);
  // Removes the icon and its menu; false when there was no such tray.
  bool remove_tray_by_id(const std::string& id);

  // Ends the event loop; the process exits with `code` after the Exit run event.
  void exit(int code);

  struct Impl;
  Impl* impl() { return impl_.get(); }

 protected:
  explicit App(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  friend class Builder;
};

class Builder {
 public:
  Builder();
  ~Builder();
  Builder& info(AppInfo info);
  Builder& plugin(Plugin p);
  // Application commands: every name that is not "plugin:...".
  Builder& invoke_handler(InvokeHandler h);
  // Plugin commands pass this check first; without one every plugin command is refused.
  Builder& permission_check(PermissionCheck c);
  // Serves app://localhost/... ; without one the framework serves a small built-in page.
  Builder& page_handler(SchemeHandler h);
  // Another scheme of the application (e.g. "asset"), registered as secure and CORS-enabled.
  Builder& uri_scheme(std::string scheme, SchemeHandler h);
  // Runs once on the main thread when the event loop is ready; an exception stops start-up
  // with "Failed to setup app: <what>".
  Builder& setup(std::function<void(App&)> hook);
  Builder& on_page_load(std::function<void(App&, const Window&, const PageLoadEvent&)> h);
  Builder& on_window_event(std::function<void(App&, const Window&, const WindowEvent&)> h);
  // Spell checking in text fields for these dictionaries (e.g. "en_US"); languages without
  // an installed dictionary are dropped by WebKit, and an empty list leaves it off.
  Builder& spell_checking(std::vector<std::string> languages);

  // Makes this thread the main thread, sets the plugins up, initialises GTK and WebKit
  // and opens the windows marked `create`. Throws fw::Error (e.g. no display).
  std::unique_ptr<App> build();

 private:
  std::unique_ptr<App::Impl> impl_;
};

// Runs the event loop on the main thread until the application exits; never returns.
[[noreturn]] void run(std::unique_ptr<App> app, std::function<void(App&, const RunEvent&)> on_run_event);

}  // namespace fw
