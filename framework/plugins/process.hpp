// The process plugin "process": exit {code} and restart.
//
// restart ends the application the ordinary way (every plugin sees the exit,
// so the window state is written and the single-instance socket removed) and
// then replaces the process image with the same executable and arguments.
#pragma once

#include "fw/app.hpp"

namespace fw::process {

// Ends the application, then starts it again. Main thread or any thread.
void restart(App& app);

Plugin plugin();

}  // namespace fw::process
