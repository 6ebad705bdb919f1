// webkit_capability_probe: opens the application page from the embedded table in a real
// window of our framework, built from the application's own Context, runs capability_probe.js there and writes its report (JSON)
// to FILE. Started twice on one data folder by webkit_capability_test.
//
//   webkit_capability_probe --phase write|verify --cors-origin http://127.0.0.1:PORT
//                           --clipboard-text TEXT --report FILE
//
// Besides `report`, the page may ask the probe for `click` {x, y} (a left click at that
// point of the page, delivered to the webview as the display server delivers one),
// `clipboard_text` (what the desktop clipboard holds, or null), `set_clipboard_text`
// {text} (as another program would) and `permission_requests` (those the page raised
// since then).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "asset_serving.hpp"
#include "fw/dispatch.hpp"
#include "fw/json.hpp"
#include "probe_window.hpp"

namespace {

WebKitWebView* find_webview(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  WebKitWebView* found = nullptr;
  for (GList* l = children; l && !found; l = l->next) found = find_webview(GTK_WIDGET(l->data));
  g_list_free(children);
  return found;
}

// The probe opens one window, so the first webview found is the page's.
WebKitWebView* page_webview() {
  GList* toplevels = gtk_window_list_toplevels();
  WebKitWebView* found = nullptr;
  for (GList* l = toplevels; l && !found; l = l->next) found = find_webview(GTK_WIDGET(l->data));
  g_list_free(toplevels);
  return found;
}

// A press and release of the left button at (x, y) in page coordinates, handed to the
// webview as GTK hands it pointer input: the page sees a trusted click, a user gesture.
bool click_page(double x, double y) {
  WebKitWebView* view = page_webview();
  if (!view || !gtk_widget_get_realized(GTK_WIDGET(view))) return false;
  GtkWidget* widget = GTK_WIDGET(view);
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!gtk_widget_get_has_window(widget)) {
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    x += a.x;
    y += a.y;
  }
  int root_x = 0, root_y = 0;
  gdk_window_get_root_coords(window, int(x), int(y), &root_x, &root_y);
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* ev = gdk_event_new(type);
    ev->button.window = GDK_WINDOW(g_object_ref(window));
    ev->button.time = GDK_CURRENT_TIME;
    ev->button.x = x;
    ev->button.y = y;
    ev->button.x_root = root_x;
    ev->button.y_root = root_y;
    ev->button.button = 1;
    ev->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
    if (seat) gdk_event_set_device(ev, gdk_seat_get_pointer(seat));
    gtk_widget_event(widget, ev);
    gdk_event_free(ev);
  }
  return true;
}

// Answers with the text of the desktop clipboard, read as any other program reads it.
void answer_clipboard_text(fw::Resolver resolver) {
  gtk_clipboard_request_text(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
      [](GtkClipboard*, const gchar* text, gpointer data) {
        std::unique_ptr<fw::Resolver> r(static_cast<fw::Resolver*>(data));
        r->resolve(text ? fw::Json(text) : fw::Json(nullptr));
      },
      new fw::Resolver(std::move(resolver)));
}

// Permission requests the page raised (type names), left to the webview's default
// answer, as the application leaves them.
std::vector<std::string> permission_requests;

gboolean note_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  permission_requests.push_back(G_OBJECT_TYPE_NAME(request));
  return FALSE;
}

// Puts `text` on the desktop clipboard as another program would, and starts noting the
// page's permission requests.
bool set_clipboard_text(const std::string& text) {
  WebKitWebView* view = page_webview();
  if (!view) return false;
  if (!g_signal_handler_find(view, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr, (gpointer)note_permission_request, nullptr))
    g_signal_connect(view, "permission-request", G_CALLBACK(note_permission_request), nullptr);
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), -1);
  return true;
}

bool probe_command(fw::App&, fw::Invoke& inv) {
  if (inv.plugin_command == "click") {
    const double x = inv.arg<double>("x"), y = inv.arg<double>("y");
    fw::post_to_main([x, y, resolver = inv.resolver] {
      if (click_page(x, y)) resolver.resolve(nullptr);
      else resolver.reject("no realized webview to click");
    });
    return true;
  }
  if (inv.plugin_command == "set_clipboard_text") {
    fw::post_to_main([text = inv.arg<std::string>("text"), resolver = inv.resolver] {
      if (set_clipboard_text(text)) resolver.resolve(nullptr);
      else resolver.reject("no webview");
    });
    return true;
  }
  if (inv.plugin_command == "permission_requests") {
    fw::post_to_main([resolver = inv.resolver] { resolver.resolve(permission_requests); });
    return true;
  }
  if (inv.plugin_command == "clipboard_text") {
    fw::post_to_main([resolver = inv.resolver] { answer_clipboard_text(resolver); });
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string phase, cors_origin, clipboard_text, report;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--phase") phase = argv[i + 1];
    if (key == "--cors-origin") cors_origin = argv[i + 1];
    if (key == "--clipboard-text") clipboard_text = argv[i + 1];
    if (key == "--report") report = argv[i + 1];
  }
  if ((phase != "write" && phase != "verify") || cors_origin.rfind("http://127.0.0.1:", 0) != 0 ||
      clipboard_text.empty() || report.empty()) {
    std::cerr << "usage: webkit_capability_probe --phase write|verify --cors-origin http://127.0.0.1:PORT"
                 " --clipboard-text TEXT --report FILE\n";
    return 2;
  }
  std::ifstream script_file(ML_CAPABILITY_PROBE_JS);
  std::stringstream script;
  const char* home = std::getenv("HOME");
  script << "window.__ML_PROBE__ = "
         << fw::Json{{"phase", phase}, {"corsOrigin", cors_origin}, {"clipboardText", clipboard_text},
                     {"home", home ? home : ""}}
                .dump()
         << ";\n"
         << script_file.rdbuf();

  return marrowleaf::run_probe_window(
      "capability", script.str(), report,
      [&](const marrowleaf::config::Context& ctx) {
        // The shipped policy; the loopback stand-in for the sync service joins connect-src.
        return marrowleaf::add_policy_sources(ctx.config.content_security_policy, "connect-src", {cors_origin});
      },
      probe_command);
}
