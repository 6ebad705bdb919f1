#include "context_menu.hpp"

#include <utility>

namespace fw {

bool keeps_context_menu_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
    case WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU:
    case WEBKIT_CONTEXT_MENU_ACTION_BOLD:
    case WEBKIT_CONTEXT_MENU_ACTION_ITALIC:
    case WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE:
    case WEBKIT_CONTEXT_MENU_ACTION_OUTLINE:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
      return true;
    // Everything else leads somewhere: history and loading, new windows, downloads, the
    // address of a picture or medium (a page-scheme or blob: address only the application
    // can load; opening it elsewhere downloads it), the inspector, entries of unknown kind.
    default:
      return false;
  }
}

std::vector<bool> kept_context_menu_entries(const std::vector<WebKitContextMenuAction>& actions) {
  std::vector<bool> kept(actions.size(), false);
  // A separator stays when a kept entry came before it (since the last kept separator) and
  // one comes after it.
  bool entry_before = false;
  std::size_t pending = actions.size();  // the separator waiting for an entry after it
  for (std::size_t i = 0; i < actions.size(); ++i) {
    if (actions[i] == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION) {
      if (entry_before && pending == actions.size()) pending = i;
      continue;
    }
    if (!keeps_context_menu_action(actions[i])) continue;
    if (pending != actions.size()) kept[std::exchange(pending, actions.size())] = true;
    kept[i] = true;
    entry_before = true;
  }
  return kept;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  std::vector<WebKitContextMenuItem*> items;
  std::vector<WebKitContextMenuAction> actions;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    items.push_back(item);
    actions.push_back(webkit_context_menu_item_get_stock_action(item));
  }
  const std::vector<bool> kept = kept_context_menu_entries(actions);
  for (std::size_t i = 0; i < items.size(); ++i)
    if (!kept[i]) webkit_context_menu_remove(menu, items[i]);
  // TRUE: no menu at all.
  return webkit_context_menu_get_n_items(menu) == 0;
}

}  // namespace fw
