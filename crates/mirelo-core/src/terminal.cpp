#include "mirelo/terminal.hpp"

#include <array>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include "mirelo/core.hpp"
#include "mirelo/files.hpp"
#include "mirelo/wire.hpp"

namespace mirelo {

namespace fs = std::filesystem;

namespace {

constexpr auto no_throw = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::size_t read_chunk_size = 4096;
constexpr std::chrono::milliseconds exit_poll_interval{120};

struct KindVisitor {
    nlohmann::ordered_json operator()(const TerminalStarted& e) const {
        return {{"kind", "started"}, {"pid", e.pid}, {"cwd", e.cwd}, {"shell", e.shell}};
    }
    nlohmann::ordered_json operator()(const TerminalOutput& e) const {
        return {{"kind", "output"}, {"stream", e.stream}, {"text", e.text}};
    }
    nlohmann::ordered_json operator()(const TerminalExited& e) const {
        return {{"kind", "exited"}, {"code", e.code}};
    }
};

// Events are fire-and-forget: a sink that fails changes nothing here.
void emit(EventSink& events, const TerminalEvent& event) noexcept {
    try {
        events.emit(terminal_event_name, serialize_terminal_event(event));
    } catch (...) {
    }
}

bool is_set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// The folder the shell starts in, as the page sees it.
fs::path choose_working_dir(const std::optional<std::string>& wanted) {
    std::error_code ec;
    if (wanted && !trim_unicode_space(*wanted).empty() && fs::is_directory(*wanted, ec)) {
        return *wanted;
    }
    fs::path current = fs::current_path(ec);
    return ec ? fs::path(".") : current;
}

platform::SpawnOptions shell_command(std::vector<std::string> shell, const fs::path& dir,
                                     const std::string& session_mark) {
    platform::SpawnOptions options;
    options.argv = std::move(shell);
    options.working_dir = dir;
    options.env = {{"PYTHONUNBUFFERED", "1"}, {"TERM", "dumb"}};
    if (!is_set("LC_ALL") && !is_set("LC_CTYPE") && !is_set("LANG")) {
        options.env.emplace_back("LANG", "C.UTF-8");
    }
    options.stdin_mode = platform::Stdio::Pipe;
    options.stdout_mode = platform::Stdio::Pipe;
    options.stderr_mode = platform::Stdio::Pipe;
    options.new_session = true;
    options.session_mark = session_mark;
    return options;
}

// Ends the shell of `session` (unless it has ended and been reaped already: then its pid
// may belong to someone else by now) and every process it started.
asio::awaitable<void> end_shell(const TerminalSession& session) {
    const std::shared_ptr<TerminalChild>& child = session.child;
    std::optional<platform::Process> process;
    {
        auto held = co_await child->lock();
        process = held.take();
    }
    if (process && process->valid() && !process->reaped()) {
        // Unreaped, the pid cannot have been reused.
        platform::kill_process_tree(process->pid());
        process->kill();
        (void)process->wait();
    }
    // A job that detached itself from the shell (a double fork, setsid) was re-parented
    // to this program, which reaps orphans; it carries the shell's mark and ends with it.
    // What earlier shells left running, and the runs' processes, carry other marks.
    platform::end_session_processes(session.session_mark);
}

asio::awaitable<void> terminal_stream_reader(std::shared_ptr<EventSink> events, std::string stream,
                                             asio::posix::stream_descriptor pipe) {
    std::array<char, read_chunk_size> buffer;
    for (;;) {
        auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buffer), no_throw);
        if (ec || n == 0) {
            co_return;
        }
        emit(*events, TerminalOutput{stream, to_text_lossy(std::string_view(buffer.data(), n))});
    }
}

asio::awaitable<void> terminal_exit_watcher(std::shared_ptr<EventSink> events, TerminalSlot slot,
                                            std::shared_ptr<TerminalChild> child) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        timer.expires_after(exit_poll_interval);
        co_await timer.async_wait(no_throw);
        std::int32_t code = -1;
        {
            auto held = co_await child->lock();
            if (!*held) {
                co_return; // stopped or replaced: it ends quietly
            }
            auto status = (*held)->try_wait();
            if (status && !*status) {
                continue; // still running
            }
            if (status) {
                code = static_cast<std::int32_t>(**status);
            }
            held->reset();
        }
        auto session = co_await slot->lock();
        // Only the shell the slot still holds is reported; one that was replaced has
        // been ended by its replacement.
        if (*session && (*session)->child == child) {
            session->reset();
            emit(*events, TerminalExited{code});
        }
        co_return;
    }
}

