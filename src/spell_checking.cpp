/*
 * Picks the hunspell dictionaries that fit a locale. The locale string, which interface_locale can
 * take from the environment, is cut down to its language and region and compared with the names of
 * the "*.dic" files in a folder.
 */
#include "src/spell_checking.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace marrowleaf {

std::string interface_locale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return {};
}

std::vector<std::string> spell_checking_languages(std::string_view locale, const std::filesystem::path& dictionaries) {
  // "de_DE.UTF-8@euro" -> "de_DE"; the language is the part before "_".
  const std::string_view name = locale.substr(0, locale.find_first_of(".@"));
  const std::string_view language = name.substr(0, name.find('_'));
  if (language.empty() || name == "C" || name == "POSIX") return {};

  std::vector<std::string> installed;
  std::error_code ec;
  // An unreadable folder sets ec, which ends the loop at once and leaves the list empty.
  for (std::filesystem::directory_iterator it(dictionaries, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& path = it->path();
    if (path.extension() == ".dic") installed.push_back(path.stem().string());
  }
  // Directory iteration has no fixed order, so the names are sorted.
  std::sort(installed.begin(), installed.end());
  if (std::find(installed.begin(), installed.end(), name) != installed.end()) return {std::string(name)};
  std::vector<std::string> same_language;
  for (const auto& dict : installed) {
    // The "_" keeps longer language codes out: for "de", "de_AT" passes and "den_XX" does not.
    if (dict == language || (dict.size() > language.size() && dict.compare(0, language.size(), language) == 0 &&
                             dict[language.size()] == '_'))
      same_language.push_back(dict);
  }
  return same_language;
}

}  // namespace marrowleaf
