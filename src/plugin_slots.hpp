// Plugins whose features arrive later. Each slot holds its place in the registration
// order and answers every command with a clear refusal instead of a fake success.
#pragma once

#include <string>

#include "fw/app.hpp"

namespace marrowleaf {

// "<plugin> is not available in this build"
std::string plugin_not_available_text(const std::string& plugin);

fw::Plugin plugin_slot(const std::string& name);

}  // namespace marrowleaf
