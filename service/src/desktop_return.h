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

// GET /auth/connect and its script /auth/connect.js: the end of connecting an OAuth account. It
// hands the return link to the window that opened it (same origin only), or shows it to copy.
Response connect_return(const Request& req);

// {"<language>": {title, pasteLink, copy, copied, selectCopy, missing, cancelled, failed}, ...}.
const char* connect_return_texts();

}  // namespace mlsync
