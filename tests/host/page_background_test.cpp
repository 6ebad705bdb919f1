// The main window's background before its page has drawn: the colour the page tells, kept in a
// file between runs.
#include "src/page_background.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

using marrowleaf::page_background_of;
using marrowleaf::read_page_background;
using marrowleaf::write_page_background;

// An empty `colour` means that the payload must be refused; `name` only labels a failure.
struct PayloadCase {
  const char* name;
  fw::Json payload;
  std::optional<std::string> colour;
};

// The value must be text of "#" and exactly six hex digits, and it comes back in upper case. The
// last case is a well-formed colour, yet it is refused because it stands alone instead of under
// "background" in an object.
TEST(PageBackground, OnlyOneSixDigitColourOfThePayloadIsTaken) {
  const PayloadCase cases[] = {
      {"upper case", {{"background", "#0D1321"}, {"dark", true}}, "#0D1321"},
      {"lower case, made upper", {{"background", "#f5f5f5"}, {"dark", false}}, "#F5F5F5"},
      {"three digits", {{"background", "#FFF"}}, std::nullopt},
      {"no hash", {{"background", "0D1321"}}, std::nullopt},
      {"a CSS text", {{"background", "#000; }"}}, std::nullopt},
      {"a named colour", {{"background", "red"}}, std::nullopt},
      {"not text", {{"background", 171514}}, std::nullopt},
      {"missing", {{"dark", true}}, std::nullopt},
      {"not an object", fw::Json("#171514"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(page_background_of(c.payload), c.colour) << c.name;
}

// Gives each test an empty folder of its own. SetUp also removes leftovers, since the tests count
// the files in it and expect the first read to find none.
class PageBackgroundFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("ml-page-background-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path file() const { return dir_ / "page-background"; }
  std::filesystem::path dir_;
};

TEST_F(PageBackgroundFile, AWrittenColourIsReadBackAndPrivate) {
  // A missing file is an ordinary answer, as on a first run, not an error.
  EXPECT_EQ(read_page_background(file()), std::nullopt);
  ASSERT_TRUE(write_page_background(file(), "#171514"));
  EXPECT_EQ(read_page_background(file()), "#171514");
  // The second write replaces the first, and a lower-case colour is read back in upper case.
  ASSERT_TRUE(write_page_background(file(), "#0d1321"));
  EXPECT_EQ(read_page_background(file()), "#0D1321");
  struct stat st{};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // Only the owner may read and write, and this still holds after the file has been replaced.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 1);
}

TEST_F(PageBackgroundFile, AnythingButOneColourIsNotWrittenNorRead) {
  EXPECT_FALSE(write_page_background(file(), "red"));
  // The text must be refused before the file is created, or an empty file would stay behind.
  EXPECT_FALSE(std::filesystem::exists(file()));
  // These texts go straight into the file, past the check in the writer, so the reader has to
  // refuse them itself: five digits, seven digits, two colours, a "G" that is no hex digit.
  for (const char* text : {"", "#12345", "#1234567\n", "#171514 #171514\n", "body{}", "#17151G\n"}) {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next line reads it.
    std::ofstream(file()) << text;
    EXPECT_EQ(read_page_background(file()), std::nullopt) << text;
  }
}

TEST(PageBackground, TheSystemDefaultIsOneOfThePagesOwn) {
  // The answer depends on the machine that runs the test, so either of the two colours is
  // accepted.
  const std::string colour = marrowleaf::system_page_background();
  EXPECT_TRUE(colour == marrowleaf::kLightPageBackground || colour == marrowleaf::kDarkPageBackground) << colour;
}

}  // namespace
