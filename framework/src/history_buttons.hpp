#pragma once
// The mouse's back and forward buttons (X buttons 8 and 9). WebKitGTK hands them to the
// page as presses of the primary button, so a back press would click whatever is under
// the pointer. They are kept from WebKit and reach the page as the DOM's back and forward
// buttons (3 and 4) instead; the view itself never navigates on them.
#include <gtk/gtk.h>

#include <string>

namespace fw {

// The page script that dispatches one such DOM event ("mousedown", "mouseup", "auxclick")
// at a point of the page in CSS pixels, as a real press there would.
std::string history_button_script(const std::string& type, int dom_button, double x, double y, GdkModifierType state);

// The webview's "button-press-event" and "button-release-event" handler.
gboolean on_history_button(GtkWidget* view, GdkEventButton* event, gpointer data);

}  // namespace fw
