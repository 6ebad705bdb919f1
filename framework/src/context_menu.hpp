#pragma once
// WebKit's own context menu, shown where the page opens none (text fields, links, pictures):
// only the entries that act on the text or the clipboard stay, so a right click never
// navigates, reloads, downloads or opens a window.
#include <webkit2/webkit2.h>

#include <vector>

namespace fw {

// True for the stock entries that may stay: editing, spelling, input methods and copying
// what is under the pointer to the clipboard.
bool keeps_context_menu_action(WebKitContextMenuAction action);

// Which entries of a menu stay, one flag per entry (separators are NO_ACTION): the kept
// actions, with separators only between two groups of kept entries.
std::vector<bool> kept_context_menu_entries(const std::vector<WebKitContextMenuAction>& actions);

// The webview's "context-menu" handler: trims the menu; shows none when nothing stays.
gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event, WebKitHitTestResult* hit,
                         gpointer data);

}  // namespace fw
