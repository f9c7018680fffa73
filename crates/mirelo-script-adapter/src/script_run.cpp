#include "script_run.hpp"

#include "compiled_program.hpp"
#include "input_writer.hpp"
#include "mirelo/unicode.hpp"
#include "velo_fixture.hpp"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "mirelo/platform/child_output.hpp"
#include "mirelo/platform/input_wait.hpp"
#include "mirelo/platform/process.hpp"
#include "mirelo/platform/pseudo_terminal.hpp"
#include "mirelo/wire.hpp"

namespace mirelo::script {

namespace fs = std::filesystem;
using adapter::os_error_text;
using adapter::RunJob;
using adapter::RunOutcome;
using adapter::RunOutput;

namespace {

constexpr std::size_t kReadChunk = 4096;

std::string error_text(const std::error_code& ec) {
    return os_error_text(ec.value());
}

// How long a cancelled run's output may take to drain once its program has ended and
// its tree was killed: a holder of the pipes that escaped the kill cannot keep the run
// from finishing.
constexpr std::chrono::milliseconds kCancelledDrain{200};

// The output reader of one child: it ends at end of file of both pipes, or once `stop`
// is readable.
struct OutputReaders {
    platform::PipeEnds stop;
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;

    void finished() {
        std::lock_guard lock(mutex);
        --running;
        changed.notify_all();
    }
};

// The longest start of a character a read can end in (incomplete_utf8_tail).
constexpr std::size_t kLongestCutCharacter = 3;

// Forwards both output pipes of a child as notifications, one per read, until both end
// or `stop_fd` is readable. A character cut in two by a read is held back and sent whole
// with the next piece of its stream; a read takes at most kReadChunk bytes less such a
// held-back start, so that no piece is longer than kReadChunk.
void pump_child_output(platform::UniqueFd stdout_pipe, platform::UniqueFd stderr_pipe,
                       const RunOutput& out, int stop_fd) {
    const auto send = [&](int stream, std::string_view bytes) {
        const std::string text = utf8_lossy(bytes);
        stream == 1 ? out.stderr_text(text) : out.stdout_text(text);
    };
    std::string held[2]; // the cut character at the end of each stream's last piece
    platform::OutputReading how;
    how.read_size = kReadChunk - kLongestCutCharacter;
    how.stop_fd = stop_fd;
    (void)platform::read_child_output(
        stdout_pipe, stderr_pipe, how, [&](int stream, std::string_view bytes) {
            std::string joined;
            if (!held[stream].empty()) {
                joined = std::move(held[stream]);
                joined.append(bytes);
                bytes = joined;
            }
            const std::size_t tail = incomplete_utf8_tail(bytes);
            if (tail < bytes.size()) {
                send(stream, bytes.substr(0, bytes.size() - tail));
            }
            held[stream] = std::string(bytes.substr(bytes.size() - tail));
        });
    for (int stream = 0; stream < 2; ++stream) {
        if (!held[stream].empty()) {
            send(stream, held[stream]);
        }
    }
}

// How often a run's processes are looked at for a read of their typed input.
constexpr std::chrono::milliseconds kInputWaitLook{100};

// Tells the desktop program whether the run's program waits for typed input: blocked
// reading its standard input (in any of its processes) while nothing typed is on
// its way. Looks every kInputWaitLook until destroyed, on a thread of its own.
class InputWaitWatch {
public:
    InputWaitWatch(const RunOutput& out, std::shared_ptr<InputWriter> writer,
                   platform::FileId input)
        : out_(out), writer_(std::move(writer)), input_(input), thread_([this] { watch(); }) {}
    InputWaitWatch(const InputWaitWatch&) = delete;
    InputWaitWatch& operator=(const InputWaitWatch&) = delete;
    ~InputWaitWatch() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    void watch() {
        bool told = false;
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, kInputWaitLook, [this] { return done_; })) {
            lock.unlock();
            const bool waiting =
                !writer_->has_pending() && platform::descendant_reads_input(input_);
            if (waiting != told) {
                told = waiting;
                out_.input_wait(waiting);
            }
            lock.lock();
        }
        if (told) {
            out_.input_wait(false);
        }
    }

    const RunOutput& out_;
    std::shared_ptr<InputWriter> writer_;
    platform::FileId input_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_; // last: starts once the rest is in place
};

