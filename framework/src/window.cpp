/*
 * Carries out window operations for a handle that holds only a label. Each call hops to the main
 * thread, looks the label up again in the current app, and then works on the GTK window or web
 * view found there, so a handle can outlive its window. Commands return false and getters return
 * an empty optional when the lookup fails. A true result says the window was found and the request
 * was made, not that the window manager has already honoured it.
 */
#include "fw/window.hpp"

#include "app_impl.hpp"

namespace fw {
namespace {

// Runs `fn` on the window's state on the main thread; false when the window is gone.
template <class F>
bool act(const std::string& label, F&& fn) {
  // The caller gets the lambda's own result back, so it waits for the lambda to finish; capturing
  // `fn` and `label` by reference relies on that.
  return run_on_main([&]() -> bool {
    App::Impl* im = current();
    WinState* st = im ? im->find(label) : nullptr;
    if (!st) return false;
    fn(*st);
    return true;
  });
}

// Counterpart of `act` for reads. `T` is given explicitly at each call, and an empty optional
// means that there is no app or no window with this label.
template <class T, class F>
std::optional<T> query(const std::string& label, F&& fn) {
  return run_on_main([&]() -> std::optional<T> {
    App::Impl* im = current();
    WinState* st = im ? im->find(label) : nullptr;
    if (!st) return std::nullopt;
    return fn(*st);
  });
}

}  // namespace

// Paints both layers: the web view's own background and, through CSS, the GTK window behind it.
// Touches widgets directly, so it must run on the main thread, as it does when called through
// `act`.
void apply_background_color(WinState& st, const GdkRGBA& color) {
  webkit_web_view_set_background_color(st.webview, &color);
  if (!st.background) {
    // Created once per window and kept in the state. Later calls reload the same provider, which
    // replaces its old rule instead of stacking another provider on the style context.
    st.background = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(st.window)),
                                   GTK_STYLE_PROVIDER(st.background), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  // Gives a newly allocated CSS colour, for example opaque red as "rgb(255,0,0)". It is copied
  // into `css` before being freed.
  gchar* rgb = gdk_rgba_to_string(&color);
  const std::string css = std::string("window { background-color: ") + rgb + "; }";
  g_free(rgb);
  gtk_css_provider_load_from_data(st.background, css.c_str(), -1, nullptr);
}

bool Window::exists() const {
  // The empty action leaves just the lookup, whose outcome is the answer.
  return act(label_, [](WinState&) {});
}
bool Window::show() const {
  return act(label_, [](WinState& s) {
    gtk_widget_show(GTK_WIDGET(s.window));
  });
}
bool Window::hide() const {
  return act(label_, [](WinState& s) { gtk_widget_hide(GTK_WIDGET(s.window)); });
}
bool Window::set_focus() const {
  // A hidden window keeps its focus request for when it is shown (it must not appear here).
  return act(label_, [](WinState& s) {
    if (gtk_widget_get_visible(GTK_WIDGET(s.window))) gtk_window_present(s.window);
    gtk_widget_grab_focus(GTK_WIDGET(s.webview));
  });
}
bool Window::close() const {
  // Acts like the user's close button: a delete-event handler can still keep the window open.
  // `destroy` skips that step.
  return act(label_, [](WinState& s) { gtk_window_close(s.window); });
}
bool Window::destroy() const {
  return act(label_, [](WinState& s) { gtk_widget_destroy(GTK_WIDGET(s.window)); });
}
bool Window::minimize() const {
  return act(label_, [](WinState& s) { gtk_window_iconify(s.window); });
}
bool Window::unminimize() const {
  return act(label_, [](WinState& s) { gtk_window_deiconify(s.window); });
}
bool Window::maximize() const {
  return act(label_, [](WinState& s) { gtk_window_maximize(s.window); });
}
bool Window::unmaximize() const {
  return act(label_, [](WinState& s) { gtk_window_unmaximize(s.window); });
}
bool Window::toggle_maximize() const {
  return act(label_, [](WinState& s) {
    // Chooses by the tracked flag, which is not changed here, so the direction depends on the last
    // state recorded elsewhere.
    s.maximized ? gtk_window_unmaximize(s.window) : gtk_window_maximize(s.window);
  });
}
bool Window::set_fullscreen(bool on) const {
  return act(label_, [on](WinState& s) { on ? gtk_window_fullscreen(s.window) : gtk_window_unfullscreen(s.window); });
}
bool Window::set_title(const std::string& title) const {
  return act(label_, [&](WinState& s) { gtk_window_set_title(s.window, title.c_str()); });
}
bool Window::set_background_color(const std::string& color) const {
  GdkRGBA rgba;
  // Parsed before the main-thread hop, so false means either an unreadable colour or a missing
  // window.
  if (!gdk_rgba_parse(&rgba, color.c_str())) return false;
  return act(label_, [&](WinState& s) { apply_background_color(s, rgba); });
}
bool Window::center() const {
  return act(label_, [](WinState& s) {
    int w, h;
    gtk_window_get_size(s.window, &w, &h);
    GdkRectangle area{0, 0, 0, 0};
    GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(s.window));
    GdkMonitor* m = gdk_display_get_primary_monitor(d);
    // Some displays report no primary monitor; the first one is used then.
    if (!m) m = gdk_display_get_monitor(d, 0);
    if (m) gdk_monitor_get_workarea(m, &area);
    // The work area's origin must be added because panels or other monitors can shift it. With an
    // area of 1920x1040 at (0, 40) and an 800x600 window, this gives x = 560 and y = 40 + 220 =
    // 260.
    gtk_window_move(s.window, area.x + (area.width - w) / 2, area.y + (area.height - h) / 2);
  });
}
bool Window::set_size(Size inner) const {
  return act(label_, [inner](WinState& s) {
    // GTK sizes a non-resizable window from its content's size request and ignores a plain resize,
    // so the box has to ask for the size. For a resizable window this request would act as a
    // minimum, hence the condition.
    if (!s.config.resizable) gtk_widget_set_size_request(s.box, int(inner.width), int(inner.height));
    gtk_window_resize(s.window, int(inner.width), int(inner.height));
  });
}
bool Window::set_min_size(std::optional<Size> inner) const {
  return act(label_, [inner](WinState& s) {
    GdkGeometry g{};
    if (inner) {
      g.min_width = int(inner->width);
      g.min_height = int(inner->height);
    }
    // An empty mask drops the earlier minimum, so passing no size lifts the limit.
    gtk_window_set_geometry_hints(s.window, nullptr, &g, inner ? GDK_HINT_MIN_SIZE : GdkWindowHints(0));
  });
}
bool Window::set_position(Position outer) const {
  return act(label_, [outer](WinState& s) { gtk_window_move(s.window, int(outer.x), int(outer.y)); });
}
bool Window::set_resizable(bool on) const {
  return act(label_, [on](WinState& s) {
    // Keep this in step with GTK: `set_size` reads it to decide how to apply a size.
    s.config.resizable = on;
    gtk_window_set_resizable(s.window, on);
  });
}
bool Window::set_decorations(bool on) const {
  return act(label_, [on](WinState& s) {
    s.config.decorations = on;
    gtk_window_set_decorated(s.window, on);
  });
}
bool Window::set_zoom(double factor) const {
  return act(label_, [factor](WinState& s) { webkit_web_view_set_zoom_level(s.webview, factor); });
}
bool Window::start_dragging() const {
  return act(label_, [](WinState& s) {
    GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(s.window));
    GdkSeat* seat = gdk_display_get_default_seat(d);
    GdkDevice* p = seat ? gdk_seat_get_pointer(seat) : nullptr;
    // Leaves only the lambda; `act` still reports true because the window was found.
    if (!p) return;
    int x, y;
    gdk_device_get_position(p, nullptr, &x, &y);
    gtk_window_begin_move_drag(s.window, 1, x, y, GDK_CURRENT_TIME);
  });
}

