// Spell checking in the page's text fields: the dictionaries of the interface language
// among Debian's hunspell dictionaries. No dictionary means no checking.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace marrowleaf {

// Where Debian's hunspell-* packages put their dictionaries.
inline constexpr const char* kHunspellDir = "/usr/share/hunspell";

// The locale of the interface from the environment: LC_ALL, LC_MESSAGES, then LANG
// (the first that is set and not empty).
std::string interface_locale();

// The dictionaries for a locale ("de_DE.UTF-8@euro") among the "*.dic" files in a folder:
// the locale's own ("de_DE") when installed, else every installed one of its language
// ("de_AT", "de_CH"), in name order; none for "C", "POSIX" or an unreadable folder.
std::vector<std::string> spell_checking_languages(std::string_view locale, const std::filesystem::path& dictionaries);

}  // namespace marrowleaf
