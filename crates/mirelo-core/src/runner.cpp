#include "mirelo/runner.hpp"

#include <atomic>
#include <exception>
#include <limits>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "mirelo/build_folder_names.hpp"
#include "mirelo/core.hpp"
#include "mirelo/files.hpp"
#include "mirelo/json_fields.hpp"
#include "mirelo/json_strict.hpp"
#include "mirelo/packages.hpp"
#include "mirelo/platform/build_folders.hpp"
#include "mirelo/project.hpp"
#include "mirelo/protocol.hpp"

namespace mirelo {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// ---- reading the request ----------------------------------------------------------------

// How a run request names a value of the wrong kind.
std::string request_value_name(const json& v) {
    return v.is_number_float()     ? "floating point number"
           : v.is_number_integer() ? "integer"
                                   : v.type_name();
}

// A null member counts as absent, in required fields too.
const json_fields::Wording<json> kRequestWording{
    .missing = "missing field `{key}`",
    .wrong_type = "invalid type: {found} for `{key}`, expected {expected}",
    .name = request_value_name,
    .wrong_part = "invalid type: {part} {found} in `{key}`, expected {expected}",
    .required_null = json_fields::RequiredNull::missing,
};

// Reads the fields of a request object one by one; the first problem wins, with a
// message naming the key.
class RequestReader {
public:
    explicit RequestReader(const json& object) : fields_(object, kRequestWording) {}

    const std::optional<std::string>& error() const noexcept { return error_; }

    void required_text(std::string_view key, std::string& out) { take(fields_.text(key), out); }

    void optional_text(std::string_view key, std::optional<std::string>& out) {
        take(fields_.optional_text(key), out);
    }

    void text_list(std::string_view key, std::vector<std::string>& out) {
        const json* v = fields_.find_value(key);
        if (error_ || v == nullptr) {
            return;
        }
        if (!v->is_array()) {
            error_ = fields_.wrong_type(key, *v, "a list of strings");
            return;
        }
        for (const auto& item : *v) {
            if (!item.is_string()) {
                error_ = fields_.wrong_type(key, item, "a list of strings", "an element");
                return;
            }
            out.push_back(item.get<std::string>());
        }
    }

    void text_map(std::string_view key, std::map<std::string, std::string>& out) {
        const json* v = fields_.find_value(key);
        if (error_ || v == nullptr) {
            return;
        }
        if (!v->is_object()) {
            error_ = fields_.wrong_type(key, *v, "an object of strings");
            return;
        }
        for (const auto& [name, value] : v->items()) {
            if (!value.is_string()) {
                error_ = fields_.wrong_type(key, value, "an object of strings", "a value");
                return;
            }
            out.emplace(name, value.get<std::string>());
        }
    }

    void optional_u64(std::string_view key, std::optional<std::uint64_t>& out) {
        const json* v = fields_.find_value(key);
        if (error_ || v == nullptr) {
            return;
        }
        if (!v->is_number_unsigned()) {
            error_ = fields_.wrong_type(key, *v, "an unsigned 64-bit integer");
        } else {
            out = v->get<std::uint64_t>();
        }
    }

private:
    template <class T> void take(std::expected<T, std::string> read, T& out) {
        if (error_) {
            return;
        }
        if (!read) {
            error_ = std::move(read.error());
        } else {
            out = std::move(*read);
        }
    }

    json_fields::FieldReader<json> fields_;
    std::optional<std::string> error_;
};

// ---- reading a finished notification ----------------------------------------------------

std::int32_t finished_exit_code(const json& params) {
    std::int64_t code = 1;
    if (auto it = params.find("exit_code"); it != params.end()) {
        if (it->is_number_unsigned()) {
            const auto u = it->get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                code = static_cast<std::int64_t>(u);
            }
        } else if (it->is_number_integer()) {
            code = it->get<std::int64_t>();
        }
    }
    // The low 32 bits, as the page's signed 32-bit exit code.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(code)));
}