// Turns the page's CR LF line ends into the LF the shell expects.
std::string shell_line_ends(std::string data) {
    std::string out;
    out.reserve(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n') {
            continue;
        }
        out.push_back(data[i]);
    }
    return out;
}

} // namespace

nlohmann::ordered_json serialize_terminal_event(const TerminalEvent& event) {
    return std::visit(KindVisitor{}, event);
}

std::string terminal_shell_path() {
    return platform::interactive_shell_argv().front();
}

asio::awaitable<Result<std::string>>
start_terminal_session(MireloCore& core, asio::any_io_executor executor,
                       std::shared_ptr<EventSink> events, std::optional<std::string> working_dir) {
    co_await stop_terminal_session(core);
    // A shell that dies while input is being written must fail the write, not end us.
    platform::ignore_sigpipe();

    const fs::path dir = choose_working_dir(working_dir);
    std::string cwd = path_text(dir);
    auto shell_argv = platform::interactive_shell_argv();
    const std::string shell = shell_argv.front();

    std::string session_mark = platform::new_session_mark();
    auto spawned = platform::spawn_process(shell_command(std::move(shell_argv), dir, session_mark));
    if (!spawned) {
        co_return fail(CoreError::adapter(
            fmt::format("Failed to start shell '{}': {}", shell, spawned.error().message())));
    }
    platform::Process process = std::move(*spawned);
    const auto pid = process.pid() > 0 ? static_cast<std::uint32_t>(process.pid()) : 0u;
    if (!process.stdin_pipe()) {
        co_return fail(CoreError::adapter("Failed to capture terminal stdin"));
    }
    auto input = std::make_shared<TerminalInput>();
    input->try_lock()->replace(std::move(process.stdin_pipe()));

    emit(*events, TerminalStarted{pid, cwd, shell});

    const std::pair<const char*, platform::UniqueFd*> streams[] = {
        {"stdout", &process.stdout_pipe()}, {"stderr", &process.stderr_pipe()}};
    for (auto [name, fd] : streams) {
        if (*fd) {
            asio::posix::stream_descriptor pipe(executor, fd->release());
            asio::co_spawn(executor, terminal_stream_reader(events, name, std::move(pipe)),
                           asio::detached);
        }
    }

    auto child = std::make_shared<TerminalChild>();
    child->try_lock()->replace(std::move(process));

    std::optional<TerminalSession> replaced;
    {
        auto slot = co_await core.terminal->lock();
        replaced = slot.replace(TerminalSession{input, child, pid, std::move(session_mark)});
    }
    // Another start stored its shell meanwhile: that one is ended, not left running.
    if (replaced) {
        co_await end_shell(*replaced);
    }

    asio::co_spawn(executor, terminal_exit_watcher(events, core.terminal, child), asio::detached);
    co_return cwd;
}

asio::awaitable<Result<bool>> write_terminal(MireloCore& core, std::string data) {
    std::shared_ptr<TerminalInput> input;
    {
        auto slot = co_await core.terminal->lock();
        if (!*slot) {
            co_return false;
        }
        input = (*slot)->input;
    }
    const std::string bytes = shell_line_ends(std::move(data));
    auto held = co_await input->lock();
    if (!*held || !**held) {
        co_return fail(CoreError::from_errno(EPIPE));
    }
    // The stream closes the descriptor it is given: it gets a copy, and the session's
    // own stays open for the next write.
    const int fd = ::fcntl((*held)->get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        co_return fail(CoreError::from_errno(errno));
    }
    asio::posix::stream_descriptor pipe(co_await asio::this_coro::executor, fd);
    auto [ec, n] = co_await asio::async_write(pipe, asio::buffer(bytes), no_throw);
    if (ec) {
        co_return fail(CoreError::io(ec));
    }
    co_return true;
}

asio::awaitable<bool> stop_terminal_session(MireloCore& core) {
    std::optional<TerminalSession> session;
    {
        auto slot = co_await core.terminal->lock();
        session = slot.take();
    }
    if (!session) {
        co_return false;
    }
    co_await end_shell(*session);
    co_return true;
}

} // namespace mirelo
