// The command table: every command the page can invoke, where it runs and what it
// calls. Inline commands run on the main thread before invoke_handler returns; task
// commands run on the async runtime; blocking commands hand their body to the
// runtime's blocking pool. Arguments are read (and refused) before any body runs.
#include "commands.hpp"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <asio.hpp>
#include <fmt/format.h>

#include "command_args.hpp"
#include "command_bodies.hpp"
#include "mirelo/catalog.hpp"
#include "mirelo/core.hpp"
#include "mirelo/error.hpp"
#include "mirelo/files.hpp"
#include "mirelo/install.hpp"
#include "mirelo/metrics.hpp"
#include "mirelo/packages.hpp"
#include "mirelo/preview.hpp"
#include "mirelo/project.hpp"
#include "mirelo/runner.hpp"
#include "mirelo/storage.hpp"
#include "mirelo/terminal.hpp"
#include "mirelo/updates.hpp"

namespace mirelo::desktop {

namespace {

using Json = nlohmann::ordered_json;
using Job = std::function<CommandResult()>;
using TaskBody = std::function<asio::awaitable<CommandResult>()>;

// What one call has to hand: its arguments, the shared core and the application.
struct Call {
    // A Call lives on invoke_handler's stack and is gone before a blocking job or task finishes,
    // so bodies must capture what they need from it by value and never keep a reference to the
    // Call itself.
    ArgReader args;
    std::shared_ptr<MireloCore> core;
    // Bodies may capture this one by reference, because the application handle outlives the
    // runtime that executes them.
    AppHandle& app;
};

// ---- turning results into replies

template <class T> Json as_json(const T& value) {
    // Written with "=" on purpose: brace initialisation can make nlohmann wrap the value in a
    // one-element array.
    Json j = value;
    return j;
}

template <class T> CommandResult reply_of(Result<T> result) {
    if (!result) {
        return std::unexpected(core_error_to_text(std::move(result.error())));
    }
    // A Result<void> has no value to convert, so success is answered as null; the else branch
    // would not compile for it.
    if constexpr (std::is_void_v<T>) {
        return Json(nullptr);
    } else {
        return as_json(*result);
    }
}

CommandResult optional_text_reply(const std::optional<std::string>& value) {
    // An absent value is a successful answer of null, not a failure.
    return value ? Json(*value) : Json(nullptr);
}

// An installed runtime, as the install commands answer it.
CommandResult status_reply(Result<RuntimeStatus> status) {
    if (!status) {
        return std::unexpected(core_error_to_text(std::move(status.error())));
    }
    return runtime_status_to_json(*status);
}

// The root of a storage layout, as the page receives it.
CommandResult root_reply(Result<MireloData> layout) {
    if (!layout) {
        return std::unexpected(core_error_to_text(std::move(layout.error())));
    }
    return Json(path_text(layout->root));
}

// The events of sessions go to the page through the application's sink.
std::shared_ptr<EventSink> page_events(AppHandle& app) {
    return app.event_sink();
}

asio::any_io_executor tasks(AppHandle& app) {
    // Asking for the executor goes through io(), so the first use also starts the worker threads.
    return app.runtime().io().get_executor();
}

// Where a task hands work that blocks (a download).
asio::any_io_executor blocking_work(AppHandle& app) {
    return app.runtime().blocking().get_executor();
}

// ---- the table

enum class Runs { Inline, Task, Blocking };

// One table row. `runs` decides which of the two functions is filled, and invoke_handler calls
// that one without testing it; an empty std::function would throw bad_function_call. Both work in
// two stages: the outer function reads the arguments on the main thread, and what it returns does
// the work later, wherever `runs` says.
struct Command {
    std::string_view name;
    Runs runs;
    // Inline and blocking commands: read the arguments, answer the body to run.
    std::function<Job(Call&)> job;
    // Task commands: read the arguments, answer the task to run.
    std::function<TaskBody(Call&)> task;
};

// Builds the rows in the order command_names() reports them. Names are kept as string_views, so
// they have to be string literals or otherwise live as long as the table. The three helpers keep
// `runs` and the filled function in step; adding rows through them preserves that.
std::vector<Command> make_commands() {
    std::vector<Command> table;
    auto inline_command = [&](std::string_view name, std::function<Job(Call&)> job) {
        table.push_back({name, Runs::Inline, std::move(job), {}});
    };
    auto blocking_command = [&](std::string_view name, std::function<Job(Call&)> job) {
        table.push_back({name, Runs::Blocking, std::move(job), {}});
    };
    auto task_command = [&](std::string_view name, std::function<TaskBody(Call&)> task) {
        table.push_back({name, Runs::Task, {}, std::move(task)});
    };

    // ---- inline, on the main thread
    inline_command("reveal_in_os", [](Call& c) -> Job {
        // The argument is read in the capture initialiser, that is while the job is being built. A
        // missing or mistyped "path" therefore throws ArgError before there is a body to run. The
        // other commands rely on the same order.
        return [path = c.args.text("path")] { return reveal_in_os(path); };
    });
    inline_command("open_path_in_os", [](Call& c) -> Job {
        return [path = c.args.text("path")] { return open_path_in_os(path); };
    });
    inline_command("create_fs_entry", [](Call& c) -> Job {
        return [path = c.args.text("path"), is_dir = c.args.boolean("isDir")] {
            return reply_of(fs_create_entry(path, is_dir));
        };
    });
    inline_command("rename_fs_entry", [](Call& c) -> Job {
        return [from = c.args.text("from"), to = c.args.text("to")] {
            return reply_of(fs_rename_entry(from, to));
        };
    });
    inline_command("delete_fs_entry", [](Call& c) -> Job {
        return [path = c.args.text("path")] { return reply_of(fs_delete_entry(path)); };
    });
    inline_command("detect_language", [](Call& c) -> Job {
        // Capturing the shared_ptr, here and below, keeps the core alive until the body has
        // finished, even on another thread.
        return [core = c.core, extension = c.args.text("extension")] {
            return optional_text_reply(core_find_catalog_entry(*core, extension));
        };
    });
    inline_command("get_examples_dir", [](Call&) -> Job {
        return [] { return optional_text_reply(get_examples_dir()); };
    });
    inline_command("get_system_metrics", [](Call& c) -> Job {
        return [core = c.core] {
            // The sampler is handed core->cpu_sample, which is shared by all calls. Running inline
            // on the main thread keeps two samples from overlapping; on the pool they could.
            return CommandResult(as_json(sample_system_metrics(core->cpu_sample)));
        };
    });
    inline_command("read_project_config", [](Call& c) -> Job {
        return [root = c.args.text("projectRoot")]() -> CommandResult {
            auto config = load_project_config(root);
            if (!config) {
                return std::unexpected(core_error_to_text(std::move(config.error())));
            }
            // Two layers are unwrapped: the outer result has been checked for an error above, and
            // the inner optional is empty when there is no config to give, which the page sees as
            // null.
            return *config ? as_json(**config) : Json(nullptr);
        };
    });
    inline_command("write_project_config", [](Call& c) -> Job {
        auto root = c.args.text("projectRoot");
        // When the parser refuses the value, record() turns its text into an ArgError naming
        // "config", so nothing is saved.
        auto config =
            c.args.record("config", [](const Json& v) { return parse_project_config_arg(v); });
        return [root = std::move(root), config = std::move(config)]() -> CommandResult {
            auto written = save_project_config(root, config);
            if (!written) {
                return std::unexpected(core_error_to_text(std::move(written.error())));
            }
            // The page gets the path that save_project_config answers, not the config.
            return Json(path_text(*written));
        };
    });
    inline_command("set_default_runtime", [](Call& c) -> Job {
        return [core = c.core, id = c.args.text("languageId"), version = c.args.text("version")] {
            return reply_of(set_runtime_default(*core->runtimes, core_data(*core), id, version));
        };
    });
    inline_command("uninstall_language", [](Call& c) -> Job {
        return [core = c.core, id = c.args.text("languageId"), version = c.args.text("version")] {
            return reply_of(uninstall_package(*core->runtimes, core_data(*core), id, version));
        };
    });

    // ---- on the blocking pool
    blocking_command("read_file", [](Call& c) -> Job {
        return [path = c.args.text("path")] { return reply_of(read_text_file(path)); };
    });
    blocking_command("write_file", [](Call& c) -> Job {
        return [path = c.args.text("path"), content = c.args.text("content")] {
            return reply_of(write_text_file(path, content));
        };
    });
    blocking_command("read_project_tree", [](Call& c) -> Job {
        return [path = c.args.text("path")] { return reply_of(list_directory_tree(path)); };
    });
    blocking_command("read_file_preview", [](Call& c) -> Job {
        return [path = c.args.text("path")] { return reply_of(preview_file(path)); };
    });
    blocking_command("clear_cache", [](Call& c) -> Job {
        return [core = c.core] { return reply_of(clear_cache_dirs(core_data(*core))); };
    });
    blocking_command("set_storage_root", [](Call& c) -> Job {
        // Both arguments are required: a call without "migrate" is refused and not taken as false.
        return [core = c.core, path = c.args.text("newPath"), migrate = c.args.boolean("migrate")] {
            return root_reply(core_set_storage_root(*core, path, migrate));
        };
    });
    blocking_command("reset_storage_root", [](Call& c) -> Job {
        return [core = c.core] { return root_reply(core_reset_storage_root(*core)); };
    });
    blocking_command("list_languages", [](Call& c) -> Job {
        // The core call gives a plain value and not a Result, so there is no error branch here.
        // Should it throw, run_on_blocking_pool turns the exception into a rejection.
        return [core = c.core] { return CommandResult(as_json(core_catalog_with_status(*core))); };
    });
    blocking_command("runtime_summary", [](Call& c) -> Job {
        return [core = c.core] { return CommandResult(as_json(core_storage_info(*core))); };
    });
    blocking_command("check_runtime_updates", [](Call& c) -> Job {
        return
            [core = c.core] { return CommandResult(as_json(core_refresh_update_reasons(*core))); };
    });
    blocking_command("check_app_update", [](Call& c) -> Job {
        return [core = c.core] { return CommandResult(as_json(core_check_app_update(*core))); };
    });

    // ---- tasks of the async runtime
    task_command("start_run", [](Call& c) -> TaskBody {
        auto request = c.args.record("request", [](const Json& v) {
            // Arguments arrive as ordered_json while the request reader is given the plain
            // nlohmann::json, a different type; writing the value to text and parsing it again
            // converts between them.
            return run_request_from_json(nlohmann::json::parse(v.dump()));
        });
        return [core = c.core, &app = c.app,
                request = std::move(request)]() mutable -> asio::awaitable<CommandResult> {
            co_return reply_of(
                co_await start_run(core, tasks(app), page_events(app), std::move(request)));
        };
    });
    task_command("stop_run", [](Call& c) -> TaskBody {
        return [core = c.core, &app = c.app]() -> asio::awaitable<CommandResult> {
            // What stop_run answers goes to the page directly as JSON, with no error text to
            // translate.
            co_return Json(co_await stop_run(core, tasks(app)));
        };
    });
    task_command("send_run_stdin", [](Call& c) -> TaskBody {
        auto data = c.args.text("data");
        // Both an absent "eof" and an explicit null mean false; any other value that is not a
        // boolean is refused.
        bool eof = c.args.optional_boolean("eof").value_or(false);
        return [core = c.core, data = std::move(data), eof]() -> asio::awaitable<CommandResult> {
            co_return reply_of(co_await send_run_stdin(core, data, eof));
        };
    });
    task_command("start_terminal", [](Call& c) -> TaskBody {
        return [core = c.core, &app = c.app,
                dir = c.args.optional_text("workingDir")]() -> asio::awaitable<CommandResult> {
            co_return reply_of(
                co_await start_terminal_session(*core, tasks(app), page_events(app), dir));
        };
    });
    task_command("write_terminal", [](Call& c) -> TaskBody {
        return [core = c.core, data = c.args.text("data")]() -> asio::awaitable<CommandResult> {
            co_return reply_of(co_await write_terminal(*core, data));
        };
    });
    task_command("stop_terminal", [](Call& c) -> TaskBody {
        return [core = c.core]() -> asio::awaitable<CommandResult> {
            co_return Json(co_await stop_terminal_session(*core));
        };
    });
    task_command("start_web_preview", [](Call& c) -> TaskBody {
        auto root = c.args.text("rootDir");
        auto entry = c.args.optional_text("entryRel");
        // A port outside 0 to 65535 is refused here, before the server is started. An absent one
        // is passed on as an empty optional.
        auto port = c.args.optional_port("port");
        return [core = c.core, &app = c.app, root = std::move(root), entry = std::move(entry),
                port]() -> asio::awaitable<CommandResult> {
            co_return reply_of(co_await start_preview_server(*core, tasks(app), root, entry, port));
        };
    });
    task_command("stop_web_preview", [](Call& c) -> TaskBody {
        return [core = c.core]() -> asio::awaitable<CommandResult> {
            // Nothing is answered by the stop itself, so the reply is null.
            co_await stop_preview_server(*core);
            co_return Json(nullptr);
        };
    });
    task_command("install_language", [](Call& c) -> TaskBody {
        return [core = c.core, &app = c.app,
                id = c.args.text("languageId")]() -> asio::awaitable<CommandResult> {
            co_return status_reply(co_await install_language(core, page_events(app), id));
        };
    });
    task_command("install_language_version", [](Call& c) -> TaskBody {
        auto id = c.args.text("languageId");
        auto version = c.args.optional_text("version");
        auto custom = c.args.optional_text("customExecutable");
        return [core = c.core, &app = c.app, id = std::move(id), version = std::move(version),
                custom = std::move(custom)]() -> asio::awaitable<CommandResult> {
            // Unlike install_language, this call also receives an executor of the blocking pool,
            // so evaluating the arguments starts the pool if no earlier command did.
            co_return status_reply(co_await install_language_version(
                core, page_events(app), blocking_work(app), id, version, custom));
        };
    });
    task_command("update_language", [](Call& c) -> TaskBody {
        return [core = c.core, &app = c.app,
                id = c.args.text("languageId")]() -> asio::awaitable<CommandResult> {
            co_return status_reply(co_await update_language(core, page_events(app), id));
        };
    });
    return table;
}

class CommandTable {
public:
    // The map points at elements of commands_, so that vector must be complete before the loop and
    // must not change afterwards: growth would move the rows and leave the pointers dangling. For
    // the same reason the table is not to be copied. If two rows shared a name, emplace would keep
    // the first.
    CommandTable() : commands_(make_commands()) {
        for (const auto& command : commands_) {
            by_name_.emplace(command.name, &command);
        }
    }

