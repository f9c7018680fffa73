/*
 * Adds test-only commands to the page call interface. The handler compares the command name and
 * either replies itself, hands a copy of the reply to the async workers or the blocking pool, or
 * returns false for a name it does not know. Queued work copies the values it needs because it can
 * run after the handler has returned.
 */
#include "test_commands.hpp"

#include <mutex>
#include <vector>

#include "mirelo/platform/process.hpp"

namespace mirelo::desktop {
namespace {

using nlohmann::ordered_json;

// A missing key reads as json null, so `test_echo` without `value` resolves with null.
ordered_json member(const ordered_json& args, const char* key) {
    const auto it = args.find(key);
    return it == args.end() ? ordered_json() : *it;
}

// The started children stay here until the program ends (a dropped Process kills it).
std::mutex children_mutex;
std::vector<platform::Process> children;

void spawn_group(const Reply& reply) {
    platform::SpawnOptions options;
    options.argv = {"sleep", "600"};
    options.stdin_mode = options.stdout_mode = options.stderr_mode = platform::Stdio::Null;
    options.new_process_group = true;
    auto child = platform::spawn_process(options);
    if (!child) {
        reply.reject("cannot start sleep: " + child.error().message());
        return;
    }
    // The pid is read first because the next step moves the child into the shared list.
    const pid_t pid = child->pid();
    std::lock_guard lock(children_mutex);
    children.push_back(std::move(*child));
    reply.resolve(pid);
}

} // namespace

bool test_invoke_handler(Invocation& call) {
    const std::string& name = call.command;
    if (name == "test_echo") {
        asio::post(
            call.app.runtime().io(),
            [reply = call.reply, value = member(call.args, "value")] { reply.resolve(value); });
    } else if (name == "test_fail") {
        const ordered_json text = member(call.args, "text");
        asio::post(call.app.runtime().blocking(), [reply = call.reply, text] {
            reply.reject(text.is_string() ? text.get<std::string>() : "test failure");
        });
    } else if (name == "test_emit") {
        const ordered_json event = member(call.args, "event");
        const ordered_json count = member(call.args, "count");
        // A negative or fractional count is refused here, so the conversion to unsigned below is
        // exact.
        if (!event.is_string() || !count.is_number_unsigned()) {
            call.reply.reject("test_emit needs `event` (text) and `count` (unsigned)");
            return true;
        }
        // The first half from an async worker, the rest from a blocking-pool thread.
        AppHandle& app = call.app;
        asio::post(app.runtime().io(), [reply = call.reply, &app, event = event.get<std::string>(),
                                        count = count.get<unsigned>()] {
            // With count 5 this loop emits 0 and 1, and the pool job emits 2, 3 and 4. Posting
            // that job after the loop keeps the numbers in order across the two threads.
            for (unsigned n = 0; n < count / 2; ++n) {
                app.events().emit(event, ordered_json{{"n", n}});
            }
            asio::post(app.runtime().blocking(), [reply, &app, event, count] {
                for (unsigned n = count / 2; n < count; ++n) {
                    app.events().emit(event, ordered_json{{"n", n}});
                }
                reply.resolve(count);
            });
        });
    } else if (name == "test_throw") {
        // As a command body that lets a library exception escape.
        (void)call.args.at("no such key");
    } else if (name == "test_spawn_group") {
        spawn_group(call.reply);
    } else {
        // The reply stays unsent here, so the caller can still pass the call on.
        return false;
    }
    return true;
}

} // namespace mirelo::desktop
