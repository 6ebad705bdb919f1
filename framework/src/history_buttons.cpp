/*
 * Translates GTK button events for X buttons 8 and 9 into a short script that dispatches the
 * matching DOM events in the page. The handler works out the point, button and modifiers once, and
 * each event type then gets a script of its own.
 */
#include "history_buttons.hpp"

#include <webkit2/webkit2.h>

#include <cstdio>

namespace fw {

// The type goes into a quoted script string as it stands, so it has to be a plain event name; the
// handler passes three literals.
std::string history_button_script(const std::string& type, int dom_button, double x, double y, GdkModifierType state) {
  // `buttons` is the DOM's mask of the buttons held: back 8, forward 16.
  const int held = type == "mousedown" ? (dom_button == 3 ? 8 : 16) : 0;
  auto flag = [&](GdkModifierType m) { return (state & m) ? "true" : "false"; };
  char script[768];
  std::snprintf(script, sizeof script,
                "(() => { const x = %.2f, y = %.2f;"
                " const at = document.elementFromPoint(x, y) || document.documentElement; if (!at) return;"
                " at.dispatchEvent(new MouseEvent('%s', { bubbles: true, cancelable: true, composed: true,"
                " view: window, detail: 1, button: %d, buttons: %d, clientX: x, clientY: y,"
                " shiftKey: %s, ctrlKey: %s, altKey: %s, metaKey: %s })) })()",
                x, y, type.c_str(), dom_button, held, flag(GDK_SHIFT_MASK), flag(GDK_CONTROL_MASK),
                flag(GDK_MOD1_MASK), flag(GDK_META_MASK));
  return script;
}

gboolean on_history_button(GtkWidget* view, GdkEventButton* event, gpointer) {
  // FALSE lets WebKit handle the other buttons as usual; TRUE below stops the event here.
  if (event->button != 8 && event->button != 9) return FALSE;
  // Double and triple presses come after their single ones: nothing more to tell the page.
  if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) return TRUE;
  auto* wv = WEBKIT_WEB_VIEW(view);
  const double zoom = webkit_web_view_get_zoom_level(wv);
  // Widget coordinates grow with the zoom, CSS pixels don't: at zoom 2 a press at 300 is at 150 in
  // the page.
  const double x = event->x / zoom, y = event->y / zoom;
  const int dom_button = event->button == 8 ? 3 : 4;
  const auto state = static_cast<GdkModifierType>(event->state);
  auto run = [&](const char* type) {
    const std::string script = history_button_script(type, dom_button, x, y, state);
    webkit_web_view_evaluate_javascript(wv, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  };
  if (event->type == GDK_BUTTON_PRESS) {
    run("mousedown");
  } else {
    // The DOM order for a button other than the primary one: auxclick follows mouseup.
    run("mouseup");
    run("auxclick");
  }
  return TRUE;
}

}  // namespace fw