std::optional<bool> Window::is_focused() const {
  return query<bool>(label_, [](WinState& s) { return bool(gtk_window_is_active(s.window)); });
}
std::optional<bool> Window::is_visible() const {
  return query<bool>(label_, [](WinState& s) { return bool(gtk_widget_get_visible(GTK_WIDGET(s.window))); });
}
std::optional<bool> Window::is_minimized() const {
  // The minimized, maximized and fullscreen getters read flags tracked in the state, while the
  // other getters ask GTK or WebKit directly.
  return query<bool>(label_, [](WinState& s) { return s.minimized; });
}
std::optional<bool> Window::is_maximized() const {
  return query<bool>(label_, [](WinState& s) { return s.maximized; });
}
std::optional<bool> Window::is_fullscreen() const {
  return query<bool>(label_, [](WinState& s) { return s.fullscreen; });
}
std::optional<bool> Window::is_resizable() const {
  return query<bool>(label_, [](WinState& s) { return bool(gtk_window_get_resizable(s.window)); });
}
std::optional<bool> Window::is_decorated() const {
  return query<bool>(label_, [](WinState& s) { return bool(gtk_window_get_decorated(s.window)); });
}
std::optional<std::string> Window::title() const {
  return query<std::string>(label_, [](WinState& s) {
    const char* t = gtk_window_get_title(s.window);
    // GTK returns null for an unset title. It becomes an empty string, keeping the empty optional
    // for a missing window.
    return std::string(t ? t : "");
  });
}
std::optional<Size> Window::inner_size() const {
  return query<Size>(label_, [](WinState& s) {
    int w, h;
    gtk_window_get_size(s.window, &w, &h);
    return Size{double(w), double(h)};
  });
}
std::optional<Size> Window::outer_size() const {
  return query<Size>(label_, [](WinState& s) {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(s.window));
    // Frame extents need a GdkWindow, which exists only once the widget is realized. Until then
    // this gives the same value as `inner_size`.
    if (!gw) {
      int w, h;
      gtk_window_get_size(s.window, &w, &h);
      return Size{double(w), double(h)};
    }
    GdkRectangle r;
    gdk_window_get_frame_extents(gw, &r);
    return Size{double(r.width), double(r.height)};
  });
}
std::optional<Position> Window::inner_position() const {
  return query<Position>(label_, [](WinState& s) {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(s.window));
    int x = 0, y = 0;
    // Gives root-window coordinates; an unrealized window reports (0, 0).
    if (gw) gdk_window_get_origin(gw, &x, &y);
    return Position{double(x), double(y)};
  });
}
std::optional<Position> Window::outer_position() const {
  return query<Position>(label_, [](WinState& s) {
    int x, y;
    // Uses the same reference point as `gtk_window_move`, so the result suits `set_position`.
    gtk_window_get_position(s.window, &x, &y);
    return Position{double(x), double(y)};
  });
}
std::optional<double> Window::scale_factor() const {
  return query<double>(label_, [](WinState& s) { return double(gtk_widget_get_scale_factor(GTK_WIDGET(s.window))); });
}
std::optional<std::string> Window::url() const {
  return query<std::string>(label_, [](WinState& s) {
    const char* u = webkit_web_view_get_uri(s.webview);
    return std::string(u ? u : "");
  });
}

bool Window::emit(const std::string& event, const Json& payload) const {
  // Does its own lookup instead of using `act`, because delivery needs the app object as well as
  // proof that the window exists.
  return run_on_main([&] {
    App::Impl* im = current();
    if (!im || !im->find(label_)) return false;
    deliver_event(*im, &label_, event, payload);
    return true;
  });
}
bool Window::eval(const std::string& script) const {
  return act(label_, [&](WinState& s) {
    // Runs asynchronously with no callback, so the script's result and errors are not reported.
    // The length -1 means the text ends at its first NUL.
    webkit_web_view_evaluate_javascript(s.webview, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}
bool Window::reload() const {
  return act(label_, [](WinState& s) { webkit_web_view_reload(s.webview); });
}

}  // namespace fw
