/*
 * Serves JSON-RPC requests, one per line, from one descriptor and writes replies and notifications
 * to another. serve_adapter reads on the calling thread and passes lines through handle_line to
 * Dispatcher; a started run gets a detached thread that reports through the same SharedStdout. The
 * run table links the two sides: the loop looks up runs there to feed or cancel them, and a run
 * thread removes its own entry when done. One mutex guards the output and another the table. When
 * the loop ends, registered runs are cancelled and the child processes are ended.
 */
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>
#include <unordered_map>

#include <fmt/format.h>

#include "mirelo/adapter.hpp"
#include "mirelo/platform/process.hpp"

namespace mirelo::adapter {

using nlohmann::json;

namespace {

// The run table: run id to the run registered under it, shared with every run thread.
struct RunTable {
    // Held while request_cancel and on_replaced are called on the runs, so nothing those calls
    // reach may lock the table again.
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<Run>> runs;
};

// Copied into each run thread. The shared pointers keep the output and the table alive for
// detached threads even after serve_adapter has returned.
struct LoopState {
    std::shared_ptr<SharedStdout> out;
    std::shared_ptr<RunTable> table;
};

// Null when params is not an object or lacks the name. The pointer refers into params, so it must
// not outlive that value.
const json* param(const json& params, std::string_view name) {
    if (!params.is_object()) {
        return nullptr;
    }
    auto it = params.find(name);
    return it == params.end() ? nullptr : &*it;
}

// A value of another type counts as missing: a numeric run_id gives nullopt, the same as no
// run_id.
std::optional<std::string> string_param(const json& params, std::string_view name) {
    const json* v = param(params, name);
    if (v == nullptr || !v->is_string()) {
        return std::nullopt;
    }
    return v->get<std::string>();
}

std::optional<std::string> non_empty(std::optional<std::string> s) {
    if (s && s->empty()) {
        return std::nullopt;
    }
    return s;
}

// Body of a run's thread. It announces the start, executes the job, ends leftover processes,
// leaves the table and reports the finish last, so that the finish notification follows what this
// thread sent for the run.
void run_thread_main(LoopState state, std::shared_ptr<Run> run, RunJob job) {
    const auto start = std::chrono::steady_clock::now();
    RunOutput output(state.out, job.run_id);
    state.out->send_notification("execution/started",
                                 json{{"run_id", job.run_id}, {"target", job.target}});
    RunOutcome outcome;
    // An exception that escaped here would end the whole process. A failure becomes text on the
    // run's error stream and exit code 1, and the cancelled flag is still reported as it stands.
    try {
        outcome = run->execute(job, output);
    } catch (const std::exception& e) {
        output.stderr_text(fmt::format("Adapter failure: {}\n", e.what()));
        outcome = RunOutcome{1, run->cancel_requested(), "adapter_error"};
    }
    // What the run left running (a background job, a daemon) ends with it.
    platform::end_session_processes(run->session_mark());
    {
        // Only this run's own entry: a later run registered under the same id keeps it.
        std::lock_guard lock(state.table->mutex);
        if (auto it = state.table->runs.find(job.run_id);
            it != state.table->runs.end() && it->second == run) {
            state.table->runs.erase(it);
        }
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    // The table entry is gone by now, so a client that reacts to this message can start a new run
    // under the same id without replacing this one.
    state.out->send_notification(
        "execution/finished",
        json{{"run_id", job.run_id},
             {"exit_code", outcome.exit_code},
             {"duration_ms", static_cast<std::uint64_t>(elapsed.count())},
             {"cancelled", outcome.cancelled},
             {"reason", outcome.reason ? json(*outcome.reason) : json(nullptr)}});
}

// Enters the run in the table before its thread starts, so that a cancel or stdin request read
// right after the start request already finds it.
void register_run(const LoopState& state, Runner& runner, RunJob job) {
    auto run = runner.create_run(job);
    {
        std::lock_guard lock(state.table->mutex);
        auto [it, inserted] = state.table->runs.try_emplace(job.run_id, run);
        // The id is still in use: the older run is told and loses its entry. Its thread holds its
        // own pointer and goes on, and the identity check at its end keeps it from erasing the
        // newer entry.
        if (!inserted) {
            it->second->on_replaced();
            it->second = run;
        }
    }
    try {
        std::thread(run_thread_main, state, std::move(run), std::move(job)).detach();
    } catch (const std::system_error& e) {
        // Without a thread the run can never report its end: give up the adapter.
        const auto text = fmt::format("cannot start a run thread: {}\n", e.what());
        [[maybe_unused]] auto n = ::write(2, text.data(), text.size());
        exit_adapter(70);
    }
}

class Dispatcher {
public:
    Dispatcher(const AdapterProfile& profile, Runner& runner, LoopState state)
        : profile_(profile), runner_(runner), state_(std::move(state)) {}

    // Answers one request; false once the loop must end.
    bool dispatch(const RpcRequest& req) {
        const json& id = req.id;
        const json& params = req.params;
        auto& out = *state_.out;
        const std::string& m = req.method;
        if (m == "initialize") {
            initialize(id, params);
        } else if (m == "capabilities") {
            out.send_response(id, json(adapter_capabilities()));
        } else if (m == "runFile" || m == "runProject") {
            start_run(id, params, m == "runProject");
        } else if (m == "stdin" || m == "run/stdin") {
            out.send_response(id, json{{"written", route_stdin(params)}});
        } else if (m == "cancel") {
            // A missing run_id becomes the empty string, which cancel treats as a request for all
            // runs.
            out.send_response(
                id, json{{"cancelled", cancel(string_param(params, "run_id").value_or(""))}});
        } else if (m == "shutdown") {
            // Runs are cancelled before the reply goes out. The false result then makes
            // serve_adapter call end_of_service, which cancels again, so request_cancel has to
            // tolerate repeated calls.
            cancel_all();
            out.send_response(id, json{{"ok", true}});
            return false;
        } else {
            out.send_error(
                id, RpcErrorObj{rpc_code::kMethodNotFound, fmt::format("Method not found: {}", m)});
        }
        return true;
    }

private:
    static Capabilities adapter_capabilities() {
        Capabilities caps;
        caps.run_file = true;
        caps.run_project = true;
        return caps;
    }

    void initialize(const json& id, const json& params) {
        auto protocol = string_param(params, "protocol");
        // A missing, non-string or empty protocol is accepted; a non-empty name that differs from
        // kProtocolId is refused.
        if (protocol && !protocol->empty() && *protocol != kProtocolId) {
            auto message = profile_.protocol_error_names_expected
                               ? fmt::format("Unsupported protocol '{}', expected '{}'", *protocol,
                                             kProtocolId)
                               : fmt::format("Unsupported protocol '{}'", *protocol);
            state_.out->send_error(id,
                                   RpcErrorObj{rpc_code::kUnsupportedProtocol, std::move(message)});
            return;
        }
        InitializeResult result{std::string(kProtocolId), profile_.adapter_name,
                                std::string(software_version()), profile_.runtime_version,
                                adapter_capabilities()};
        state_.out->send_response(id, initialize_result_object(result));
    }

    void start_run(const json& id, const json& params, bool project) {
        RunJob job;
        // Runs started without an id share the name "default", so a second one replaces the first
        // in the table while that one is still registered.
        job.run_id = string_param(params, "run_id").value_or("default");
        auto path = string_param(params, project ? "entry_file" : "file_path");
        if (!path) {
            state_.out->send_error(id, RpcErrorObj{rpc_code::kInvalidParams,
                                                   project ? "Missing required param 'entry_file'"
                                                           : "Missing required param 'file_path'"});
            return;
        }
        job.target = project ? "project" : "file";
        job.target_path = std::move(*path);
        auto working_dir = string_param(params, "working_dir");
        // project_root is the fallback for a working_dir that is missing or not a string. An empty
        // working_dir does not fall back: it is kept here and turned into no directory below.
        if (project && !working_dir) {
            working_dir = string_param(params, "project_root");
        }
        job.working_dir = non_empty(std::move(working_dir));
        if (const json* args = param(params, "args")) {
            job.args = params_string_list(*args);
        }
        if (const json* env = param(params, "env")) {
            job.env = params_env_map(*env);
        }
        // The id is copied because the job is moved away before the reply needs it. The run thread
        // is already going at that point, so execution/started may reach the client ahead of the
        // accepted reply.
        const std::string run_id = job.run_id;
        register_run(state_, runner_, std::move(job));
        state_.out->send_response(id, json{{"accepted", true}, {"run_id", run_id}});
    }

    bool route_stdin(const json& params) {
        const auto run_id = string_param(params, "run_id").value_or("");
        const auto data = string_param(params, "data").value_or("");
        const json* eof = param(params, "eof");
        const bool at_eof = eof != nullptr && eof->is_boolean() && eof->get<bool>();
        // The table is locked just for the lookup. The shared pointer keeps the run alive
        // afterwards, so a write that takes long does not hold up other users of the table.
        std::shared_ptr<Run> target;
        {
            std::lock_guard lock(state_.table->mutex);
            auto& runs = state_.table->runs;
            // Without an id the input goes to the first entry of an unordered map, which is a
            // definite choice only when a single run is registered.
            if (run_id.empty()) {
                if (!runs.empty()) {
                    target = runs.begin()->second;
                }
            } else if (auto it = runs.find(run_id); it != runs.end()) {
                target = it->second;
            }
        }
        if (!target) {
            return false;
        }
        if (at_eof) {
            target->close_input();
            return true;
        }
        return target->write_input(data);
    }

    bool cancel(const std::string& run_id) {
        std::lock_guard lock(state_.table->mutex);
        auto& runs = state_.table->runs;
        // A given id cancels that run or nothing: an unknown "x" returns false. An empty id
        // cancels all runs, unless the profile asks for an exact match first and a run is
        // registered under the empty id; then that one alone is cancelled.
        const bool look_up = !run_id.empty() || profile_.cancel_exact_empty_id;
        if (look_up) {
            if (auto it = runs.find(run_id); it != runs.end()) {
                it->second->request_cancel();
                return true;
            }
            if (!run_id.empty()) {
                return false;
            }
        }
        for (auto& [_, run] : runs) {
            run->request_cancel();
        }
        return !runs.empty();
    }

public:
    // Asks the registered runs to stop without waiting for them. The entries stay in the table
    // until the run threads remove them.
    void cancel_all() {
        std::lock_guard lock(state_.table->mutex);
        for (auto& [_, run] : state_.table->runs) {
            run->request_cancel();
        }
    }

private:
    const AdapterProfile& profile_;
    Runner& runner_;
    LoopState state_;
};

// Handles one line (line feed already removed); false once the loop must end.
bool handle_line(Dispatcher& dispatcher, SharedStdout& out, std::string_view line,
                 bool& read_error) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    // Bytes that are not UTF-8 end the service, whereas a line that is valid text but no request
    // is logged below and skipped.
    if (!is_valid_utf8(line)) {
        read_error = true;
        return false;
    }
    line = trim_unicode_space(line);
    if (line.empty()) {
        return true;
    }
    auto req = parse_rpc_request(line);
    if (!req) {
        // There is no parsed request whose id could be answered, so the complaint goes out as a
        // log notification.
        out.send_notification(
            kLogMethod,
            json{{"level", "warn"}, {"message", "Invalid JSON-RPC request: " + req.error()}});
        return true;
    }
    return dispatcher.dispatch(*req);
}

} // namespace

void SharedStdout::write_line(std::string_view line) {
    // The lock is held until the whole line is out. write may take just part of it, and without
    // the lock another thread's line could land in the gap.
    std::lock_guard lock(mutex_);
    while (!line.empty()) {
        const ssize_t n = ::write(fd_, line.data(), line.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return; // standard output is gone: the line is dropped
        }
        line.remove_prefix(static_cast<std::size_t>(n));
    }
}

void SharedStdout::send_response(const json& id, const json& result) {
    write_line(encode_result_response(id, result));
}

void SharedStdout::send_error(const json& id, const RpcErrorObj& error) {
    write_line(encode_error_response(id, error));
}

void SharedStdout::send_notification(std::string_view method, const json& params) {
    write_line(encode_notification(method, params));
}

void RunOutput::notify(std::string_view method, std::string_view text) const {
    out_->write_line(encode_output_notification(method, run_id_, text));
}

Run::Run() : session_mark_(platform::new_session_mark()) {}

void RunOutput::input_wait(bool waiting) const {
    json params = json::object();
    params["run_id"] = run_id_;
    params["waiting"] = waiting;
    out_->send_notification(kInputWaitMethod, params);
}

void Run::request_cancel() {
    // The flag is set before the input is closed and the run stopped, so that a run woken by
    // either can already see that it was cancelled. Ending the marked processes comes last and
    // catches what stop left running.
    cancel_requested_.store(true, std::memory_order_release);
    close_input();
    stop();
    platform::end_session_processes(session_mark_);
}

// Lenient reading: a value that is not an array gives an empty list, and other items are dropped,
// so ["a", 1, "b"] becomes a and b.
std::vector<std::string> params_string_list(const json& value) {
    std::vector<std::string> out;
    if (!value.is_array()) {
        return out;
    }
    for (const auto& item : value) {
        if (item.is_string()) {
            out.push_back(item.get<std::string>());
        }
    }
    return out;
}

std::map<std::string, std::string> params_env_map(const json& value) {
    std::map<std::string, std::string> out;
    if (!value.is_object()) {
        return out;
    }
    for (const auto& [name, v] : value.items()) {
        if (!v.is_string()) {
            continue;
        }
        // Names are trimmed, so different keys can meet. The JSON object yields its keys sorted,
        // and the later one wins: {" A": "1", "A": "2"} gives A the value 2.
        const auto trimmed = trim_unicode_space(name);
        if (trimmed.empty()) {
            continue;
        }
        out.insert_or_assign(std::string(trimmed), v.get<std::string>());
    }
    return out;
}

// Once the loop has ended, nothing a run started outlives the adapter: every run is
// cancelled and every process below the adapter (its inherited orphans included) ends.
int end_of_service(Dispatcher& dispatcher) {
    dispatcher.cancel_all();
    platform::end_all_child_processes();
    return 0;
}

int serve_adapter(const AdapterProfile& profile, Runner& runner, int in_fd, int out_fd) {
    // Must come before the first write: with the signal ignored, writing to a closed pipe fails
    // with an error, which write_line handles by dropping the line, instead of killing the
    // process.
    platform::ignore_sigpipe();
    // Whatever a run starts stays below the adapter, however it detaches itself.
    platform::become_child_subreaper();
    LoopState state{std::make_shared<SharedStdout>(out_fd), std::make_shared<RunTable>()};
    Dispatcher dispatcher(profile, runner, state);
    LineBuffer buffer;
    bool read_error = false;
    for (;;) {
        std::string_view line;
        while (buffer.next_line(line) == LineBuffer::Status::Line) {
            // next_line leaves the line feed on the view. The view points into the buffer, so the
            // line must be dealt with before prepare moves or reallocates the bytes.
            line.remove_suffix(1);
            if (!handle_line(dispatcher, *state.out, line, read_error)) {
                return end_of_service(dispatcher);
            }
        }
        auto space = buffer.prepare(64 * 1024);
        const ssize_t n = ::read(in_fd, space.data(), space.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // End of input and a failed read both leave the loop and end the service with status 0.
        if (n <= 0) {
            break;
        }
        buffer.commit(static_cast<std::size_t>(n));
    }
    // Input may end without a final line feed; the last request is then still carried out.
    if (auto rest = buffer.take_rest(); !rest.empty()) {
        handle_line(dispatcher, *state.out, rest, read_error);
    }
    return end_of_service(dispatcher);
}

// Skips static destructors and exit handlers, which would otherwise run while detached run threads
// may still be using that state.
void exit_adapter(int status) {
    std::_Exit(status);
}

} // namespace mirelo::adapter
