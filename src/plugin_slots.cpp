/*
 * Builds a plugin whose handler rejects each command with a text naming the plugin.
 */
#include "src/plugin_slots.hpp"

namespace marrowleaf {

std::string plugin_not_available_text(const std::string& plugin) {
  return "the " + plugin + " plugin is not available in this build";
}

fw::Plugin plugin_slot(const std::string& name) {
  fw::Plugin p;
  p.name = name;
  // The name is captured by copy because the handler outlives this call.
  p.command = [name](fw::App&, fw::Invoke& inv) {
    inv.resolver.reject(plugin_not_available_text(name));
    return true;
  };
  return p;
}

}  // namespace marrowleaf
