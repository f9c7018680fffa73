// The desktop program's start-up and window, as one call: `mirelo` is `run_program()`;
// the window tests' build adds its own commands after the program's.
#pragma once

#include "invoke.hpp"

namespace mirelo::desktop {

// Runs the program until its window closes; the process's exit status (0, or 101 when
// start-up failed). A command the program does not know goes to `extra_commands`.
int run_program(InvokeHandler extra_commands = {});

} // namespace mirelo::desktop
