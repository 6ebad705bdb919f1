// The main window's background before its page has drawn: the page's own background of the
// last run (the page tells it whenever its look changes), else the system's light or dark one,
// so the window never shows white while the page loads.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "fw/app.hpp"
#include "fw/json.hpp"

namespace marrowleaf {

// The event in which the page tells its background: {"background": "#RRGGBB", "dark": bool}.
inline constexpr const char* kPageBackgroundEvent = "ml-page-background";

// The page's background colours of its default looks, as the page itself has them.
inline constexpr const char* kLightPageBackground = "#F5F5F5";
inline constexpr const char* kDarkPageBackground = "#171514";

// The colour of an event's payload, upper case: "#" and six hexadecimal digits, nothing else.
std::optional<std::string> page_background_of(const fw::Json& payload);

// The file that keeps the colour between runs, in the application's cache folder.
std::optional<std::filesystem::path> page_background_file(const std::string& identifier);

// The kept colour; nothing when the file is missing or holds anything but one colour.
std::optional<std::string> read_page_background(const std::filesystem::path& file);
// Replaces the kept colour whole (a new file moved over the old one, mode 0600).
bool write_page_background(const std::filesystem::path& file, const std::string& color);

// Before any page has told one: the page's default for the system's appearance (GTK's dark
// preference or a dark theme, which the page's own system appearance follows too).
std::string system_page_background();

// The colour the main window starts with.
std::string starting_page_background(const std::string& identifier);

// Listens for the page's colour: the main window takes it at once and it is kept for the
// next start.
void follow_page_background(fw::App& app);

}  // namespace marrowleaf
