/*
 * Remembers each window's geometry and shape by label across runs. Setup loads the saved file into
 * a shared map, window creation applies the matching entry, and resize, move and close events
 * refresh it in memory. The file is written only on the Exit event, after a last snapshot of the
 * living windows. All hooks share one State, whose mutex guards the map; labels in the skip set
 * are neither restored nor saved.
 */
#include "framework/plugins/window_state.hpp"

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "fw/paths.hpp"

namespace fw::window_state {
namespace {

struct State {
  std::mutex mu;
  Options options;
  std::string file;  // empty: no configuration folder
  std::map<std::string, WindowState> windows;
};

bool finite_positive(double v) { return std::isfinite(v) && v > 0; }

// Whether some monitor shows at least part of the rectangle.
bool on_a_monitor(double x, double y, double w, double h) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return false;
  int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkRectangle r;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &r);
    // The comparisons are strict, so touching edges do not count: on a monitor spanning x 0 to
    // 1920, a window at x 1919 can overlap but one at 1920 cannot.
    if (x < r.x + r.width && x + w > r.x && y < r.y + r.height && y + h > r.y) return true;
  }
  return false;
}

// The living window's state; size and position only while it is in its plain shape.
void snapshot(const Window& w, WindowState& s) {
  // A hidden window (not yet revealed, or in the tray) has no place on screen to remember.
  if (!w.is_visible().value_or(false)) return;
  bool maximized = w.is_maximized().value_or(false);
  bool fullscreen = w.is_fullscreen().value_or(false);
  bool minimized = w.is_minimized().value_or(false);
  // Otherwise a maximized window's full-screen size would replace the plain size to go back to.
  if (!maximized && !fullscreen && !minimized) {
    if (auto size = w.inner_size(); size && finite_positive(size->width) && finite_positive(size->height)) {
      s.width = size->width;
      s.height = size->height;
    }
    if (auto pos = w.outer_position()) {
      s.x = pos->x;
      s.y = pos->y;
    }
  }
  // A minimized window keeps the flags recorded earlier, so minimizing does not erase that it was
  // maximized.
  if (!minimized) {
    s.maximized = maximized;
    s.fullscreen = fullscreen;
  }
  s.decorated = w.is_decorated().value_or(true);
}

// The caller holds st.mu. Failure to open or write the temporary file returns quietly and leaves
// the previous file in place.
void write_file(State& st) {
  if (st.file.empty()) return;
  Json out = Json::object();
  // An entry that never got a real size is left out, as from_json would refuse it anyway.
  for (const auto& [label, s] : st.windows)
    if (!st.options.skip.count(label) && s.width > 0) out[label] = to_json(s);
  std::filesystem::path dir = std::filesystem::path(st.file).parent_path();
  std::error_code ec;
  // create_directories returns true only if it made the folder, so the mode of an existing one is
  // not touched.
  if (std::filesystem::create_directories(dir, ec)) ::chmod(dir.c_str(), 0700);
  std::string tmp = st.file + ".tmp";
  {
    std::ofstream f(tmp, std::ios::trunc);
    if (!f) return;
    f << out.dump(2) << "\n";
    if (!f) return;
  }
  // Renaming within one folder swaps the file in a single step, so a reader never meets a
  // half-written one.
  std::rename(tmp.c_str(), st.file.c_str());
}

}  // namespace

Json to_json(const WindowState& s) {
  Json j{{"width", s.width}, {"height", s.height}, {"maximized", s.maximized},
         {"fullscreen", s.fullscreen}, {"decorated", s.decorated}};
  j["x"] = s.x ? Json(*s.x) : Json(nullptr);
  j["y"] = s.y ? Json(*s.y) : Json(nullptr);
  return j;
}

