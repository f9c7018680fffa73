// The desktop program's start-up, shared by `mirelo` and the window tests' build of it:
// creates the core, configures the shell (dialogs, the core as managed state, the
// command handler), builds the application context on a thread with an 8 MiB stack, and
// runs the window's event loop on the calling thread until the window closes.
//
// Exit codes: 0 when the window was closed; 101 when start-up failed (the core, the
// context thread, the context, or the shell, a missing display included).
#include "program.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "app_context.hpp"
#include "async_runtime.hpp"
#include "commands.hpp"
#include "mirelo/core.hpp"
#include "mirelo/platform/folders.hpp"
#include "mirelo/platform/process.hpp"
#include "mirelo/platform/process_groups.hpp"
#include "mirelo/storage.hpp"
#include "shell.hpp"

namespace mirelo::desktop {
namespace {

constexpr int kStartupFailed = 101;
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// Set only by the window tests: lets WebDriver drive the window.
bool test_automation() {
    const char* value = std::getenv("MIRELO_TEST_AUTOMATION");
    return value != nullptr && std::string_view(value) == "1";
}

bool env_flag(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

struct ContextJob {
    std::optional<std::expected<AppContext, std::string>> result;
};

// Builds the context on a thread of its own with an 8 MiB stack and waits for it.
// Fails with the thread's own error when the thread cannot be created.
std::expected<std::expected<AppContext, std::string>, std::string> build_context_on_thread() {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        return std::unexpected("unable to create thread with 8MiB stack");
    }
    ContextJob job;
    pthread_t thread;
    const bool started = pthread_attr_setstacksize(&attr, kContextStack) == 0 &&
                         pthread_create(
                             &thread, &attr,
                             [](void* data) -> void* {
                                 static_cast<ContextJob*>(data)->result = build_app_context();
                                 return nullptr;
                             },
                             &job) == 0;
    pthread_attr_destroy(&attr);
    if (!started) {
        return std::unexpected("unable to create thread with 8MiB stack");
    }
    pthread_join(thread, nullptr);
    return std::move(*job.result);
}

} // namespace

int run_program(InvokeHandler extra_commands) {
    // A write to an adapter or shell that has gone must be an error value, not the end
    // of the program.
    platform::ignore_sigpipe();
    // The preview server takes a descriptor per connection; its children start with the
    // limit this program was given.
    platform::raise_descriptor_limit();
    // Whatever a session starts stays below this program, however it detaches itself,
    // so that it ends with the session (and with the window) all the same.
    platform::become_child_subreaper();

    // 1-2. The core, shared by reference counting from here on.
    auto created = core_new();
    if (!created) {
        std::fprintf(stderr, "Failed to initialize Quenlow core: %s\n",
                     created.error().display().c_str());
        return kStartupFailed;
    }
    std::shared_ptr<MireloCore> core = std::move(*created);
    const bool automation = test_automation();

    // 3. The shell builder, with its defaults.
    ShellBuilder builder;
    // The page's own data, which stays where it is when the storage root moves. Without
    // per-user folders (a stored root, no HOME), under the root.
    const MireloData data = core_data(*core);
    builder.web_data_dir =
        prepare_web_data_folder(data, platform::executable_dir()).value_or(data.root / "webview");
    builder.automation = automation;
    builder.report_page_loaded = env_flag("MIRELO_REPORT_PAGE_LOADED");
    // 4. The native folder and file dialogs.
    builder.dialogs = true;
    // 5. The core as managed state (the only value managed, so it cannot be refused).
    builder.state.manage(core);
    // 6. The command handler, in place of the default that knows no commands.
    if (extra_commands) {
        builder.invoke = [extra = std::move(extra_commands)](Invocation& call) {
            return invoke_handler(call) || extra(call);
        };
    } else {
        builder.invoke = invoke_handler;
    }

    // 7. The application context, built on its own thread.
    auto built = build_context_on_thread();
    if (!built) {
        std::fprintf(stderr, "%s\n", built.error().c_str());
        return kStartupFailed;
    }
    if (!*built) {
        std::fprintf(stderr,
                     "error: the generated application context failed during creation: %s\n",
                     built->error().c_str());
        return kStartupFailed;
    }
    const AppContext context = std::move(**built);

    // 8. The window and its event loop, on this thread, until the window closes.
    auto events = std::make_shared<PageEventSink>();
    AsyncRuntime runtime;
    AppHandle app(events, runtime, builder.state);
    auto ran = run_shell(builder, context, app, *events);

    // Whatever the sessions started ends with the window.
    platform::end_descendant_process_groups();
    runtime.stop();
    if (!ran) {
        std::fprintf(stderr, "Error while running Quenlow desktop application: %s\n",
                     ran.error().c_str());
        return kStartupFailed;
    }
    return 0;
}

} // namespace mirelo::desktop
