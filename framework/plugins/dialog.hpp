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
// page picks where the dialog opens).
#pragma once

#include <string>
#include <vector>

#include "fw/app.hpp"

namespace fw::dialog {

struct Filter {
  std::string name;
  std::vector<std::string> patterns;  // "*.md", one per extension ("*" for "*")
};
// Filters of the options object; throws fw::ArgError on a malformed list.
std::vector<Filter> filters_of(const Json& options);

Plugin plugin();

}  // namespace fw::dialog
