// How the page's command calls reach the command handler, and how replies go back.
//
// The shell turns each `invoke(name, args)` of the page into one `Invocation` and hands
// it to the installed `InvokeHandler` on the main thread (the GTK main loop). The
// handler answers whether the name is one of its commands; when it is, the handler owns
// the call and sends the reply — at once, or later from any thread. When it is not, the
// shell rejects the call with "Command {name} not found".
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "async_runtime.hpp"
#include "mirelo/events.hpp"

namespace mirelo::desktop {

// A command's outcome: its value (written as compact JSON), or its failure text.
using CommandResult = std::expected<nlohmann::ordered_json, std::string>;

// The reply channel of one pending call. Copies share the channel: the first send wins
// and later ones are ignored. Safe to use from any thread. If every copy is dropped
// without a send, the call is rejected so the page's promise never hangs.
class Reply {
public:
    using Sender = std::function<void(CommandResult)>;

    Reply(std::string command, Sender sender);

    void send(CommandResult result) const;
    void resolve(nlohmann::ordered_json value) const { send(std::move(value)); }
    void reject(std::string text) const { send(std::unexpected(std::move(text))); }

    // Whether a reply has been sent through any copy.
    bool sent() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Values the shell keeps for the commands, one per type (the shared `MireloCore`).
class ManagedState {
public:
    // False, and nothing changes, when a value of the type is managed already.
    template <class T> bool manage(std::shared_ptr<T> value) {
        return values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
    }
    // The managed value of the type, or null when none is managed.
    template <class T> std::shared_ptr<T> get() const {
        const auto it = values_.find(std::type_index(typeid(T)));
        return it == values_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

private:
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

// The running application as commands see it (the `app` parameter): the event sink
// that reaches the page, the async runtime and the managed state. Lives until the
// process ends, after the runtime has stopped.
class AppHandle {
public:
    AppHandle(std::shared_ptr<EventSink> events, AsyncRuntime& runtime, const ManagedState& state)
        : events_(std::move(events)), runtime_(runtime), state_(state) {}

    EventSink& events() const { return *events_; }
    // The same sink, for tasks that keep it for as long as they run.
    const std::shared_ptr<EventSink>& event_sink() const { return events_; }
    AsyncRuntime& runtime() const { return runtime_; }
    template <class T> std::shared_ptr<T> state() const { return state_.get<T>(); }

private:
    std::shared_ptr<EventSink> events_;
    AsyncRuntime& runtime_;
    const ManagedState& state_;
};

struct Invocation {
    std::string command;         // the name exactly as the page sent it
    nlohmann::ordered_json args; // the named arguments: always a JSON object
    Reply reply;
    AppHandle& app;
};

// Answers whether it knows `call.command`; if it does, it has taken the call and
// replies through `call.reply` (possibly later, from any thread).
using InvokeHandler = std::function<bool(Invocation& call)>;

// The shell's default handler: knows no commands.
bool no_commands(Invocation& call);

// "Command {name} not found".
std::string command_not_found_text(std::string_view name);

} // namespace mirelo::desktop
