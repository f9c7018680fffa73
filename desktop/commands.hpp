// The command handler installed at start-up: the program's own commands, looked up by
// name. It runs on the main thread for every call of the page.
#pragma once

#include "invoke.hpp"

namespace mirelo::desktop {

// Takes the call when `call.command` is one of the program's commands (and replies
// through `call.reply`); answers false, without replying, for any other name.
bool invoke_handler(Invocation& call);

} // namespace mirelo::desktop