std::uint64_t finished_duration_ms(const json& params) {
    if (auto it = params.find("duration_ms"); it != params.end()) {
        if (it->is_number_unsigned()) {
            return it->get<std::uint64_t>();
        }
        if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
            return static_cast<std::uint64_t>(it->get<std::int64_t>());
        }
    }
    return 0;
}

bool finished_cancelled(const json& params) {
    auto it = params.find("cancelled");
    return it != params.end() && it->is_boolean() && it->get<bool>();
}

std::optional<std::string> finished_reason(const json& params) {
    if (auto it = params.find("reason"); it != params.end() && it->is_string()) {
        return it->get<std::string>();
    }
    return std::nullopt;
}

// The `text` of an output notification, when it is a string.
const std::string* output_text(const json& params) {
    if (!params.is_object()) {
        return nullptr;
    }
    auto it = params.find("text");
    if (it == params.end() || !it->is_string()) {
        return nullptr;
    }
    return it->get_ptr<const std::string*>();
}

void put_optional(ordered_json& j, const char* key, const std::optional<std::string>& value) {
    if (value) {
        j[key] = *value;
    } else {
        j[key] = nullptr;
    }
}

} // namespace

// ---- RunRequest ---------------------------------------------------------------------------

void to_json(ordered_json& j, const RunRequest& r) {
    j = ordered_json::object();
    j["language_id"] = r.language_id;
    j["target"] = r.target;
    put_optional(j, "file_path", r.file_path);
    put_optional(j, "project_root", r.project_root);
    put_optional(j, "working_dir", r.working_dir);
    j["args"] = r.args;
    j["env"] = ordered_json::object();
    for (const auto& [name, value] : r.env) {
        j["env"][name] = value;
    }
    if (r.timeout_secs) {
        j["timeout_secs"] = *r.timeout_secs;
    } else {
        j["timeout_secs"] = nullptr;
    }
}

std::expected<RunRequest, std::string> run_request_from_json(const json& value) {
    if (!value.is_object()) {
        return std::unexpected(
            fmt::format("invalid type: {}, expected a run request object", value.type_name()));
    }
    RunRequest r;
    RequestReader reader(value);
    reader.required_text("language_id", r.language_id);
    reader.required_text("target", r.target);
    reader.optional_text("file_path", r.file_path);
    reader.optional_text("project_root", r.project_root);
    reader.optional_text("working_dir", r.working_dir);
    reader.text_list("args", r.args);
    reader.text_map("env", r.env);
    reader.optional_u64("timeout_secs", r.timeout_secs);
    if (reader.error()) {
        return std::unexpected(*reader.error());
    }
    return r;
}

void from_json(const json& j, RunRequest& r) {
    auto read = run_request_from_json(j);
    if (!read) {
        throw json::type_error::create(302, read.error(), &j);
    }
    r = std::move(*read);
}

std::expected<RunRequest, std::string> parse_run_request(std::string_view text) {
    auto value = parse_json_strict(text);
    if (!value) {
        return std::unexpected(std::move(value.error()));
    }
    return run_request_from_json(*value);
}

// ---- RunEvent -----------------------------------------------------------------------------

std::string_view run_state_name(RunState state) noexcept {
    switch (state) {
    case RunState::idle:
        return "idle";
    case RunState::preparing:
        return "preparing";
    case RunState::running:
        return "running";
    case RunState::cancelling:
        return "cancelling";
    case RunState::completed:
        return "completed";
    case RunState::failed:
        return "failed";
    }
    return "idle";
}

namespace run_event {

void to_json(ordered_json& j, const RunEvent& event) {
    j = ordered_json::object();
    std::visit(
        [&j](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, State>) {
                j["kind"] = "state";
                j["run_id"] = e.run_id;
                j["state"] = run_state_name(e.state);
                put_optional(j, "message", e.message);
            } else if constexpr (std::is_same_v<E, Stdout>) {
                j["kind"] = "stdout";
                j["run_id"] = e.run_id;
                j["text"] = e.text;
            } else if constexpr (std::is_same_v<E, Stderr>) {
                j["kind"] = "stderr";
                j["run_id"] = e.run_id;
                j["text"] = e.text;
            } else if constexpr (std::is_same_v<E, Finished>) {
                j["kind"] = "finished";
                j["run_id"] = e.run_id;
                j["exit_code"] = e.exit_code;
                j["duration_ms"] = e.duration_ms;
                j["cancelled"] = e.cancelled;
                put_optional(j, "reason", e.reason);
            } else {
                j["kind"] = "error";
                j["run_id"] = e.run_id;
                j["message"] = e.message;
            }
        },
        event);
}

} // namespace run_event

