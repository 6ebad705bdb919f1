/*
 * Passes the id to the fs service together with the calling window, and rejects the call if there
 * is no service or it refuses the close.
 */
#include "framework/plugins/resources.hpp"

#include "framework/plugins/fs.hpp"

namespace fw::resources {

Plugin plugin() {
  Plugin p;
  p.name = "resources";
  p.command = [](App&, Invoke& inv) {
    if (inv.plugin_command != "close") return false;
    auto rid = inv.arg<std::uint64_t>("rid");
    auto svc = fs::service();
    if (!svc || !svc->close(inv.window, rid)) inv.resolver.reject("no resource with id " + std::to_string(rid));
    else inv.resolver.resolve(nullptr);
    return true;
  };
  return p;
}

}  // namespace fw::resources
