// The application library's entry: `run` prepares the process, builds the configuration,
// registers the plugins and handlers, builds the application and runs its event loop.
#pragma once

#include <string>
#include <vector>

#include "config/context.hpp"
#include "fw/app.hpp"

namespace marrowleaf {

// Never returns; the process ends inside the event loop. `test_plugin`: a window check's
// own plugin, registered last, whose commands are allowed beside the permission tables'
// (only test executables pass one; the shipped executable's main passes none).
[[noreturn]] void run(int argc, char** argv, const fw::Plugin* test_plugin = nullptr);

// Installs the TLS library's default provider once (OpenSSL initialisation; a second
// call changes nothing).
void install_tls_provider();

// Re-executes /proc/self/exe without the launch arguments that are not valid UTF-8.
// Returns when every argument is valid, when the executable cannot be found, or when the
// exec fails (after a message on standard error).
void non_unicode_arg_restart(int argc, char** argv);
// The arguments that the restart keeps, in order (argv[0] excluded).
std::vector<std::string> valid_utf8_arguments(int argc, char** argv);

// Runs build_context on a thread with an 8 MiB stack and waits for it; exits with status
// 101 when the thread cannot be made or building fails.
config::Context build_context_on_config_thread();

// The Context of this process (valid once `run` has built it).
const config::Context& context();

// The launch arguments after the program path that are valid UTF-8.
std::vector<std::string> utf8_args();

}  // namespace marrowleaf