std::string serialize_run_event(const RunEvent& event) {
    ordered_json j;
    run_event::to_json(j, event);
    return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

void emit_run_event(EventSink& sink, const RunEvent& event) noexcept {
    try {
        ordered_json j;
        run_event::to_json(j, event);
        sink.emit(kRunnerEvent, j);
    } catch (...) {
        // Events are fire-and-forget: a sink that fails changes nothing about the run.
    }
}

// ---- the event loop -----------------------------------------------------------------------

void flush_run_output(RunPump& pump, EventSink& sink) {
    if (pump.pending.empty()) {
        return;
    }
    if (pump.pending_stream == OutputStream::Stdout) {
        emit_run_event(sink, run_event::Stdout{pump.run_id, std::move(pump.pending)});
    } else {
        emit_run_event(sink, run_event::Stderr{pump.run_id, std::move(pump.pending)});
    }
    pump.pending.clear();
}

namespace {

void queue_output(RunPump& pump, OutputStream stream, std::string_view text, EventSink& sink) {
    if (pump.pending_stream != stream) {
        flush_run_output(pump, sink);
        pump.pending_stream = stream;
    }
    if (pump.pending.empty()) {
        pump.pending_since = std::chrono::steady_clock::now();
    }
    pump.pending.append(text);
    if (pump.pending.size() >= kOutputPieceBytes) {
        flush_run_output(pump, sink);
    }
}

} // namespace

void take_run_output(RunPump& pump, OutputStream stream, std::string_view text, EventSink& sink) {
    if (pump.output_bytes < kRunOutputCap) {
        pump.output_bytes += text.size();
        queue_output(pump, stream, text, sink);
    } else if (stream == OutputStream::Stdout && !pump.notice_sent) {
        pump.notice_sent = true;
        flush_run_output(pump, sink);
        emit_run_event(sink, run_event::Stderr{pump.run_id, std::string(kTruncationNotice)});
    }
}

std::optional<Result<void>> handle_run_message(RunPump& pump, const RpcMessage& message,
                                               EventSink& sink) {
    if (response_id_matches(message.id, pump.request_id)) {
        if (message.error) {
            flush_run_output(pump, sink);
            return fail(CoreError::adapter(
                fmt::format("Run rejected ({}): {}", message.error->code, message.error->message)));
        }
        return std::nullopt; // the run was accepted; nothing to do
    }
    if (!message.method) {
        return std::nullopt;
    }
    const std::string& method = *message.method;
    if (method == "execution/stdout" || method == "execution/stderr") {
        if (const std::string* text = output_text(message.params)) {
            take_run_output(
                pump, method == "execution/stdout" ? OutputStream::Stdout : OutputStream::Stderr,
                *text, sink);
        }
        return std::nullopt;
    }
    if (method == kInputWaitMethod) {
        if (message.params.is_object() && pump.on_input_wait) {
            auto it = message.params.find("waiting");
            if (it != message.params.end() && it->is_boolean()) {
                pump.on_input_wait(it->get<bool>());
            }
        }
        return std::nullopt;
    }
    if (method == "execution/finished") {
        flush_run_output(pump, sink);
        static const json kNoParams = json::object();
        const json& params = message.params.is_object() ? message.params : kNoParams;
        run_event::Finished finished{pump.run_id, finished_exit_code(params),
                                     finished_duration_ms(params), finished_cancelled(params),
                                     finished_reason(params)};
        const bool ok = finished.exit_code == 0;
        emit_run_event(sink, finished);
        emit_run_event(sink,
                       run_event::State{pump.run_id, ok ? RunState::completed : RunState::failed,
                                        std::nullopt});
        return Result<void>{};
    }
    return std::nullopt; // execution/started, adapter/log, adapter/noop, anything else
}

namespace {

// Reads of what an ended adapter left behind, at most (8 KiB each).
constexpr int kStopDrainReads = 512;

// Feeds the lines of each read to the pump until one ends the run.
class PumpVisitor final : public AdapterLineVisitor {
public:
    PumpVisitor(RunPump& pump, EventSink& sink) : pump_(pump), sink_(sink) {}

    bool output(OutputStream stream, std::string_view text) override {
        take_run_output(pump_, stream, text, sink_);
        return true;
    }
    bool message(RpcMessage&& message) override {
        end = handle_run_message(pump_, message, sink_);
        return !end;
    }

    std::optional<Result<void>> end;

private:
    RunPump& pump_;
    EventSink& sink_;
};

// Single messages as reads of one line each.
class MessageSource final : public RunOutputSource {
public:
    explicit MessageSource(RunMessageSource next) : next_(std::move(next)) {}

    asio::awaitable<Result<AdapterLines>> read(AdapterLineVisitor& visitor, bool) override {
        auto message = co_await next_();
        if (!message) {
            co_return fail(std::move(message.error()));
        }
        if (!*message) {
            co_return AdapterLines::Ended;
        }
        co_return visitor.message(std::move(**message)) ? AdapterLines::Read
                                                        : AdapterLines::Stopped;
    }

private:
    RunMessageSource next_;
};

} // namespace

asio::awaitable<Result<void>> pump_execution_events(RunPump& pump, RunOutputSource& source,
                                                    EventSink& sink) {
    PumpVisitor visitor(pump, sink);
    for (;;) {
        // With output waiting to go out, a read that finds nothing new sends it first.
        auto lines = co_await source.read(visitor, pump.pending.empty());
        if (visitor.end) {
            co_return std::move(*visitor.end);
        }
        if (pump.stop != nullptr && pump.stop->load()) {
            // The adapter has been ended: what it wrote before is still read out, without
            // waiting for more, and may even hold the run's own end.
            for (int i = 0; i < kStopDrainReads && lines && *lines == AdapterLines::Read; ++i) {
                lines = co_await source.read(visitor, false);
            }
            flush_run_output(pump, sink);
            if (visitor.end) {
                co_return std::move(*visitor.end);
            }
            co_return fail(CoreError::adapter("Run stopped"));
        }
        if (!lines) {
            flush_run_output(pump, sink);
            co_return fail(std::move(lines.error()));
        }
        if (*lines == AdapterLines::Ended) {
            flush_run_output(pump, sink);
            co_return fail(
                CoreError::adapter("Adapter exited unexpectedly before finishing execution"));
        }
        if (*lines == AdapterLines::NoneYet ||
            std::chrono::steady_clock::now() - pump.pending_since >= kOutputPieceAge) {
            flush_run_output(pump, sink);
        }
    }
}

asio::awaitable<Result<void>> pump_execution_events(RunPump& pump, RunMessageSource next,
                                                    EventSink& sink) {
    MessageSource source(std::move(next));
    co_return co_await pump_execution_events(pump, source, sink);
}

// ---- the session --------------------------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

// Numbers the runs of this process: 1 for the first start that gets past the slot.
std::atomic<std::uint64_t> run_counter{0};

// Everything one run's task owns.
struct RunTask {
    std::string run_id;
    RunRequest request;
    RunTarget target;
    std::optional<std::chrono::seconds> limit; // none: too large to apply
    std::uint64_t limit_secs = 0;              // as the time-out text names it
    AdapterClientPtr client;
    std::shared_ptr<EventSink> events;
    std::shared_ptr<RunSlot> slot;
};

// The limit of `timeout_secs` seconds (30 when absent), or none when it is too large to be
// added to the current instant.
std::optional<std::chrono::seconds> run_time_limit(std::uint64_t secs) {
    const auto headroom =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - Clock::now());
    if (secs >= static_cast<std::uint64_t>(headroom.count())) {
        return std::nullopt;
    }
    return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(secs));
}

