// The run session: runs the user's current file or project through its language's
// adapter and streams what happens to the page as "runner:event" events.
//
// One run at a time. start_run takes the core's run slot, names the run ("run-N"),
// finds the adapter, resolves the file to run, starts the adapter and hands the rest to
// a background task: initialize, runFile/runProject, the event loop under the time limit
// and the 2 MiB output cap, shutdown, and freeing the slot. stop_run asks the adapter to
// cancel and kills its process tree 350 ms later if the run is still current;
// send_run_stdin passes typed input on.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "mirelo/async_slot.hpp"
#include "mirelo/error.hpp"
#include "mirelo/events.hpp"
#include "mirelo/wire.hpp"

namespace mirelo {

struct MireloCore;
class AdapterClient;
using AdapterClientPtr = std::shared_ptr<AdapterClient>;

// ---- the request ------------------------------------------------------------------------

// What the page sends to start a run.
struct RunRequest {
    std::string language_id;
    std::string target; // only exactly "project" selects a project run
    std::optional<std::string> file_path;
    std::optional<std::string> project_root;
    std::optional<std::string> working_dir;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::optional<std::uint64_t> timeout_secs; // absent: 30 seconds

    bool is_project() const noexcept { return target == "project"; }

    friend bool operator==(const RunRequest&, const RunRequest&) = default;
};

void to_json(nlohmann::ordered_json& j, const RunRequest& r);
// Throws nlohmann::json::exception naming the key on a missing required field or a value
// of the wrong type. Null reads as absent; keys that are not fields are ignored.
void from_json(const nlohmann::json& j, RunRequest& r);

// The request from a JSON value, or the JSON reader's message naming the key.
std::expected<RunRequest, std::string> run_request_from_json(const nlohmann::json& value);
// The request from its text, read strictly: a key given twice fails too.
std::expected<RunRequest, std::string> parse_run_request(std::string_view text);

// ---- the events -------------------------------------------------------------------------

inline constexpr std::string_view kRunnerEvent = "runner:event";

enum class RunState { idle, preparing, running, cancelling, completed, failed };
std::string_view run_state_name(RunState state) noexcept;

namespace run_event {
struct State {
    std::string run_id;
    RunState state = RunState::idle;
    std::optional<std::string> message;
    friend bool operator==(const State&, const State&) = default;
};
struct Stdout {
    std::string run_id;
    std::string text;
    friend bool operator==(const Stdout&, const Stdout&) = default;
};
struct Stderr {
    std::string run_id;
    std::string text;
    friend bool operator==(const Stderr&, const Stderr&) = default;
};
struct Finished {
    std::string run_id;
    std::int32_t exit_code = 0;
    std::uint64_t duration_ms = 0;
    bool cancelled = false;
    std::optional<std::string> reason;
    friend bool operator==(const Finished&, const Finished&) = default;
};
struct Error {
    std::string run_id;
    std::string message;
    friend bool operator==(const Error&, const Error&) = default;
};
} // namespace run_event

// The payload of "runner:event", tagged by "kind".
using RunEvent = std::variant<run_event::State, run_event::Stdout, run_event::Stderr,
                              run_event::Finished, run_event::Error>;

namespace run_event {
// "kind" first, then the variant's keys in order; absent texts written as null.
void to_json(nlohmann::ordered_json& j, const RunEvent& event);
} // namespace run_event

// The compact JSON text of an event.
std::string serialize_run_event(const RunEvent& event);

// Sends one event to the page. Fire-and-forget: a failing sink is ignored.
void emit_run_event(EventSink& sink, const RunEvent& event) noexcept;

// ---- the event loop of a run ------------------------------------------------------------

inline constexpr std::chrono::seconds kDefaultRunTimeLimit{30};
inline constexpr std::chrono::milliseconds kStopEscalationDelay{350};
// Output text forwarded to the page per run, standard output and error together.
inline constexpr std::uint64_t kRunOutputCap = 2'097'152;
inline constexpr std::string_view kTruncationNotice =
    "\n[Mirelo] Output truncated (2 MiB limit reached).\n";

// Output is forwarded in pieces: consecutive text of one stream goes out as one event
// once this much has gathered, once the oldest of it is this old (looked at after each
// read), when the other stream or the run's end follows, or when the adapter has
// nothing more to read for now.
inline constexpr std::size_t kOutputPieceBytes = 64 * 1024;
inline constexpr std::chrono::milliseconds kOutputPieceAge{10};

// What one run's event loop keeps from message to message.
struct RunPump {
    std::string run_id;
    std::uint64_t request_id = 0; // id of the runFile / runProject request
    std::uint64_t output_bytes = 0;
    bool notice_sent = false;
    // When set and true (the adapter has been ended), the loop reads out what is left
    // without waiting, sends it, and ends.
    const std::atomic<bool>* stop = nullptr;
    // Told each "execution/input_wait": whether the run's program now waits for typed
    // input (its time limit stands still meanwhile).
    std::function<void(bool waiting)> on_input_wait{};
    // Output taken but not yet sent: text of `pending_stream` since `pending_since`.
    std::string pending{};
    OutputStream pending_stream = OutputStream::Stdout;
    std::chrono::steady_clock::time_point pending_since{};
};

// One chunk of the adapter's output: counted and forwarded under the 2 MiB cap, with the
// truncation notice at the first standard-output chunk past it.
void take_run_output(RunPump& pump, OutputStream stream, std::string_view text, EventSink& sink);
// Sends the output taken so far as one event.
void flush_run_output(RunPump& pump, EventSink& sink);

// Handles one adapter message: forwards what it turns into and answers whether the run's
// loop ends here (success after "execution/finished", or the failure). Output taken
// before an end has gone out when this returns.
std::optional<Result<void>> handle_run_message(RunPump& pump, const RpcMessage& message,
                                               EventSink& sink);

// Where a run's loop reads the adapter's output: as read_adapter_lines.
class RunOutputSource {
public:
    virtual ~RunOutputSource() = default;
    virtual asio::awaitable<Result<AdapterLines>> read(AdapterLineVisitor& visitor, bool wait) = 0;
};

// Reads until the run ends: nothing after "execution/finished", else the error (the end
// of the adapter's output included, and a raised `pump.stop`).
asio::awaitable<Result<void>> pump_execution_events(RunPump& pump, RunOutputSource& source,
                                                    EventSink& sink);

// The next adapter message; none at the end of its output.
using RunMessageSource = std::function<asio::awaitable<Result<std::optional<RpcMessage>>>()>;

// The same loop over a source of single messages, each a read of its own.
asio::awaitable<Result<void>> pump_execution_events(RunPump& pump, RunMessageSource next,
                                                    EventSink& sink);

// ---- the session --------------------------------------------------------------------------

// The content of the core's run slot. From the slot check in start_run until its adapter
// has started, the slot holds the run with no client: the run is reserved, so a second
// start is refused, while stop and input see no run yet.
struct ActiveRun {
    std::string run_id;
    AdapterClientPtr client; // null while the run is starting
};

// The core's run slot, shared with the run tasks.
using RunSlot = AsyncSlot<ActiveRun>;
std::shared_ptr<RunSlot> new_run_slot();

// Starts a run: reserves the slot ("Execution already running" when it is taken), names
// the run "run-N", emits the `preparing` state, finds the adapter of the language,
// resolves the file to run and starts the adapter, then launches the run's task on
// `ex` and answers the run id. Events go to `events` for the whole run.
asio::awaitable<Result<std::string>> start_run(std::shared_ptr<MireloCore> core,
                                               asio::any_io_executor ex,
                                               std::shared_ptr<EventSink> events,
                                               RunRequest request);

// Asks the current run's adapter to cancel and, 350 ms later, kills its process tree if
// the run is still current. False when no run is current.
asio::awaitable<bool> stop_run(std::shared_ptr<MireloCore> core, asio::any_io_executor ex);

// Sends input to the current run. False when no run is current; the write's failure
// otherwise. The adapter's answer is not waited for.
asio::awaitable<Result<bool>> send_run_stdin(std::shared_ptr<MireloCore> core, std::string data,
                                             bool eof);

} // namespace mirelo