std::optional<WindowState> from_json(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  WindowState s;
  auto num = [&](const char* k) -> std::optional<double> {
    if (j.contains(k) && j[k].is_number()) {
      double v = j[k].get<double>();
      if (std::isfinite(v)) return v;
    }
    return std::nullopt;
  };
  auto flag = [&](const char* k, bool fallback) {
    return j.contains(k) && j[k].is_boolean() ? j[k].get<bool>() : fallback;
  };
  auto w = num("width"), h = num("height");
  // Without a usable size the whole entry is dropped, while bad flags merely fall back to their
  // defaults.
  if (!w || !h || *w <= 0 || *h <= 0) return std::nullopt;
  s.width = *w;
  s.height = *h;
  s.x = num("x");
  s.y = num("y");
  // A position counts only as a pair: x 100 with y null becomes no position at all.
  if (!s.x || !s.y) s.x = s.y = std::nullopt;
  s.maximized = flag("maximized", false);
  s.fullscreen = flag("fullscreen", false);
  s.decorated = flag("decorated", true);
  return s;
}

Plugin plugin(Options options) {
  auto st = std::make_shared<State>();
  st->options = std::move(options);
  Plugin p;
  p.name = "window-state";
  p.setup = [st](App& app, const Json&) {
    std::lock_guard lock(st->mu);
    auto dir = paths::app_config_dir(app.info().identifier);
    if (!dir) return;
    st->file = (*dir / st->options.filename).string();
    std::ifstream in(st->file);
    if (!in) return;
    // With exceptions off, malformed text yields a discarded value, which the object check below
    // turns away.
    Json saved = Json::parse(in, nullptr, false);
    if (!saved.is_object()) return;  // an unreadable file is started afresh
    for (const auto& [label, v] : saved.items())
      if (auto s = from_json(v); s && !st->options.skip.count(label)) st->windows[label] = *s;
  };
  p.on_window_created = [st](App&, const Window& w) {
    std::optional<WindowState> saved;
    {
      std::lock_guard lock(st->mu);
      if (st->options.skip.count(w.label())) return;
      auto it = st->windows.find(w.label());
      if (it != st->windows.end()) saved = it->second;
    }
    if (!saved) return;
    w.set_size(Size{saved->width, saved->height});
    // If the saved place is on no current monitor, say after one was unplugged, only the size is
    // restored.
    if (saved->x && on_a_monitor(*saved->x, *saved->y, saved->width, saved->height))
      w.set_position(Position{*saved->x, *saved->y});
    if (!saved->decorated) w.set_decorations(false);
    if (saved->maximized) w.maximize();
    if (saved->fullscreen) w.set_fullscreen(true);
  };
  p.on_window_event = [st](App&, const Window& w, const WindowEvent& ev) {
    if (ev.kind != WindowEvent::Kind::Resized && ev.kind != WindowEvent::Kind::Moved &&
        ev.kind != WindowEvent::Kind::CloseRequested)
      return;
    {
      std::lock_guard lock(st->mu);
      if (st->options.skip.count(w.label())) return;
    }
    // Starts from the stored entry because snapshot leaves fields alone for hidden, minimized or
    // maximized windows; a blank state would wipe the remembered size.
    WindowState s;
    {
      std::lock_guard lock(st->mu);
      auto it = st->windows.find(w.label());
      if (it != st->windows.end()) s = it->second;
    }
    snapshot(w, s);  // window calls outside the lock
    std::lock_guard lock(st->mu);
    st->windows[w.label()] = s;
  };
  p.on_run_event = [st](App& app, const RunEvent& ev) {
    if (ev.kind != RunEvent::Kind::Exit) return;
    std::map<std::string, WindowState> now;
    {
      std::lock_guard lock(st->mu);
      // Begins with the whole map so that windows already closed, or not opened in this run, keep
      // their entries in the file.
      now = st->windows;
    }
    for (const auto& w : app.windows()) {
      if (st->options.skip.count(w.label())) continue;
      WindowState& s = now[w.label()];
      snapshot(w, s);
    }
    std::lock_guard lock(st->mu);
    st->windows = std::move(now);
    write_file(*st);
  };
  return p;
}

}  // namespace fw::window_state
