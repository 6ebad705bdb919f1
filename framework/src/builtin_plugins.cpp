// The framework's own plugins: app, event, window and webview. Their commands act on the
// calling window only, so a window's grants cannot reach another window.
#include "app_impl.hpp"

namespace fw {

namespace detail {
// Fills the script template's two markers, first the label and then the channel key, replacing
// each marker wherever it occurs. The template is copied into s, so one window's values do not
// carry over into the next call.
std::string page_script(const std::string& label, const std::string& channel_key) {
  std::string s = page_script_source();
  for (const auto& [marker, text] : {std::pair<std::string, std::string>{"__FW_LABEL__", label},
                                     std::pair<std::string, std::string>{"__FW_CHANNEL_KEY__", channel_key}}) {
    // dump() yields a JSON string with its quotes and escapes, so a label of main goes in as
    // "main", quotes included. The replace handler turns invalid UTF-8 into U+FFFD, where the
    // default handler would throw.
    const std::string value = Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
    // The search resumes after the inserted value, so a value that itself contains the marker
    // cannot make this loop run forever.
    for (auto at = s.find(marker); at != std::string::npos; at = s.find(marker, at + value.size()))
      s.replace(at, marker.size(), value);
  }
  return s;
}
}  // namespace detail

namespace {

// An empty optional becomes JSON null, so the page can tell "no size" from a size of 0 by 0.
Json size_json(const std::optional<Size>& s) {
  return s ? Json{{"width", s->width}, {"height", s->height}} : Json(nullptr);
}
Json pos_json(const std::optional<Position>& p) { return p ? Json{{"x", p->x}, {"y", p->y}} : Json(nullptr); }
template <class T>
Json opt_json(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// Like its siblings below, returns true once it has answered through the resolver. On false
// nothing has been answered yet, and handle_builtin sends the rejection.
bool app_plugin(App::Impl& im, Invoke& inv) {
  const auto& c = inv.plugin_command;
  const Resolver& r = inv.resolver;
  if (c == "version") r.resolve(im.info.version);
  else if (c == "name") r.resolve(im.info.product_name);
  else if (c == "identifier") r.resolve(im.info.identifier);
  else if (c == "framework_version") r.resolve(kFrameworkVersion);
  else if (c == "bundle_type") r.resolve("deb");
  else if (c == "supports_multiple_windows") r.resolve(true);
  else return false;
  return true;
}

bool event_plugin(App::Impl& im, Invoke& inv) {
  const auto& c = inv.plugin_command;
  if (c == "listen" || c == "unlisten") {
    inv.resolver.resolve(nullptr);  // listening happens in the page
  } else if (c == "emit") {
    // The null target is what sets "emit" apart from "emit_to", which passes the address of a
    // name. A missing payload is delivered as JSON null.
    deliver_event(im, nullptr, inv.arg<std::string>("event"), inv.opt_arg<Json>("payload").value_or(nullptr));
    inv.resolver.resolve(nullptr);
  } else if (c == "emit_to") {
    std::string target = inv.arg<std::string>("target");
    deliver_event(im, &target, inv.arg<std::string>("event"), inv.opt_arg<Json>("payload").value_or(nullptr));
    inv.resolver.resolve(nullptr);
  } else {
    return false;
  }
  return true;
}

// Commands go through a handle built from the calling window's label. Actions answer through done,
// while getters turn an empty optional into null instead of rejecting.
bool window_plugin(App::Impl& im, Invoke& inv) {
  Window w(im.self, inv.window);
  const auto& c = inv.plugin_command;
  const Resolver& r = inv.resolver;
  auto done = [&](bool ok) { ok ? r.resolve(nullptr) : r.reject("window not found"); };
  if (c == "close") done(w.close());
  else if (c == "destroy") done(w.destroy());
  else if (c == "show") done(w.show());
  else if (c == "hide") done(w.hide());
  else if (c == "set_focus") done(w.set_focus());
  else if (c == "minimize") done(w.minimize());
  else if (c == "unminimize") done(w.unminimize());
  else if (c == "maximize") done(w.maximize());
  else if (c == "unmaximize") done(w.unmaximize());
  else if (c == "toggle_maximize" || c == "internal_toggle_maximize") done(w.toggle_maximize());
  else if (c == "center") done(w.center());
  else if (c == "start_dragging") done(w.start_dragging());
  else if (c == "set_title") done(w.set_title(inv.arg<std::string>("value")));
  else if (c == "set_fullscreen") done(w.set_fullscreen(inv.arg<bool>("value")));
  else if (c == "set_size" || c == "set_position") {
    Json v = inv.arg<Json>("value");
    // Checked first because value() on a non-object throws the JSON library's own type error; this
    // way the caller gets an ArgError naming the argument.
    if (!v.is_object()) throw ArgError(invalid_args_text(inv.command, "value", invalid_type_text(v, "a map")));
    // Accepts {width, height} / {x, y} directly, or wrapped as {Logical: {...}} / {Physical: {...}}.
    if (v.contains("Logical")) v = v["Logical"];
    else if (v.contains("Physical")) v = v["Physical"];
    // After unwrapping, {Logical: {width: 800, height: 600}} and {width: 800, height: 600} both
    // reach set_size as 800 by 600. A missing member counts as 0.
    if (c == "set_size") done(w.set_size({v.value("width", 0.0), v.value("height", 0.0)}));
    else done(w.set_position({v.value("x", 0.0), v.value("y", 0.0)}));
  } else if (c == "get_all_windows") {
    // Starting from an explicit array makes an empty window list answer [] and not null.
    Json labels = Json::array();
    for (auto& [l, _] : im.windows) labels.push_back(l);
    r.resolve(labels);
  }
  else if (c == "scale_factor") r.resolve(opt_json(w.scale_factor()));
  else if (c == "inner_position") r.resolve(pos_json(w.inner_position()));
  else if (c == "outer_position") r.resolve(pos_json(w.outer_position()));
  else if (c == "inner_size") r.resolve(size_json(w.inner_size()));
  else if (c == "outer_size") r.resolve(size_json(w.outer_size()));
  else if (c == "is_fullscreen") r.resolve(opt_json(w.is_fullscreen()));
  else if (c == "is_minimized") r.resolve(opt_json(w.is_minimized()));
  else if (c == "is_maximized") r.resolve(opt_json(w.is_maximized()));
  else if (c == "is_focused") r.resolve(opt_json(w.is_focused()));
  else if (c == "is_decorated") r.resolve(opt_json(w.is_decorated()));
  else if (c == "is_resizable") r.resolve(opt_json(w.is_resizable()));
  else if (c == "is_visible") r.resolve(opt_json(w.is_visible()));
  else if (c == "title") r.resolve(opt_json(w.title()));
  else if (c == "is_enabled") r.resolve(true);
  else if (c == "is_maximizable" || c == "is_minimizable" || c == "is_closable") {
    // These three flags are read from the window's stored config, not asked of the Window handle,
    // so the lookup needs its own check for a missing window.
    WinState* st = im.find(inv.window);
    if (!st) r.reject("window not found");
    else r.resolve(c == "is_maximizable" ? st->config.maximizable
                   : c == "is_minimizable" ? st->config.minimizable
                                           : st->config.closable);
  } else if (c == "theme") {
    // g_object_get writes a gboolean, which is an int, through this pointer, so a C++ bool would
    // be too small. Without default settings it stays FALSE and the answer is "light".
    gboolean dark = FALSE;
    if (GtkSettings* s = gtk_settings_get_default()) g_object_get(s, "gtk-application-prefer-dark-theme", &dark, nullptr);
    r.resolve(dark ? "dark" : "light");
  } else {
    return false;
  }
  return true;
}

bool webview_plugin(App::Impl& im, Invoke& inv) {
  const auto& c = inv.plugin_command;
  if (c == "set_webview_zoom") {
    Window(im.self, inv.window).set_zoom(inv.arg<double>("value"));
    inv.resolver.resolve(nullptr);
  } else if (c == "get_all_webviews") {
    Json all = Json::array();
    // Each window yields one entry with its label in both members: main gives {"label": "main",
    // "windowLabel": "main"}.
    for (auto& [l, _] : im.windows) all.push_back({{"label", l}, {"windowLabel", l}});
    inv.resolver.resolve(all);
  } else if (c == "internal_toggle_devtools") {
    inv.resolver.resolve(nullptr);
  } else {
    return false;
  }
  return true;
}

}  // namespace

// Returns whether the plugin name is one of the four here, not whether the command succeeded. On
// false the invoke is untouched and still needs an answer from the caller.
bool handle_builtin(App::Impl& im, Invoke& inv) {
  using Fn = bool (*)(App::Impl&, Invoke&);
  static const std::pair<const char*, Fn> builtins[] = {
      {"app", app_plugin}, {"event", event_plugin}, {"window", window_plugin}, {"webview", webview_plugin}};
  for (auto& [name, fn] : builtins) {
    if (inv.plugin != name) continue;
    // An unknown command of a known plugin is rejected here and still returns true, so the caller
    // does not take it as unhandled and answer it twice.
    if (!fn(im, inv)) inv.resolver.reject("Command " + inv.command + " not found");
    return true;
  }
  return false;
}

}  // namespace fw