// The parameters of runFile / runProject.
nlohmann::json run_params(const RunTask& t) {
    const std::string working_dir = t.target.working_dir ? path_text(*t.target.working_dir) : "";
    json params = json::object();
    params["run_id"] = t.run_id;
    if (t.request.is_project()) {
        params["project_root"] = t.request.project_root.value_or(working_dir);
        params["entry_file"] = path_text(t.target.path);
    } else {
        params["file_path"] = path_text(t.target.path);
    }
    params["working_dir"] = working_dir;
    params["args"] = t.target.args;
    params["env"] = t.request.env;
    return params;
}

// The name a run's `running` state shows: the file's last component, else the whole path.
std::string shown_file_name(const std::filesystem::path& path) {
    auto name = path.filename();
    return name.empty() ? path_text(path) : path_text(name);
}

// The time limit of one run. It counts only the time the run's program is not waiting
// for typed input: while the adapter says it waits, the clock stands still. The timer
// and the clock live on a strand of their own; `done` tells the run task that the
// watchdog has finished (the tree killed, or the run over).
struct RunWatch {
    RunWatch(const asio::any_io_executor& ex, std::chrono::seconds limit)
        : strand(asio::make_strand(ex)), timer(strand), done(ex, 1), left(limit),
          counting_since(Clock::now()) {}
    asio::strand<asio::any_io_executor> strand;
    asio::steady_timer timer;
    std::atomic<bool> expired{false};
    asio::experimental::concurrent_channel<void(asio::error_code, bool)> done;
    // On the strand only: the time the program may still run, from `counting_since`
    // on while it does not wait for input.
    Clock::duration left;
    Clock::time_point counting_since;
    bool waiting = false;
    bool over = false;