// Removes a build folder and everything in it when the scope ends, whatever happened;
// its lock goes with the guard.
class FolderGuard {
public:
    explicit FolderGuard(platform::BuildFolder folder) : folder_(std::move(folder)) {}
    FolderGuard(const FolderGuard&) = delete;
    FolderGuard& operator=(const FolderGuard&) = delete;
    ~FolderGuard() {
        std::error_code ec;
        fs::remove_all(folder_.path, ec);
    }

private:
    platform::BuildFolder folder_;
};

// The ends of a terminal for one child: the child's, and two of this process's (its
// output is read from one, its input typed into the other).
struct TerminalEnds {
    platform::UniqueFd slave;
    platform::UniqueFd output;
    platform::UniqueFd input;
};

std::optional<TerminalEnds> open_terminal() {
    auto pty = platform::open_pseudo_terminal();
    if (!pty) {
        return std::nullopt;
    }
    platform::UniqueFd input(::fcntl(pty->master.get(), F_DUPFD_CLOEXEC, 0));
    if (!input) {
        return std::nullopt;
    }
    return TerminalEnds{std::move(pty->slave), std::move(pty->master), std::move(input)};
}

} // namespace

ScriptRun::ScriptRun(AdapterMode mode) : mode_(std::move(mode)) {
    if (std::holds_alternative<CompileRunMode>(mode_)) {
        queued_input_ = std::make_shared<InputWriter>();
        child_stdin_ = queued_input_;
    }
}

ScriptRun::~ScriptRun() = default;

std::shared_ptr<adapter::Run> ScriptRunner::create_run(const RunJob&) {
    return std::make_shared<ScriptRun>(mode_);
}

RunOutcome ScriptRun::execute(const RunJob& job, const RunOutput& out) {
    if (const auto* r = std::get_if<RuntimeMode>(&mode_)) {
        return run_with_runtime(r->runtime, r->pre_args, job, out);
    }
    if (const auto* c = std::get_if<CompileRunMode>(&mode_)) {
        RunOutcome outcome = run_compile_then_exe(c->compiler, job, out);
        // Input that no program took (the build failed or was cancelled) is dropped.
        {
            std::lock_guard lock(stdin_mutex_);
            child_stdin_.reset();
        }
        queued_input_->stop();
        return outcome;
    }
    return run_fixture(job, out);
}

bool ScriptRun::write_input(std::string_view data) {
    std::lock_guard lock(stdin_mutex_);
    return child_stdin_ && child_stdin_->push(data);
}

void ScriptRun::close_input() {
    std::lock_guard lock(stdin_mutex_);
    if (child_stdin_) {
        child_stdin_->finish();
        child_stdin_.reset();
    }
}

void ScriptRun::stop() {
    // The child's tree; what the program left behind elsewhere (a double fork, a daemon)
    // carries the run's mark and ends with the run's session.
    std::lock_guard lock(pid_mutex_);
    if (child_pid_) {
        platform::kill_process_tree(*child_pid_);
    }
}

void ScriptRun::publish_pid(pid_t pid) {
    std::lock_guard lock(pid_mutex_);
    child_pid_ = pid;
}

void ScriptRun::clear_pid() {
    std::lock_guard lock(pid_mutex_);
    child_pid_.reset();
}

