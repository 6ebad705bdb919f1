#include "window_commands.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "src/updater/self_update.hpp"

namespace marrowleaf {

std::array<std::uint8_t, 3> parse_rgb_triple(const fw::Json& value) {
  constexpr std::string_view kExpected = "an array of length 3";
  if (!value.is_array()) throw std::invalid_argument(fw::invalid_type_text(value, kExpected));
  // Elements are read in order, so a bad element is reported before a short length.
  std::array<std::uint8_t, 3> rgb{};
  for (std::size_t i = 0; i < std::min<std::size_t>(3, value.size()); ++i) {
    const auto& e = value[i];
    if (e.is_number_unsigned() || e.is_number_integer()) {
      const bool in_range = e.is_number_unsigned() ? e.get<std::uint64_t>() <= 255
                                                   : e.get<std::int64_t>() >= 0 && e.get<std::int64_t>() <= 255;
      if (!in_range) throw std::invalid_argument("invalid value: integer `" + e.dump() + "`, expected u8");
      rgb[i] = static_cast<std::uint8_t>(e.get<std::int64_t>());
    } else {
      throw std::invalid_argument(fw::invalid_type_text(e, "u8"));
    }
  }
  if (value.size() < 3) {
    throw std::invalid_argument("invalid length " + std::to_string(value.size()) + ", expected " +
                                std::string(kExpected));
  }
  if (value.size() > 3) {
    throw std::invalid_argument("invalid length " + std::to_string(value.size()) +
                                ", expected fewer elements in array");
  }
  return rgb;
}

namespace {

std::array<std::uint8_t, 3> rgb_arg(const fw::Invoke& inv, std::string_view key) {
  const auto value = inv.arg<fw::Json>(key);  // throws the missing-key text
  try {
    return parse_rgb_triple(value);
  } catch (const std::invalid_argument& e) {
    throw fw::ArgError(fw::invalid_args_text(inv.command, key, e.what()));
  }
}

}  // namespace

fw::Answer set_title_bar_colors(fw::App*, const fw::Invoke& inv) {
  // Every webview of ours lives in a window; one without a window label came from elsewhere.
  if (inv.window.empty()) return fw::Rejection{"current webview is not a WebviewWindow"};
  rgb_arg(inv, "caption");
  rgb_arg(inv, "text");
  inv.opt_arg<bool>("dark");
  // The colours are for a mobile shell's bar; a desktop title bar keeps the system's.
  return fw::Json(nullptr);
}

fw::Answer set_capture_block(fw::App*, const fw::Invoke& inv) {
  inv.arg<bool>("enabled");
  // X11 and Wayland offer no way to keep a window out of screen capture, so there is
  // nothing to switch; the answer stays null as the page expects.
  return fw::Json(nullptr);
}

fw::Answer set_privacy_screen(fw::App*, const fw::Invoke& inv) {
  inv.arg<bool>("enabled");
  return fw::Json(nullptr);
}

// Only an install the user owns in a folder they can write replaces itself; elsewhere the
// system's package manager updates it and the page offers the download.
fw::Answer can_self_update(fw::App*, const fw::Invoke&) {
  const auto install = ml::updater::running_install();
  return fw::Json(install && ml::updater::can_self_update(*install));
}

fw::Answer is_scoop_install(fw::App*, const fw::Invoke&) { return fw::Json(false); }

}  // namespace marrowleaf
