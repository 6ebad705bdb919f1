// The user's interface languages from the environment, for the pages.
#pragma once

#include <string>
#include <vector>

namespace fw {

// Language tags, most wanted first: each entry of LANGUAGE's list ("de:fr"), then the first
// set and non-empty of LC_ALL, LC_MESSAGES and LANG ("de_DE.UTF-8@euro" -> "de-DE").
// Without duplicates; "C" and "POSIX" name none.
std::vector<std::string> environment_languages();

}  // namespace fw
