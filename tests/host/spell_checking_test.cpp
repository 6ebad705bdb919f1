/*
 * Checks which spelling dictionaries go with a locale and where the interface locale comes from.
 * The first part looks for names in a folder that the fixture fills with small files; the second
 * reads only environment variables, which the test sets and removes step by step.
 */
#include "src/spell_checking.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace marrowleaf {
namespace {

class SpellCheckingLanguages : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("ml-spell-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    // Only the .dic files count as dictionaries; the .aff and .txt files must never show up in a
    // result. There is no de_DE, en_GB or pt_PT, which forces the fallback.
    for (const char* f : {"de_AT.dic", "de_CH.dic", "en_US.dic", "en_US.aff", "pt_BR.dic", "fr.dic", "notes.txt"})
      std::ofstream(dir_ / f) << "1\n";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(SpellCheckingLanguages, PicksTheLocalesDictionaryElseThoseOfItsLanguage) {
  struct Case {
    const char* locale;
    std::vector<std::string> expected;
  };
  // Charset and modifier are cut off first: "de_DE.UTF-8@euro" becomes de_DE, which has no file,
  // so both German ones are given in sorted order. "de_CH" has its own file and gets only that.
  // "C", "POSIX", an empty locale and the single letter "d" give none.
  const Case cases[] = {
      {"en_US.UTF-8", {"en_US"}},
      {"en_GB.UTF-8", {"en_US"}},
      {"de_DE.UTF-8@euro", {"de_AT", "de_CH"}},
      {"de_CH", {"de_CH"}},
      {"pt_PT.UTF-8", {"pt_BR"}},
      {"fr_CA.UTF-8", {"fr"}},
      {"ja_JP.UTF-8", {}},
      {"C.UTF-8", {}},
      {"POSIX", {}},
      {"", {}},
      {"d", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(spell_checking_languages(c.locale, dir_), c.expected) << c.locale;
}

TEST_F(SpellCheckingLanguages, NoFolderMeansNoDictionaries) {
  EXPECT_TRUE(spell_checking_languages("en_US.UTF-8", dir_ / "missing").empty());
}

TEST(InterfaceLocale, TakesLcAllThenLcMessagesThenLang) {
  // A variable that is set but empty counts as not set, so the next one in the order decides.
  setenv("LC_ALL", "", 1);
  setenv("LC_MESSAGES", "fr_FR.UTF-8", 1);
  setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(interface_locale(), "fr_FR.UTF-8");
  setenv("LC_ALL", "sv_SE.UTF-8", 1);
  EXPECT_EQ(interface_locale(), "sv_SE.UTF-8");
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  EXPECT_EQ(interface_locale(), "de_DE.UTF-8");
  unsetenv("LANG");
  EXPECT_EQ(interface_locale(), "");
}

}  // namespace
}  // namespace marrowleaf
