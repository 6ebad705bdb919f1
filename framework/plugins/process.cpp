/*
 * Restarting takes two stages: restart() stores the executable path and arguments in globals and
 * registers an exit handler, and that handler replaces the process image once the ordinary exit is
 * under way. Both plugin commands answer their caller before asking the app to exit.
 */
#include "framework/plugins/process.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "fw/paths.hpp"

namespace fw::process {
namespace {

std::vector<std::string> g_args;
std::string g_exe;

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  // Each NUL ends one argument, and empty ones are kept: "a\0\0b\0" gives "a", "" and "b".
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    out.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Runs after the exit handlers of the application, as the process ends.
void exec_again() {
  std::vector<char*> argv;
  for (auto& a : g_args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // execv discards unflushed stdio buffers along with the old image.
  std::fflush(nullptr);
  execv(g_exe.c_str(), argv.data());
  // Reached only when execv fails, since success does not return.
  std::fprintf(stderr, "[process] restart failed: %s\n", std::strerror(errno));
}

}  // namespace

void restart(App& app) {
  static std::once_flag once;
  std::call_once(once, [] {
    auto exe = paths::current_exe();
    g_exe = exe ? exe->string() : "/proc/self/exe";
    g_args = own_arguments();
    if (g_args.empty()) g_args.push_back(g_exe);
    // Handlers run in reverse order, so this one still finds g_args and g_exe undestroyed.
    std::atexit(exec_again);
  });
  app.exit(0);
}

Plugin plugin() {
  Plugin p;
  p.name = "process";
  p.command = [](App& app, Invoke& inv) {
    if (inv.plugin_command == "exit") {
      auto code = inv.opt_arg<std::int64_t>("code").value_or(0);
      inv.resolver.resolve(nullptr);
      app.exit(static_cast<int>(code));
      return true;
    }
    if (inv.plugin_command == "restart") {
      inv.resolver.resolve(nullptr);
      restart(app);
      return true;
    }
    return false;
  };
  return p;
}

}  // namespace fw::process