std::expected<ScriptRun::ChildEnd, std::string>
ScriptRun::run_child(const ChildSpec& spec, const RunJob& job, const RunOutput& out) {
    platform::SpawnOptions options;
    options.argv.reserve(spec.args.size() + 1);
    options.argv.push_back(spec.program);
    options.argv.insert(options.argv.end(), spec.args.begin(), spec.args.end());
    if (job.working_dir) {
        std::error_code ec;
        if (fs::is_directory(*job.working_dir, ec)) {
            options.working_dir = fs::path(*job.working_dir);
        }
    }
    if (spec.run_env) {
        options.env.emplace_back("PYTHONUNBUFFERED", "1");
    }
    options.env.insert(options.env.end(), spec.env.begin(), spec.env.end());
    if (spec.run_env) {
        options.env.insert(options.env.end(), job.env.begin(), job.env.end());
    }
    options.stdin_mode = spec.with_input ? platform::Stdio::Pipe : platform::Stdio::Null;
    options.stdout_mode = platform::Stdio::Pipe;
    options.stderr_mode = platform::Stdio::Pipe;
    options.new_process_group = true;
    options.session_mark = session_mark();
    // Standard error stays a pipe of its own, so that it reaches the run as error output.
    std::optional<TerminalEnds> terminal = spec.terminal ? open_terminal() : std::nullopt;
    if (terminal) {
        options.stdin_mode = options.stdout_mode = platform::Stdio::Descriptor;
        options.stdin_fd = options.stdout_fd = terminal->slave.get();
    }

    auto spawned = platform::spawn_process(options);
    if (!spawned) {
        return std::unexpected(error_text(spawned.error()));
    }
    platform::Process& child = *spawned;
    platform::UniqueFd output_fd = std::move(child.stdout_pipe());
    platform::UniqueFd input_fd = std::move(child.stdin_pipe());
    // What the child's standard input is, to see it wait there.
    std::optional<platform::FileId> input_id =
        input_fd ? platform::file_id(input_fd.get()) : std::nullopt;
    if (terminal) {
        input_id = platform::file_id(terminal->slave.get());
        // Only the child holds the terminal now: its output ends once it and whatever it
        // started have closed it.
        terminal->slave.reset();
        output_fd = std::move(terminal->output);
        input_fd = std::move(terminal->input);
    }

    // Publish the id first and the input next, then look at the flag: a cancel either
    // finds the id and ends the tree itself, or is seen here.
    publish_pid(child.pid());
    std::shared_ptr<InputWriter> writer;
    OutputReaders readers;
    if (auto stop = platform::make_pipe()) {
        readers.stop = std::move(*stop);
    }
    const auto start_reader = [&] {
        {
            std::lock_guard lock(readers.mutex);
            ++readers.running;
        }
        try {
            return std::thread([&readers, &out, stdout_pipe = std::move(output_fd),
                                stderr_pipe = std::move(child.stderr_pipe())]() mutable {
                pump_child_output(std::move(stdout_pipe), std::move(stderr_pipe), out,
                                  readers.stop.read.get());
                readers.finished();
            });
        } catch (...) {
            readers.finished();
            throw;
        }
    };
    const auto stop_readers = [&] {
        if (readers.stop.write) {
            (void)platform::write_all(readers.stop.write.get(), "x");
        }
    };
    std::thread output_reader;
    std::optional<InputWaitWatch> input_wait;
    try {
        if (spec.with_input && input_fd) {
            if (queued_input_) {
                // What was typed so far goes first; the slot holds it already unless the
                // input has ended.
                writer = queued_input_;
                writer->start(std::move(input_fd), terminal.has_value());
            } else {
                writer = std::make_shared<InputWriter>();
                writer->start(std::move(input_fd), terminal.has_value());
                std::lock_guard lock(stdin_mutex_);
                child_stdin_ = writer;
            }
            if (input_id) {
                input_wait.emplace(out, writer, *input_id);
            }
        }
        if (cancel_requested()) {
            platform::kill_process_tree(child.pid());
            child.kill();
        }
        output_reader = start_reader();
    } catch (const std::system_error& e) {
        // No thread for its input or output: the child cannot be served, end it.
        platform::kill_process_tree(child.pid());
        child.kill();
        close_input();
        if (writer) {
            writer->stop();
        }
        stop_readers();
        if (output_reader.joinable()) {
            output_reader.join();
        }
        input_wait.reset();
        clear_pid();
        (void)child.wait();
        return std::unexpected(fmt::format("cannot start a thread: {}", e.what()));
    }

    ChildEnd end;
    const std::error_code wait_error = platform::wait_for_exit_unreaped(child.pid());
    if (wait_error) {
        // Without a way to see the child end, end it so that its output closes.
        platform::kill_process_tree(child.pid());
        child.kill();
    }

    // The child has ended: its input goes, unread input is dropped.
    input_wait.reset();
    if (writer) {
        {
            std::lock_guard lock(stdin_mutex_);
            if (child_stdin_ == writer) {
                child_stdin_.reset();
            }
        }
        writer->stop();
    }
    // Its output ends when every process that shares the pipes has closed them; until
    // then the id stays published (the zombie keeps it taken), so a cancel still ends
    // a background process the child left behind. Once cancelled, the output has a short
    // while to drain, and the run ends then even if a holder of the pipes escaped.
    {
        std::unique_lock lock(readers.mutex);
        std::optional<std::chrono::steady_clock::time_point> drain_end;
        while (readers.running > 0) {
            if (cancel_requested()) {
                const auto now = std::chrono::steady_clock::now();
                if (!drain_end) {
                    drain_end = now + kCancelledDrain;
                } else if (now >= *drain_end) {
                    break;
                }
            }
            readers.changed.wait_for(lock, std::chrono::milliseconds(20));
        }
    }
    stop_readers();
    output_reader.join();
    clear_pid();

    const auto status = child.wait();
    if (wait_error) {
        end.wait_error = error_text(wait_error);
    } else if (!status) {
        end.wait_error = error_text(status.error());
    } else {
        end.exit_code = *status;
    }
    return end;
}

