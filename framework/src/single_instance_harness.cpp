// A small application for fw_single_instance_test: the single-instance plugin and nothing
// else, on the socket the identifier's launches meet at (`socket_path`: the test chooses it
// through $XDG_RUNTIME_DIR). Environment: FW_SI_ID (identifier). Standard output
// gets "RUNNING" once its setup is through (it runs as an instance of its own), and one line
// "LAUNCH <json>" ({"args": [...], "cwd": "..."}) per second launch handed to it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fw/app.hpp"
#include "fw/single_instance.hpp"

int main() {
  const char* id = std::getenv("FW_SI_ID");
  if (!id) {
    std::fprintf(stderr, "FW_SI_ID must be set\n");
    return 2;
  }
  fw::AppInfo info;
  info.product_name = "Single Instance Harness";
  info.version = "1.0.0";
  info.identifier = id;
  fw::Builder b;
  b.info(info);
  // Without a private folder for the socket it runs without the service, as the application does.
  if (auto socket = fw::single_instance::socket_path(id))
    b.plugin(fw::single_instance::plugin(*socket, [](fw::App&, const std::vector<std::string>& args,
                                                     const std::string& cwd) {
      std::string line = "LAUNCH " + fw::Json{{"args", args}, {"cwd", cwd}}.dump() + "\n";
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
    }));
  b.setup([](fw::App&) {
    std::puts("RUNNING");
    std::fflush(stdout);
  });
  fw::run(b.build(), [](fw::App&, const fw::RunEvent&) {});
}
