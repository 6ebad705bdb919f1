#pragma once
// The five small window commands. On this platform none of them changes anything the
// user can see: capture blocking and the privacy screen have no Linux equivalent, the
// title bar colours are for a mobile shell, and the application always updates itself.

#include <array>
#include <cstdint>

#include "fw/app.hpp"
#include "fw/ipc.hpp"

namespace marrowleaf {

fw::Answer set_title_bar_colors(fw::App* app, const fw::Invoke& inv);
fw::Answer set_capture_block(fw::App* app, const fw::Invoke& inv);
fw::Answer set_privacy_screen(fw::App* app, const fw::Invoke& inv);
fw::Answer can_self_update(fw::App* app, const fw::Invoke& inv);
fw::Answer is_scoop_install(fw::App* app, const fw::Invoke& inv);

// One JSON array of exactly three integers 0 to 255. Throws std::invalid_argument whose
// what() is the JSON reader's description of the mismatch.
std::array<std::uint8_t, 3> parse_rgb_triple(const fw::Json& value);

}  // namespace marrowleaf
