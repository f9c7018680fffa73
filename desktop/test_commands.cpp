/*
 * Answers commands that exercise replies and events across threads, and one that starts a
 * long-lived child process. The handler picks a branch by the command's name; replies and events
 * that must come from another thread are posted to the runtime's executors with copies of the
 * arguments, so the handler can return first. Its result says only whether the name was known: bad
 * arguments reject the reply and still return true.
 */
#include "test_commands.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

// POSIX leaves this declaration to the program; it is passed on so that the child inherits the
// environment.
extern char** environ;

namespace mirelo::desktop {
namespace {

using nlohmann::ordered_json;

// A missing key gives a JSON null, which test_echo sends back and the type checks of the other
// commands turn down.
ordered_json member(const ordered_json& args, const char* key) {
    const auto it = args.find(key);
    return it == args.end() ? ordered_json() : *it;
}

void spawn_group(const Reply& reply) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child the leader of a new group whose id is its own pid, so the pid in the
    // reply also names the group.
    posix_spawnattr_setpgroup(&attr, 0);
    char arg0[] = "sleep";
    char arg1[] = "600";
    char* argv[] = {arg0, arg1, nullptr};
    pid_t pid = 0;
    // The error comes back as the return value, not through errno.
    const int err = posix_spawnp(&pid, "sleep", nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    if (err != 0) {
        reply.reject("cannot start sleep");
        return;
    }
    // Reap it whenever it ends, so it never lingers as a zombie.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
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
        if (!event.is_string() || !count.is_number_unsigned()) {
            call.reply.reject("test_emit needs `event` (text) and `count` (unsigned)");
            return true;
        }
        // The first half from an async worker, the rest from a blocking-pool thread.
        AppHandle& app = call.app;
        asio::post(app.runtime().io(), [reply = call.reply, &app, event = event.get<std::string>(),
                                        count = count.get<unsigned>()] {
            // Numbers stay in order because the second half is posted only after this loop ends: a
            // count of 5 emits 0 and 1 here, then 2, 3 and 4 there. A count of 1 emits only there.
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
    } else if (name == "test_spawn_group") {
        spawn_group(call.reply);
    } else {
        return false;
    }
    return true;
}

} // namespace mirelo::desktop
