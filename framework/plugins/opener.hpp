// The opener plugin "opener": hands URLs and files to the desktop's default
// applications (GIO, never a shell).
//
// open_url is checked against the {"url": pattern} entries of the call's scope
// ("*" stands for any text; a deny entry wins): refusal "Not allowed to open
// url <url>". open_path likewise against {"path": pattern} entries: "Not
// allowed to open path <path>". reveal_item_in_dir shows a file in the file
// manager (org.freedesktop.FileManager1 ShowItems over D-Bus), or opens its
// folder when no file manager answers; it takes only paths the fs plugin's
// run-time entries allow (fs::granted: what the user chose in a dialog, under the
// leading-dot rule), else "Not allowed to open path <path>".
#pragma once

#include <string>
#include <string_view>

#include "framework/permissions/scope.hpp"
#include "fw/app.hpp"

namespace fw::opener {

std::string url_refusal_text(std::string_view url);
std::string path_refusal_text(std::string_view path);

bool url_allowed(const Json& scope, std::string_view url);
bool path_allowed(const Json& scope, std::string_view path, const scope::PathVariables& vars);

Plugin plugin();

}  // namespace fw::opener