    // The time left as of `now`.
    Clock::duration left_at(Clock::time_point now) const {
        return waiting ? left : left - (now - counting_since);
    }
    // On the strand: the program starts or stops waiting.
    void set_waiting(bool now_waiting) {
        if (now_waiting == waiting) {
            return;
        }
        const auto now = Clock::now();
        left = left_at(now);
        counting_since = now;
        waiting = now_waiting;
        timer.cancel();
    }
};

// When the limit expires first: kills the adapter's tree, then marks the run as timed
// out, so that the loop finds only what was written before the kill left to read.
asio::awaitable<void> run_watchdog(std::shared_ptr<RunWatch> watch, AdapterClientPtr client) {
    for (;;) {
        if (watch->over) {
            break;
        }
        const auto left = watch->left_at(Clock::now());
        if (!watch->waiting && left <= Clock::duration::zero()) {
            co_await kill_adapter_tree(*client);
            watch->expired.store(true);
            break;
        }
        // Waiting for input: the timer only waits to be cancelled by the next change.
        if (watch->waiting) {
            watch->timer.expires_after(std::chrono::hours(24));
        } else {
            watch->timer.expires_after(left);
        }
        (void)co_await watch->timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    }
    watch->done.try_send(asio::error_code{}, true);
}

// The run's adapter as the loop reads it.
class ClientSource final : public RunOutputSource {
public:
    explicit ClientSource(AdapterClient& client) : client_(client) {}
    asio::awaitable<Result<AdapterLines>> read(AdapterLineVisitor& visitor, bool wait) override {
        return read_adapter_lines(client_, visitor, wait);
    }

private:
    AdapterClient& client_;
};

