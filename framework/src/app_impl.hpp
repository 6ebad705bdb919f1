#pragma once
// The application's inner state, shared by app.cpp and builtin_plugins.cpp.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fw/app.hpp"
#include "internal.hpp"

namespace fw {

struct WinState {
  std::string label;
  WindowConfig config;
  GtkWindow* window = nullptr;
  GtkWidget* box = nullptr;
  GtkWidget* menubar = nullptr;
  GtkAccelGroup* accel = nullptr;
  WebKitWebView* webview = nullptr;
  // Known to the native side and to the page script of the webview's top frame only: the
  // command channel takes a request only when it carries this key.
  std::string channel_key;
  Size last_size;
  Position last_pos;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  // Closing: the page has been asked to close; once it agreed, it is unloaded (its
  // "pagehide" runs) and the window goes. The time limit ends the window in any case.
  bool closing = false;
  bool unloading = false;
  bool page_gone = false;  // on the way out of the application: unloaded, the window stays
  guint close_limit = 0;
  // The window's own background behind the menu bar and the page (set_background_color).
  GtkCssProvider* background = nullptr;
};

// The colour the webview draws until its page draws, and the window's own background.
void apply_background_color(WinState& st, const GdkRGBA& color);

// One tray's native state (tray.cpp).
struct TrayState;
struct TrayStateDeleter {
  void operator()(TrayState* t) const;
};

struct SchemeEntry {
  std::string scheme;
  SchemeHandler handler;
};

struct App::Impl {
  App* self = nullptr;
  AppInfo info;
  std::vector<Plugin> plugins;
  InvokeHandler invoke;
  PermissionCheck check;
  SchemeHandler page;
  std::vector<std::unique_ptr<SchemeEntry>> schemes;
  std::function<void(App&)> setup;
  std::function<void(App&, const Window&, const PageLoadEvent&)> page_load;
  std::function<void(App&, const Window&, const WindowEvent&)> window_event;
  std::function<void(App&, const RunEvent&)> run_event;
  std::vector<std::string> spell_languages;

  WebKitWebContext* context = nullptr;
  std::map<std::string, std::unique_ptr<WinState>> windows;
  std::optional<Menu> menu;
  MenuHandler menu_handler;
  std::map<std::string, std::unique_ptr<TrayState, TrayStateDeleter>> trays;

  std::mutex listen_mu;
  std::map<std::uint64_t, std::pair<std::string, std::function<void(const Json&)>>> listeners;
  std::uint64_t next_listener = 1;

  bool exiting = false;   // the pages are being closed before the loop ends
  bool exited = false;    // "Exit" sent, the loop ends
  int exit_code = 0;

  WinState* find(const std::string& label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }
  WinState* find(WebKitWebView* wv) {
    for (auto& [_, w] : windows)
      if (w->webview == wv) return w.get();
    return nullptr;
  }
};

// The one application of the process (GTK callbacks reach it through here).
App::Impl* current();

// Built-in plugins (app, event, window, webview): true when `inv.plugin` is one of them
// (the command has then been answered).
bool handle_builtin(App::Impl& im, Invoke& inv);

// Sends "Exit" and ends the loop once every window's page is gone (or has run out of time).
void finish_exit_when_pages_gone(App::Impl& im);

void deliver_event(App::Impl& im, const std::string* only_window, const std::string& event, const Json& payload);

}  // namespace fw
