/*
 * Carries the process from its raw arguments to the event loop in a fixed order. Arguments that
 * are not UTF-8 are dealt with first, because that may replace the process image and discard
 * anything already built. The configuration is then built on a thread of its own and kept in a
 * global, which the handlers registered afterwards refer to for the rest of the process. A failure
 * to build the configuration, the path variables or the application prints a message and exits
 * with status 101.
 */
#include "src/lib.hpp"

#include <openssl/ssl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "framework/permissions/acl.hpp"
#include "framework/permissions/scope.hpp"
#include "framework/plugins/deep_link.hpp"
#include "framework/plugins/dialog.hpp"
#include "framework/plugins/fs.hpp"
#include "framework/plugins/notification.hpp"
#include "framework/plugins/opener.hpp"
#include "framework/plugins/process.hpp"
#include "framework/plugins/resources.hpp"
#include "framework/plugins/window_state.hpp"
#include "fw/paths.hpp"
#include "fw/single_instance.hpp"
#include "src/asset_protocol/asset_protocol.hpp"
#include "src/assets/page_scheme.hpp"
#include "src/commands/app_commands.hpp"
#include "src/pending_opens.hpp"
#include "src/plugin_slots.hpp"
#include "src/setup.hpp"
#include "src/spell_checking.hpp"
#include "src/single_instance_guard.hpp"
#include "src/tray_mode.hpp"

namespace marrowleaf {
namespace {

constexpr size_t kConfigThreadStack = 0x800000;  // 8 MiB

// Filled once by run, after the restart attempt, and read by utf8_args.
std::vector<std::string> g_launch_args;  // after the program path, as started
// Null until run sets it, and never deleted, so references taken from it hold until the process
// ends.
const config::Context* g_context = nullptr;

// Carries the outcome from the configuration thread to its creator: a null `result` means failure,
// with the reason in `failure`.
struct ConfigJob {
  std::unique_ptr<config::Context> result;
  std::string failure;
};

// Catches everything, because an exception leaving a thread's entry function would terminate the
// process before the creator could report it.
void* config_thread_main(void* arg) {
  auto* job = static_cast<ConfigJob*>(arg);
  try {
    job->result = std::make_unique<config::Context>(config::build_context());
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown error";
  }
  return nullptr;
}

}  // namespace

void install_tls_provider() {
  // Idempotent: OpenSSL keeps its first initialisation.
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
}

std::vector<std::string> valid_utf8_arguments(int argc, char** argv) {
  std::vector<std::string> kept;
  for (int i = 1; i < argc; ++i)
    if (is_valid_utf8(argv[i])) kept.emplace_back(argv[i]);
  return kept;
}

void non_unicode_arg_restart(int argc, char** argv) {
  std::vector<std::string> kept = valid_utf8_arguments(argc, argv);
  // Comparing counts is enough, since `kept` only ever drops arguments. With argc 4 and one bad
  // argument, 2 differs from 3 and the restart goes ahead; the new process then counts 2 against 2
  // and returns here, so it cannot loop. An argc of 0 expects 0.
  if (kept.size() == static_cast<size_t>(argc > 0 ? argc - 1 : 0)) return;
  auto exe = fw::paths::current_exe();
  if (!exe) return;
  // Holds bare pointers into `program` and `kept`, so neither string storage may change or go away
  // before the exec.
  std::vector<char*> args;
  std::string program = exe->string();
  args.push_back(program.data());
  for (auto& a : kept) args.push_back(a.data());
  // execv finds the end of the list by this null pointer.
  args.push_back(nullptr);
  // /proc/self/exe runs this very file, even when its path has been replaced meanwhile.
  ::execv("/proc/self/exe", args.data());
  // Reached only on failure, since a successful execv does not return.
  std::fprintf(stderr, "could not restart without the non-Unicode arguments: %s\n", std::strerror(errno));
}

config::Context build_context_on_config_thread() {
  ConfigJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigThreadStack);
  pthread_t thread;
  int err = pthread_create(&thread, &attr, config_thread_main, &job);
  pthread_attr_destroy(&attr);
  // pthread_create returns its error code instead of setting errno, hence strerror(err).
  if (err != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(err));
    std::exit(101);
  }
  // Has to come before the join, after which the thread handle is no longer valid.
  pthread_setname_np(thread, "ml-config");
  // `job` lives on this stack and is written by the other thread; the join keeps it alive long
  // enough and makes its fields safe to read.
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::fprintf(stderr, "the generated context panicked during creation: %s\n", job.failure.c_str());
    std::exit(101);
  }
  return std::move(*job.result);
}

