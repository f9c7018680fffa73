// The command handler installed at start-up: the program's own commands, looked up by
// name. It runs on the main thread for every call of the page.
#pragma once

#include <string_view>
#include <vector>

#include "invoke.hpp"

namespace mirelo::desktop {

// Takes the call when `call.command` is one of the program's commands (and replies
// through `call.reply`); answers false, without replying, for any other name.
bool invoke_handler(Invocation& call);

// The names of every command, in table order.
std::vector<std::string_view> command_names();

} // namespace mirelo::desktop