// Initialize, check, send the run request and pump its events under the time limit.
asio::awaitable<Result<void>> drive_run(RunTask& t) {
    auto init = co_await initialize_adapter(*t.client, kInitializeTimeLimit);
    if (!init) {
        co_return fail(std::move(init.error()));
    }
    if (t.request.is_project() && !init->capabilities.run_project) {
        co_return fail(CoreError::adapter("Adapter does not support runProject"));
    }
    if (!t.request.is_project() && !init->capabilities.run_file) {
        co_return fail(CoreError::adapter("Adapter does not support runFile"));
    }
    const auto params = run_params(t);
    emit_run_event(
        *t.events,
        run_event::State{t.run_id, RunState::running,
                         fmt::format("Running {} via {} ({})", shown_file_name(t.target.path),
                                     init->adapter_name, init->runtime_version)});
    auto request_id = co_await send_adapter_request(
        *t.client, t.request.is_project() ? "runProject" : "runFile", params);
    if (!request_id) {
        co_return fail(std::move(request_id.error()));
    }

    RunPump pump{t.run_id, *request_id};
    ClientSource source(*t.client);
    if (!t.limit) {
        co_return co_await pump_execution_events(pump, source, *t.events);
    }
    // The time limit is a watchdog beside the loop rather than a cancellation of its
    // reads: the loop stays on the plain executor (no strand hop per message), and the
    // watchdog's kill ends the adapter's output, which wakes the loop.
    auto watch = std::make_shared<RunWatch>(co_await asio::this_coro::executor, *t.limit);
    pump.stop = &watch->expired;
    pump.on_input_wait = [watch](bool waiting) {
        asio::post(watch->strand, [watch, waiting] { watch->set_waiting(waiting); });
    };
    asio::co_spawn(watch->strand, run_watchdog(watch, t.client), asio::detached);
    auto result = co_await pump_execution_events(pump, source, *t.events);
    // The run goes on to its end only once the watchdog is done: an expired limit has
    // then killed the tree before the adapter is shut down.
    asio::post(watch->strand, [watch] {
        watch->over = true;
        watch->timer.cancel();
    });
    co_await watch->done.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    if (result || !watch->expired.load()) {
        co_return result;
    }
    co_return fail(CoreError::adapter(
        fmt::format("Execution timed out after {}s and was terminated", t.limit_secs)));
}

// Whole milliseconds since `start`.
std::uint64_t elapsed_ms(Clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

asio::awaitable<void> run_session_task(RunTask t) {
    const auto started = Clock::now();
    Result<void> outcome;
    try {
        outcome = co_await drive_run(t);
    } catch (const std::exception& e) {
        outcome = fail(CoreError::adapter(e.what()));
    }
    // Every path ends here: the adapter is shut down and the slot freed before an error
    // is reported.
    try {
        co_await shutdown_adapter_process(*t.client);
    } catch (...) {
    }
    // The adapter has gone, however it ended: a build folder it left is nobody's now.
    platform::remove_abandoned_build_folders(build_folder_prefix(t.run_id));
    {
        auto slot = co_await t.slot->lock();
        if (*slot && (*slot)->run_id == t.run_id) {
            slot->reset();
        }
    }
    // Whatever of the run still runs (below this program once a killed adapter left it)
    // ends before the run reports its end; the next run need not wait for it, since it
    // carries a mark of its own.
    platform::end_session_processes(t.client->session_mark());
    if (!outcome) {
        const std::string text = core_error_to_text(std::move(outcome.error()));
        emit_run_event(*t.events, run_event::Error{t.run_id, text});
        emit_run_event(*t.events,
                       run_event::Finished{t.run_id, -1, elapsed_ms(started), false, "error"});
        emit_run_event(*t.events, run_event::State{t.run_id, RunState::failed, text});
    }
}

// Empties the slot if it still holds the run reserved as `run_id`.
asio::awaitable<void> release_reservation(RunSlot& slot, const std::string& run_id) {
    auto guard = co_await slot.lock();
    if (*guard && (*guard)->run_id == run_id) {
        guard->reset();
    }
}

struct PreparedRun {
    RunTarget target;
    AdapterClientPtr client;
};

// Finds the adapter, resolves the target and starts the adapter.
Result<PreparedRun> prepare_run(const RuntimeShared& runtimes, const MireloData& layout,
                                const RunRequest& request, const asio::any_io_executor& ex) {
    auto runtime = adapter_for_language(runtimes, layout, request.language_id);
    if (!runtime) {
        return fail(std::move(runtime.error()));
    }
    auto target = resolve_run_target(request);
    if (!target) {
        return fail(std::move(target.error()));
    }
    auto client = spawn_adapter_process(ex, runtime->adapter_path, runtime->adapter_args,
                                        target->working_dir);
    if (!client) {
        return fail(std::move(client.error()));
    }
    return PreparedRun{std::move(*target), std::move(*client)};
}

asio::awaitable<void> stop_escalation_task(std::string run_id, std::shared_ptr<RunSlot> slot,
                                           AdapterClientPtr client) {
    asio::steady_timer timer(co_await asio::this_coro::executor, kStopEscalationDelay);
    co_await timer.async_wait(asio::use_awaitable);
    bool current = false;
    {
        auto guard = co_await slot->lock();
        current = *guard && (*guard)->run_id == run_id;
    }
    if (current) {
        co_await kill_adapter_tree(*client);
    }
}

// The current run's id and client, when a run has started.
asio::awaitable<std::optional<ActiveRun>> current_run(RunSlot& slot) {
    auto guard = co_await slot.lock();
    if (!*guard || !(*guard)->client) {
        co_return std::nullopt;
    }
    co_return **guard;
}

} // namespace