const config::Context& context() { return *g_context; }

std::vector<std::string> utf8_args() {
  std::vector<std::string> out;
  // Filters again because the list can still hold invalid arguments when the restart could not
  // take place.
  for (const auto& a : g_launch_args)
    if (is_valid_utf8(a)) out.push_back(a);
  return out;
}

void run(int argc, char** argv, const fw::Plugin* test_plugin) {
  install_tls_provider();
  non_unicode_arg_restart(argc, argv);
  for (int i = 1; i < argc; ++i) g_launch_args.emplace_back(argv[i]);

  g_context = new config::Context(build_context_on_config_thread());
  const config::Context& ctx = *g_context;
  // The file scopes stand on the home folder; without one there is nothing safe to build.
  auto vars = fw::scope::linux_path_variables(ctx.config.identifier);
  if (!vars) {
    std::fprintf(stderr, "error while building Marrowleaf: %s\n", fw::scope::no_home_text().c_str());
    std::exit(101);
  }

  fw::Builder builder;
  builder.info(config::framework_info(ctx));

  // Without a private folder for the socket the launch runs without the service (said there).
  const auto socket = fw::single_instance::socket_path(ctx.config.identifier);
  // The guard is consulted only when there is a socket path, and the plugin is registered only if
  // it returns true.
  if (socket && single_instance_guard(*socket)) builder.plugin(fw::single_instance::plugin(*socket, on_second_instance));
  builder.plugin(fw::opener::plugin())
      .plugin(fw::deep_link::plugin())
      .plugin(fw::dialog::plugin())
      .plugin(fw::fs::plugin())
      .plugin(fw::notification::plugin(focus_main_window))
      .plugin(plugin_slot("updater"))
      .plugin(fw::process::plugin())
      .plugin(fw::window_state::plugin({".window-state.json", {"about"}}))
      .plugin(fw::resources::plugin());
  // The closing bar makes the match cover the whole plugin name: a plugin "drag" would not also
  // allow the commands of "dragcheck".
  const std::string test_prefix = test_plugin ? "plugin:" + test_plugin->name + "|" : "";
  if (test_plugin) builder.plugin(*test_plugin);

  builder
      .permission_check([&ctx, test_prefix](const fw::CommandCheck& c) {
        // The emptiness test matters: every key starts with an empty prefix, so without it a run
        // with no test plugin would allow every command and skip the permission tables.
        if (!test_prefix.empty() && c.key.rfind(test_prefix, 0) == 0) return fw::CheckResult::allow();
        return fw::acl::check(ctx.permissions, c);
      })
      .invoke_handler(app_invoke_handler)
      .page_handler(page_scheme_handler(ctx.assets, ctx.config.content_security_policy, ctx.config.sync_public_key))
      .uri_scheme("asset", asset_protocol_handler(fw::scope::PathScope(ctx.config.asset_protocol.allow,
                                                                       ctx.config.asset_protocol.deny, *vars,
                                                                       false)))
      .on_window_event(on_main_window_event)
      .on_page_load(on_page_load_reveal)
      // So that "marrowleaf.spellcheck" has an effect: the page's own spellcheck attribute decides.
      .spell_checking(spell_checking_languages(interface_locale(), kHunspellDir))
      .setup(setup_hook);

  // Declared outside the try block so that the built application survives it and can be handed to
  // the event loop.
  std::unique_ptr<fw::App> app;
  try {
    app = builder.build();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error while building Marrowleaf: %s\n", e.what());
    std::exit(101);
  }
  fw::run(std::move(app), on_run_event);
}

}  // namespace marrowleaf
