/*
 * Routes a named invocation to a C++ function through a constant table. app_invoke_handler looks
 * the name up, then runs the body on the spot or hands a copy of the invocation to the runtime.
 * Both paths go through run_app_command, which turns a missing body or a std::exception into a
 * rejection, and its result goes to the invocation's resolver. The table has static storage, so
 * pointers and references into it stay valid while tasks are still running.
 */
#include "app_commands.hpp"

#include <algorithm>
#include <array>
#include <exception>

#include "fw/runtime.hpp"
#include "src/biometric/biometric.hpp"
#include "src/pending_opens.hpp"
#include "src/tray_mode.hpp"
#include "window_commands.hpp"

namespace marrowleaf {
namespace {

using enum CommandKind;

fw::Answer take_pending_opens_command(fw::App*, const fw::Invoke&) { return take_pending_opens(); }

fw::Answer set_tray_mode_command(fw::App* app, const fw::Invoke& inv) {
  const bool enabled = inv.arg<bool>("enabled");
  const auto open = inv.arg<std::string>("open");
  const auto settings = inv.arg<std::string>("settings");
  const auto quit = inv.arg<std::string>("quit");
  // Checked after the arguments are read, so a bad argument is reported even without an
  // application; the dereference below needs a non-null pointer.
  if (!app) return fw::Rejection{"set_tray_mode needs the application"};
  return command_result_response(set_tray_mode(*app, enabled, open, settings, quit));
}

// Commands whose feature has not landed yet have no body and reject with
// not_available_text: never a made-up success.
constexpr std::array<AppCommand, 21> kCommands{{
    {"print_html", Async, nullptr},
    {"clip_fetch", Async, nullptr},
    {"decode_avif", Async, nullptr},
    {"set_tray_mode", Sync, set_tray_mode_command},
    {"can_self_update", Sync, can_self_update},
    {"is_scoop_install", Sync, is_scoop_install},
    {"text_assoc_claim", Async, nullptr},
    {"text_assoc_status", Async, nullptr},
    {"set_capture_block", Sync, set_capture_block},
    {"biometric_key_open", Async, biometric::key_open_command, true},
    {"take_pending_opens", Sync, take_pending_opens_command},
    {"set_privacy_screen", Sync, set_privacy_screen},
    {"biometric_available", Async, biometric::available_command},
    {"pasteboard_pictures", Async, nullptr},
    {"biometric_key_create", Async, biometric::key_create_command, true},
    {"biometric_key_delete", Async, biometric::key_delete_command},
    {"markdown_assoc_claim", Async, nullptr},
    {"set_title_bar_colors", Sync, set_title_bar_colors},
    {"markdown_assoc_status", Async, nullptr},
    {"biometric_authenticate", Async, biometric::authenticate_command, true},
    {"markdown_assoc_open_os_settings", Async, nullptr},
}};

}  // namespace

std::span<const AppCommand> app_command_table() { return kCommands; }

const AppCommand* find_app_command(std::string_view name) {
  // Compares whole names, so "set_tray" does not find "set_tray_mode".
  const auto it = std::find_if(kCommands.begin(), kCommands.end(),
                               [&](const AppCommand& c) { return c.name == name; });
  return it == kCommands.end() ? nullptr : &*it;
}

std::string not_available_text(std::string_view name) {
  return "command " + std::string(name) + " is not available in this build";
}

fw::Answer run_app_command(const AppCommand& command, fw::App* app, const fw::Invoke& inv) {
  // Must precede the call, since calling a null function pointer is undefined; "print_html", for
  // one, ends here.
  if (!command.body) return fw::Rejection{not_available_text(command.name)};
  try {
    return command.body(app, inv);
  } catch (const std::exception& e) {
    // fw::ArgError carries the exact argument text; anything else is the command's failure.
    return fw::Rejection{e.what()};
  }
}

void spawn_command_future(const AppCommand& command, fw::App* app, fw::Invoke inv) {
  // The task owns its invocation but only refers to `command` and `app`, so both must outlive it;
  // entries of the static table do.
  auto task = [&command, app, inv = std::move(inv)] { inv.resolver.answer(run_app_command(command, app, inv)); };
  if (command.waits_on_user) fw::runtime::spawn_blocking_detached(std::move(task));
  else fw::runtime::spawn(std::move(task));
}

bool app_invoke_handler(fw::App& app, fw::Invoke& inv) {
  const AppCommand* command = find_app_command(inv.command);
  // The resolver is left untouched here, so the framework can still answer.
  if (!command) return false;
  if (command->kind == CommandKind::Sync) {
    inv.resolver.answer(run_app_command(*command, &app, inv));
  } else {
    // Passed by value: the task gets its own copy and does not depend on the caller's `inv` after
    // this returns.
    spawn_command_future(*command, &app, inv);
  }
  // True means the command was taken, even if it was rejected or its answer is still to come.
  return true;
}

fw::Answer command_result_response(const std::optional<std::string>& error) {
  // Tests presence, not text: an empty error string is still a rejection.
  if (error) return fw::Rejection{*error};
  return fw::Json(nullptr);
}

}  // namespace marrowleaf
