// A test probe's window: the application page from the embedded table in a real window
// of our framework, built exactly as the application builds it (its Context, page
// scheme, asset protocol and commands), plus one plugin `name` whose page script runs
// there and whose command `report` writes its JSON argument to `report_file` and exits.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

#include "config/context.hpp"
#include "fw/app.hpp"

namespace marrowleaf {

// Returns only on a build failure (status 1); a page that never reports ends the
// process with status 3 after 240 s. `policy` picks the page policy from the Context.
// `commands` answers the plugin's other commands ("plugin:<name>|<command>"); false: no
// such command.
using ProbeCommands = std::function<bool(fw::App&, fw::Invoke&)>;
int run_probe_window(const std::string& name, const std::string& page_script, const std::string& report_file,
                     const std::function<std::string(const config::Context&)>& policy,
                     const ProbeCommands& commands = {});

// A probe's "pointer" command: one xdotool run for the page's steps {steps: [...]}, each
// ["move", x, y] (relative to this process's window), ["down"], ["up"] (button 1),
// ["click", button], ["key", keysym], ["keydown", keysym], ["keyup", keysym], ["type", text]
// (last) or ["wait", ms]. The page gets its
// answer at once and the pointer moves while the main loop runs: a drag needs the loop to
// see the moves as they come. Runs follow each other in the order asked, never overlapping.
bool pointer_command(fw::Invoke& inv);

// A probe's context-menu commands: "menus" answers the menus WebKit was about to show since
// the last "menus" (the stock actions of their entries by nick, as the framework left them,
// and what the pointer was over), "shown" whether a popup menu of this process is on the
// screen. False: not one of them.
bool menu_command(fw::Invoke& inv);

// A hung page must not hang its test (whose own limit is 300 s), and a loaded machine may
// take its time: ends the process with status 3 after `seconds`.
void exit_without_report_after(const std::string& name, int seconds);

// A probe's "report" command: writes its JSON argument to `report_file` and ends the run;
// later reports of the same run change nothing.
bool report_command(fw::App& app, fw::Invoke& inv, const std::string& report_file);

// A page script made of the files `paths`, in order (the kits a probe's script uses first).
std::string read_page_script(std::initializer_list<const char*> paths);

}  // namespace marrowleaf