std::shared_ptr<RunSlot> new_run_slot() {
    return std::make_shared<RunSlot>();
}

asio::awaitable<Result<std::string>> start_run(std::shared_ptr<MireloCore> core,
                                               asio::any_io_executor ex,
                                               std::shared_ptr<EventSink> events,
                                               RunRequest request) {
    const MireloData layout = core_data(*core);
    std::shared_ptr<RunSlot> slot = core->run;

    // The slot is checked and reserved under one hold of its lock, so two starts can
    // never both get past this point.
    std::string run_id;
    {
        auto guard = co_await slot->lock();
        if (*guard) {
            co_return fail(CoreError::already_running());
        }
        run_id = fmt::format("run-{}", run_counter.fetch_add(1) + 1);
        guard->emplace(ActiveRun{run_id, nullptr});
    }

    emit_run_event(*events,
                   run_event::State{run_id, RunState::preparing,
                                    fmt::format("Resolving '{}' adapter...", request.language_id)});

    Result<PreparedRun> prepared = fail(CoreError::adapter("Run could not be prepared"));
    std::exception_ptr thrown;
    try {
        prepared = prepare_run(*core->runtimes, layout, request, ex);
    } catch (...) {
        thrown = std::current_exception();
    }
    if (thrown || !prepared) {
        co_await release_reservation(*slot, run_id);
        if (thrown) {
            std::rethrow_exception(thrown);
        }
        co_return fail(std::move(prepared.error()));
    }

    {
        auto guard = co_await slot->lock();
        guard->emplace(ActiveRun{run_id, prepared->client});
    }

    const std::uint64_t limit_secs =
        request.timeout_secs.value_or(static_cast<std::uint64_t>(kDefaultRunTimeLimit.count()));
    RunTask task{
        run_id,     std::move(request), std::move(prepared->target), run_time_limit(limit_secs),
        limit_secs, prepared->client,   std::move(events),           slot};
    asio::co_spawn(ex, run_session_task(std::move(task)), asio::detached);
    co_return run_id;
}

asio::awaitable<bool> stop_run(std::shared_ptr<MireloCore> core, asio::any_io_executor ex) {
    std::shared_ptr<RunSlot> slot = core->run;
    auto run = co_await current_run(*slot);
    if (!run) {
        co_return false;
    }
    // (Parameters are built before the co_await: GCC 12 fails on a braced JSON list
    // holding string literals inside a co_await expression.)
    json params = json::object();
    params["run_id"] = run->run_id;
    (void)co_await send_adapter_request(*run->client, "cancel", std::move(params));
    asio::co_spawn(ex, stop_escalation_task(run->run_id, slot, run->client), asio::detached);
    co_return true;
}

asio::awaitable<Result<bool>> send_run_stdin(std::shared_ptr<MireloCore> core, std::string data,
                                             bool eof) {
    auto run = co_await current_run(*core->run);
    if (!run) {
        co_return false;
    }
    json params = json::object();
    params["run_id"] = run->run_id;
    params["data"] = std::move(data);
    params["eof"] = eof;
    auto sent = co_await send_adapter_request(*run->client, "stdin", std::move(params));
    if (!sent) {
        co_return fail(std::move(sent.error()));
    }
    co_return true;
}

} // namespace mirelo