    // Exact, case-sensitive match; nothing is allocated for the look-up.
    const Command* find(std::string_view name) const {
        // Lengths that no command has are turned away before the name is hashed.
        if (name.size() < kShortest || name.size() > kLongest) {
            return nullptr;
        }
        auto it = by_name_.find(name);
        return it == by_name_.end() ? nullptr : it->second;
    }

    std::vector<std::string_view> names() const {
        std::vector<std::string_view> out;
        for (const auto& command : commands_) {
            out.push_back(command.name);
        }
        return out;
    }

private:
    // These bounds must cover every name in the table: "stop_run" has 8 characters and
    // "install_language_version" has 24. A command with a shorter or longer name would be listed
    // by names() but never found, so widen them when adding one.
    static constexpr std::size_t kShortest = 8;
    static constexpr std::size_t kLongest = 24;
    std::vector<Command> commands_;
    std::unordered_map<std::string_view, const Command*> by_name_;
};

const CommandTable& command_table() {
    // Built on the first call; the language makes this initialisation happen once even with
    // several threads.
    static const CommandTable table;
    return table;
}

// Numbers the blocking jobs, for the text of one that fails.
std::atomic<std::uint64_t> next_job_id{1};

void run_on_blocking_pool(AppHandle& app, Job job, Reply reply) {
    // The number is taken on the calling thread for every blocking job, successful or not. If the
    // third one throws "disk", its text is: task 3 panicked with message "disk".
    const auto id = next_job_id.fetch_add(1);
    asio::post(app.runtime().blocking(), [id, job = std::move(job), reply = std::move(reply)] {
        // Exceptions have to stop here: one that escaped on a pool thread would end the process.
        // The catch around the switch in invoke_handler cannot help, since that function has
        // usually returned by now.
        try {
            reply.send(job());
        } catch (const std::exception& e) {
            reply.reject(join_error_to_text(id, e.what()));
        } catch (...) {
            reply.reject(join_error_to_text(id, std::nullopt));
        }
    });
}

void run_as_task(AppHandle& app, TaskBody body, Reply reply) {
    // co_spawn keeps the body object alive until the coroutine ends. This matters because a lambda
    // coroutine reads its captures from the lambda object, not from its own frame.
    asio::co_spawn(app.runtime().io(), std::move(body),
                   [reply = std::move(reply)](std::exception_ptr error, CommandResult result) {
                       // The error must be looked at first: when it is set, `result` is just a
                       // default value, which would reach the page as a successful null.
                       if (!error) {
                           reply.send(std::move(result));
                           return;
                       }
                       try {
                           // Rethrowing is the way to get at the message inside an exception_ptr.
                           // The text goes out bare, without the job number that blocking commands
                           // add.
                           std::rethrow_exception(error);
                       } catch (const std::exception& e) {
                           reply.reject(e.what());
                       } catch (...) {
                           reply.reject("command failed");
                       }
                   });
}

} // namespace

std::vector<std::string_view> command_names() {
    return command_table().names();
}

bool invoke_handler(Invocation& call) {
    // From here on the row's own name is used; it outlives the call, which the string_view kept by
    // ArgReader needs.
    const Command* command = command_table().find(call.command);
    if (command == nullptr) {
        return false;
    }
    // state() answers null when no core is managed, and the bodies dereference it unchecked, so
    // the core has to be managed before the page makes its first call.
    Call context{ArgReader(command->name, call.args), call.app.state<MireloCore>(), call.app};
    try {
        // Calling job or task reads the arguments, so for all three kinds a bad argument is caught
        // below, on the main thread.
        switch (command->runs) {
        case Runs::Inline: {
            auto job = command->job(context);
            // The body runs here and now, and the page's main loop waits for it.
            call.reply.send(job());
            break;
        }
        case Runs::Blocking:
            // The job is built before the function is entered, so a refused call neither takes a
            // number nor reaches the pool.
            run_on_blocking_pool(call.app, command->job(context), call.reply);
            break;
        case Runs::Task:
            run_as_task(call.app, command->task(context), call.reply);
            break;
        }
    } catch (const ArgError& e) {
        // ArgError does not derive from std::exception and needs this handler of its own.
        call.reply.reject(e.text);
    } catch (const std::exception& e) {
        // A body that broke on the main thread (it should not): the page gets its text.
        call.reply.reject(e.what());
    }
    // Also true after a rejection: the name was known and the call has been answered. False would
    // make the shell report the command as not found.
    return true;
}

} // namespace mirelo::desktop
