/*
 * Backs every Reply copy with one shared State, whose atomic flag decides which send reaches the
 * page.
 */
#include "invoke.hpp"

#include <atomic>

#include <fmt/format.h>

namespace mirelo::desktop {

struct Reply::State {
    std::string command;
    Sender sender;
    std::atomic<bool> sent{false};

    ~State() {
        // Setting the flag here too means a call already answered gets no second reply.
        if (!sent.exchange(true) && sender) {
            sender(std::unexpected(fmt::format("Command {} ended without a reply", command)));
        }
    }
};

Reply::Reply(std::string command, Sender sender)
    : state_(std::make_shared<State>(std::move(command), std::move(sender))) {}

void Reply::send(CommandResult result) const {
    // exchange() tests and sets in one step, so of two racing threads only one calls the sender.
    if (!state_->sent.exchange(true)) {
        state_->sender(std::move(result));
    }
}

bool Reply::sent() const {
    return state_->sent.load();
}

bool no_commands(Invocation&) {
    return false;
}

std::string command_not_found_text(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

} // namespace mirelo::desktop
