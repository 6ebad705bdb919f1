/*
 * Runs lists of stock actions through kept_context_menu_entries and compares the entries that
 * survive with lists written out by hand. Both tests are tables fed to one helper, which turns the
 * flags back into actions, so a failure reads as a difference between two menus. Plain enum values
 * are enough for this: no webview or menu object is built, and on_context_menu itself isn't
 * called.
 */
#include "context_menu.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace fw {
namespace {

using Actions = std::vector<WebKitContextMenuAction>;
constexpr WebKitContextMenuAction kSeparator = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;

// Applies the flags to their own input, so a row can state the menu that is left instead of the
// positions kept. Order and duplicates survive, as with the two spelling guesses of the text
// field.
Actions kept(const Actions& actions) {
  const std::vector<bool> flags = kept_context_menu_entries(actions);
  // An EXPECT, since the ASSERT macros return without a value and can't be used in a function that
  // returns one. The loop therefore checks both sizes, and a wrong flag count is reported without
  // reading past either vector.
  EXPECT_EQ(flags.size(), actions.size());
  Actions out;
  for (std::size_t i = 0; i < actions.size() && i < flags.size(); ++i)
    if (flags[i]) out.push_back(actions[i]);
  return out;
}

// The menus WebKitGTK builds over a link, a picture, a text field with a misspelt word, a
// video and an empty spot of the page.
TEST(ContextMenu, KeepsEditingAndSpellingAndDropsWhatLeadsAway) {
  struct Case {
    const char* where;
    Actions shown;
    Actions left;
  };
  // In the link row only the fourth entry is kept; the separator after it goes because no kept
  // entry follows. The text field loses nothing: each of its groups holds kept entries, so all
  // four separators stay as well. In the video and page rows no action is kept, which leaves the
  // separators without an entry before them. The custom action falls to the default branch of
  // keeps_context_menu_action.
  const Case cases[] = {
      {"link",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD}},
      {"picture",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD, WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD}},
      {"text field",
       {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, WEBKIT_CONTEXT_MENU_ACTION_DELETE, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
        WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, WEBKIT_CONTEXT_MENU_ACTION_UNICODE},
       {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, WEBKIT_CONTEXT_MENU_ACTION_DELETE, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
        WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, WEBKIT_CONTEXT_MENU_ACTION_UNICODE}},
      {"video",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK},
       {}},
      {"page",
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_STOP,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {}},
      {"entry of the application's own", {WEBKIT_CONTEXT_MENU_ACTION_CUSTOM}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(kept(c.shown), c.left) << c.where;
}

// Separators stay only between two kept groups: none first, last or doubled once the
// entries around them went.
TEST(ContextMenu, LeavesNoStraySeparators) {
  struct Case {
    Actions shown;
    Actions left;
  };
  // In the third row the separator at 1 starts waiting, the one at 3 is passed over because one is
  // already waiting, and PASTE keeps the first: flags 1,1,0,0,1. In the fourth the two leading
  // separators have no entry before them, 3 waits, 4 is passed over, PASTE at 5 keeps 3, and 6 is
  // still waiting at the end: flags 0,0,1,1,0,1,0.
  const Case cases[] = {
      {{WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_COPY},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY}},
      {{WEBKIT_CONTEXT_MENU_ACTION_COPY, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY}},
      {{WEBKIT_CONTEXT_MENU_ACTION_COPY, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_RELOAD, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_PASTE}},
      {{kSeparator, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_CUT, kSeparator, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        kSeparator},
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_PASTE}},
      {{kSeparator}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(kept(c.shown), c.left);
}

}  // namespace
}  // namespace fw
