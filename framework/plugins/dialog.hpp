// The dialog plugin "dialog": the desktop's open and save dialogs (GTK file
// chooser), with filters and a default name or folder.
//
// open {options: {title, filters: [{name, extensions}], defaultPath, multiple,
// directory, recursive, canCreateDirectories}} answers null (cancelled), a
// path, or a list of paths when `multiple`. save {options: {title, filters,
// defaultPath, canCreateDirectories}} answers null or a path. A path the user
// chose is added to the fs plugin's scope (the chosen files; a chosen folder,
// with everything beneath it when `recursive`), under the scope's own rules:
// deny patterns still win, and the leading-dot rule holds below the folder and
// for the chosen path itself (fs::allow_chosen: nothing hidden is added, as the
// page picks where the dialog opens). A save dialog given no folder starts in the
// user's Documents folder (XDG user dirs), else the home folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fw/app.hpp"

namespace fw::dialog {

struct Filter {
  std::string name;
  std::vector<std::string> patterns;  // "*.md", one per extension ("*" for "*")
};
// Filters of the options object; throws fw::ArgError on a malformed list.
std::vector<Filter> filters_of(const Json& options);

// The folder a save dialog given no folder starts in: `documents` when it is a folder of
// its own (XDG points it at the home folder when the user has none), else `home`.
std::string start_folder(std::string_view documents, std::string_view home);

Plugin plugin();

}  // namespace fw::dialog
