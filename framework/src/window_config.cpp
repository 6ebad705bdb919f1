/*
 * Turns a WindowConfig into one flat JSON object with camelCase keys. Plain fields are copied
 * straight into the initial object and optional ones are added after it through a small helper, so
 * the set of keys is the same for every config.
 */
#include "fw/window.hpp"

namespace fw {

Json to_json(const WindowConfig& c) {
  Json j = {
      {"label", c.label}, {"url", c.url}, {"title", c.title}, {"width", c.width}, {"height", c.height},
      {"create", c.create}, {"visible", c.visible}, {"resizable", c.resizable},
      {"maximizable", c.maximizable}, {"minimizable", c.minimizable}, {"closable", c.closable},
      {"focus", c.focus}, {"focusable", c.focusable}, {"decorations", c.decorations}, {"shadow", c.shadow},
      {"fullscreen", c.fullscreen}, {"maximized", c.maximized}, {"transparent", c.transparent},
      {"alwaysOnTop", c.always_on_top}, {"alwaysOnBottom", c.always_on_bottom},
      {"visibleOnAllWorkspaces", c.visible_on_all_workspaces}, {"contentProtected", c.content_protected},
      {"skipTaskbar", c.skip_taskbar}, {"center", c.center}, {"incognito", c.incognito},
      {"zoomHotkeysEnabled", c.zoom_hotkeys_enabled}, {"javascriptDisabled", c.javascript_disabled},
      {"useHttpsScheme", c.use_https_scheme}, {"dragDropEnabled", c.drag_drop_enabled},
      {"linkPreviews", c.link_previews}, {"titleBarOverlay", c.title_bar_overlay},
      {"titleHidden", c.title_hidden}, {"menuBar", c.menu_bar},
  };
  // Tests whether the optional is set, not what it holds: an x of 0 is written as 0, while an
  // unset x is written as null rather than left out.
  auto opt = [&](const char* k, const auto& v) { j[k] = v ? Json(*v) : Json(nullptr); };
  opt("minWidth", c.min_width);
  opt("minHeight", c.min_height);
  opt("maxWidth", c.max_width);
  opt("maxHeight", c.max_height);
  opt("x", c.x);
  opt("y", c.y);
  opt("userAgent", c.user_agent);
  opt("backgroundColor", c.background_color);
  return j;
}

}  // namespace fw