RunOutcome ScriptRun::run_with_runtime(const std::string& runtime,
                                       const std::vector<std::string>& pre_args, const RunJob& job,
                                       const RunOutput& out) {
    ChildSpec spec{.program = runtime, .args = pre_args, .with_input = true, .run_env = true};
    spec.args.push_back(job.target_path);
    spec.args.insert(spec.args.end(), job.args.begin(), job.args.end());
    return program_outcome(runtime, run_child(spec, job, out), out);
}

RunOutcome ScriptRun::run_built_program(const std::string& program, const RunJob& job,
                                        const RunOutput& out) {
    const ChildSpec spec{.program = program,
                         .args = job.args,
                         .with_input = true,
                         .run_env = true,
                         .terminal = true};
    return program_outcome(program, run_child(spec, job, out), out);
}

RunOutcome ScriptRun::program_outcome(const std::string& runtime,
                                      const std::expected<ChildEnd, std::string>& end,
                                      const RunOutput& out) {
    if (!end) {
        out.stderr_text(fmt::format("Failed to launch runtime '{}': {}\n", runtime, end.error()));
        return {1, false, "spawn_error"};
    }
    const bool cancelled = cancel_requested();
    if (!end->exit_code) {
        out.stderr_text(fmt::format("Wait failed: {}\n", end->wait_error));
        return {1, cancelled, "wait_error"};
    }
    return {*end->exit_code, cancelled,
            cancelled ? std::optional<std::string>("cancelled") : std::nullopt};
}

RunOutcome ScriptRun::run_compile_then_exe(const std::string& compiler, const RunJob& job,
                                           const RunOutput& out) {
    std::vector<std::string> command = compiler_for_source(compiler, job.target_path);
    out.stdout_text(fmt::format("[Compile] {}\n", command.front()));
    auto folder = platform::make_build_folder(build_folder_prefix(job.run_id));
    if (!folder) {
        out.stderr_text(fmt::format("Compiler launch failed: {}\n", folder.error()));
        return {1, false, "compile_spawn_error"};
    }
    // The folder, with the program in it, stays until the run ends: a program may look
    // at or start its own file.
    const fs::path program = folder->path / built_program_name(job.target_path, job.run_id);
    const std::string build_dir = folder->path.string();
    FolderGuard cleanup(std::move(*folder));

    add_build_arguments(command, job.target_path, program.string());
    // The compiler's temporary files go into the build folder, and with it, even when
    // a cancel kills the compiler.
    const ChildSpec spec{.program = command.front(),
                         .args = {command.begin() + 1, command.end()},
                         .env = {{"TMPDIR", build_dir}}};
    const auto compiled = run_child(spec, job, out);
    if (!compiled) {
        out.stderr_text(fmt::format("Compiler launch failed: {}\n", compiled.error()));
        return {1, false, "compile_spawn_error"};
    }
    if (cancel_requested()) {
        return {130, true, "cancelled"};
    }
    if (!compiled->exit_code) {
        out.stderr_text(fmt::format("Compile wait failed: {}\n", compiled->wait_error));
        return {1, false, "compile_error"};
    }
    if (*compiled->exit_code != 0) {
        return {*compiled->exit_code, false, "compile_error"};
    }
    return run_built_program(program.string(), job, out);
}

RunOutcome ScriptRun::run_fixture(const RunJob& job, const RunOutput& out) {
    out.stdout_text(
        "[Velo Fixture \xE2\x80\x94 MLP protocol simulation, not a real Velo compiler]\n");
    std::vector<fs::path> visited_files;
    VeloVariables variables;
    VeloFunctions functions;
    const auto done = run_velo_fixture(
        job.target_path, [&](std::string_view text) { out.stdout_text(text); }, visited_files,
        variables, functions);
    if (!done) {
        out.stderr_text(done.error() + "\n");
        return {1, false, "fixture_error"};
    }
    return {0, false, std::nullopt};
}

} // namespace mirelo::script
