#pragma once
// The application's own commands: every command name that is not "plugin:...".
// Application commands pass no permission check; any window may call any of them.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fw/app.hpp"
#include "fw/ipc.hpp"

namespace marrowleaf {

enum class CommandKind {
  Sync,   // answered inside the dispatcher, on the main thread
  Async,  // a task on the async runtime, answering from there
};

// The body of one command: reads its arguments (throwing fw::ArgError) and gives the
// answer. `app` is null only in tests of commands that never touch the application.
using CommandBody = fw::Answer (*)(fw::App* app, const fw::Invoke& inv);

struct AppCommand {
  std::string_view name;
  CommandKind kind;
  CommandBody body;  // null: the command's feature is not in this build yet
  // An async command that waits on a person (a fingerprint prompt, up to minutes): it runs on
  // the blocking pool, so prompts left open or waiting their turn hold no worker of the async
  // runtime, which has one per processor for every other command.
  bool waits_on_user = false;
};

// The 21 commands, in a fixed order.
std::span<const AppCommand> app_command_table();

// Exact, case-sensitive lookup; nothing for any other name.
const AppCommand* find_app_command(std::string_view name);

// The rejection of a command whose feature this build does not have yet.
std::string not_available_text(std::string_view name);

// Runs the command's body where the caller stands and gives its answer: argument
// failures and exceptions become rejections.
fw::Answer run_app_command(const AppCommand& command, fw::App* app, const fw::Invoke& inv);

// The framework's invoke handler: false for a name outside the table (the framework then
// answers "Command <name> not found"); otherwise answers, at once for a sync command or
// from a task on the async runtime for an async one.
bool app_invoke_handler(fw::App& app, fw::Invoke& inv);

// Runs `command` as a task on the async runtime (made on first use), or on the blocking pool
// when it waits on a person; the task answers through the resolver of its own copy of the
// invocation.
void spawn_command_future(const AppCommand& command, fw::App* app, fw::Invoke inv);

// The answer of a command whose work ends in nothing or an error text.
fw::Answer command_result_response(const std::optional<std::string>& error);

}  // namespace marrowleaf
