// The page the system browser lands on at the end of a desktop OAuth sign-in
// ("/auth/desktop" on the application's web origin): it shows the code to paste
// into the application.
#pragma once

#include "http_types.h"

#include <string>

namespace mlsync {

// GET /auth/desktop and its script /auth/desktop.js; nullopt-like 404 for anything else.
Response desktop_return(const Request& req);

// {"<language>": {title, pasteCode, copy, copied, failed}, ...}, from the front end's texts.
const char* desktop_return_texts();

}  // namespace mlsync
