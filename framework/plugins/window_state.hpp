// The window-state plugin "window-state": remembers each window's size,
// position, maximised, decorated and full-screen state (never its visibility)
// in a file of the application's configuration folder, restores it when the
// window is created, and writes the file when the application exits.
//
// File: {"<label>": {"width", "height" (inner size, points), "x", "y" (outer
// position), "maximized", "fullscreen", "decorated"}}. A saved position that
// lies on no monitor any more is not restored.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "fw/app.hpp"

namespace fw::window_state {

struct Options {
  std::string filename = ".window-state.json";
  std::set<std::string> skip;  // labels never saved or restored
};

struct WindowState {
  double width = 0, height = 0;
  std::optional<double> x, y;
  bool maximized = false;
  bool fullscreen = false;
  bool decorated = true;
};

Json to_json(const WindowState& s);
std::optional<WindowState> from_json(const Json& j);

Plugin plugin(Options options);

}  // namespace fw::window_state
