/*
 * Sets the four locale variables for each row and compares the resulting list, order included. The
 * variables belong to the whole process, so every row sets or clears all four.
 */
#include "languages.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace fw {
namespace {

TEST(EnvironmentLanguages, LanguageListThenTheFirstLocaleSet) {
  struct Case {
    const char* language;  // nullptr: unset
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    std::vector<std::string> expected;
  };
  // In the third row the empty entry and "C" drop out of the list, and LC_ALL hides the two
  // variables after it. In the sixth, three spellings give one tag.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "de_DE.UTF-8", {"de-DE"}},
      {"de", nullptr, nullptr, "de_DE.UTF-8", {"de", "de-DE"}},
      {"pt_BR:fr::C", "sv_SE.UTF-8@euro", "it_IT.UTF-8", "de_DE.UTF-8", {"pt-BR", "fr", "sv-SE"}},
      {nullptr, "", "it_IT.UTF-8", "de_DE.UTF-8", {"it-IT"}},
      {"", nullptr, nullptr, "C.UTF-8", {}},
      {"de-DE:de_DE", nullptr, nullptr, "de_DE", {"de-DE"}},
      {nullptr, nullptr, nullptr, nullptr, {}},
  };
  // Null removes the variable, while "" leaves it set but empty; the rows tell these apart.
  auto set = [](const char* name, const char* value) { value ? setenv(name, value, 1) : unsetenv(name); };
  for (const auto& c : cases) {
    set("LANGUAGE", c.language);
    set("LC_ALL", c.lc_all);
    set("LC_MESSAGES", c.lc_messages);
    set("LANG", c.lang);
    EXPECT_EQ(environment_languages(), c.expected) << (c.language ? c.language : "-") << " " << (c.lang ? c.lang : "-");
  }
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(name);
}

}  // namespace
}  // namespace fw
