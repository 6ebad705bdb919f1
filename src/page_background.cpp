/*
 * Carries one colour from the page of one run to the first window of the next. A page event's
 * payload is checked, put on the main window and written to a small cache file. At start-up that
 * file is read back through the same check, and GTK's appearance settings decide when it yields
 * nothing. Payload, file content and text to be written all pass through colour_of, so they
 * compare as plain strings.
 */
#include "src/page_background.hpp"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "fw/paths.hpp"

namespace marrowleaf {
namespace {

// Takes its own copy and upper-cases it in place: "#f5f5f5" becomes "#F5F5F5". With one spelling
// per colour, the listener can spot an unchanged colour by string equality.
std::optional<std::string> colour_of(std::string text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  for (size_t i = 1; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isxdigit(c)) return std::nullopt;
    text[i] = static_cast<char>(std::toupper(c));
  }
  return text;
}

bool ends_with_dark(const std::string& theme) {
  std::string lower;
  for (char c : theme) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string suffix = "-dark";
  // ":dark" counts anywhere in the name but "-dark" only at its end: "Adwaita-dark" is dark,
  // "x-dark-blue" is not.
  return lower.find(":dark") != std::string::npos ||
         (lower.size() >= suffix.size() && lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0);
}

}  // namespace

std::optional<std::string> page_background_of(const fw::Json& payload) {
  if (!payload.is_object()) return std::nullopt;
  auto it = payload.find("background");
  if (it == payload.end() || !it->is_string()) return std::nullopt;
  return colour_of(it->get<std::string>());
}

std::optional<std::filesystem::path> page_background_file(const std::string& identifier) {
  auto dir = fw::paths::app_cache_dir(identifier);
  if (!dir) return std::nullopt;
  return *dir / "page-background";
}

std::optional<std::string> read_page_background(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A kept colour is 8 bytes with its newline, so 16 leaves room for extra line ends, which are
  // stripped before the check.
  if (text.size() > 16) return std::nullopt;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return colour_of(text);
}

bool write_page_background(const std::filesystem::path& file, const std::string& color) {
  const auto valid = colour_of(color);
  if (!valid) return false;
  // The temporary file sits beside the target, so the rename stays within one folder and a reader
  // finds either the old colour or the new one.
  const std::filesystem::path temp = file.string() + ".new";
  // O_TRUNC clears what an interrupted write left behind; O_NOFOLLOW makes the open fail when the
  // name is a symbolic link.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const std::string line = *valid + "\n";
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  // Closed before the results are tested, so the descriptor is released after a short write too.
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || std::rename(temp.c_str(), file.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

std::string system_page_background() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return kLightPageBackground;
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  // GTK hands back a newly allocated copy of the theme name, which g_free releases below.
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
  const bool dark = prefer_dark || (theme && ends_with_dark(theme));
  g_free(theme);
  return dark ? kDarkPageBackground : kLightPageBackground;
}

std::string starting_page_background(const std::string& identifier) {
  if (auto file = page_background_file(identifier))
    if (auto kept = read_page_background(*file)) return *kept;
  return system_page_background();
}

void follow_page_background(fw::App& app) {
  auto file = page_background_file(app.info().identifier);
  // The last colour kept, so that a look that did not change writes nothing.
  auto kept = std::make_shared<std::optional<std::string>>(file ? read_page_background(*file) : std::nullopt);
  auto mutex = std::make_shared<std::mutex>();
  app.listen(kPageBackgroundEvent, [&app, file, kept, mutex](const fw::Json& payload) {
    const auto color = page_background_of(payload);
    if (!color) return;
    if (auto main = app.get_window("main")) main->set_background_color(*color);
    std::lock_guard lock(*mutex);
    // An empty kept value differs from every colour, so the first colour told is written.
    if (!file || *kept == color) return;
    // The kept value moves only after a successful write, so a failed one is tried again at the
    // next event, even for the same colour.
    if (write_page_background(*file, *color)) *kept = color;
  });
}

}  // namespace marrowleaf
