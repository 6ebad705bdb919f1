/*
 * Collects language tags from the environment in order of preference. Each locale name is cut down
 * to a tag, and a tag is added unless it is empty or already in the list.
 */
#include "languages.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace fw {
namespace {

// "de_DE.UTF-8@euro" -> "de-DE"; nothing for "C", "POSIX" or an empty name.
std::string language_tag(std::string_view locale) {
  std::string name(locale.substr(0, locale.find_first_of(".@")));
  // Tested after the cut, so "C.UTF-8" names no language either.
  if (name.empty() || name == "C" || name == "POSIX") return {};
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

}  // namespace

std::vector<std::string> environment_languages() {
  std::vector<std::string> out;
  auto add = [&](std::string_view locale) {
    std::string tag = language_tag(locale);
    if (!tag.empty() && std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(std::move(tag));
  };
  if (const char* list = std::getenv("LANGUAGE")) {
    std::string_view rest = list;
    while (!rest.empty()) {
      const size_t colon = rest.find(':');
      add(rest.substr(0, colon));
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) {
      add(v);
      // Stops at the first non-empty variable even if it added nothing: with LC_ALL=C, LANG isn't
      // read.
      break;
    }
  }
  return out;
}

}  // namespace fw
