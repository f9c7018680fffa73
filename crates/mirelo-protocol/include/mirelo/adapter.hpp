// The request loop that both adapter programs serve on their standard streams: reading
// one request per line, the seven methods, the table of active runs with one detached
// thread per run, and the single lock under which every output line is written.
//
// An adapter program supplies a Runner, which turns each accepted runFile/runProject
// into a Run. The loop owns everything around the run: it registers it, starts its
// thread, writes "execution/started", calls Run::execute, removes the run from the
// table and writes "execution/finished" from the returned RunOutcome. It routes `stdin`
// to Run::write_input / Run::close_input and `cancel` / `shutdown` to Run::request_cancel.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mirelo/platform/error_text.hpp"
#include "mirelo/wire.hpp"

namespace mirelo::adapter {

// Most bytes of typed input a run holds for its program before the program has taken
// them; a `stdin` request whose text would go past it is refused (`written` false), so
// a program that never reads cannot make the adapter grow without bound.
inline constexpr std::size_t kMaxQueuedInputBytes = 8 * 1024 * 1024;

// The adapter's standard output behind one mutex: each line is written whole, with
// one write(2) per line, while the lock is held. Write failures are ignored.
class SharedStdout {
public:
    explicit SharedStdout(int fd = 1) noexcept : fd_(fd) {}

    void write_line(std::string_view line);
    void send_response(const nlohmann::json& id, const nlohmann::json& result);
    void send_error(const nlohmann::json& id, const RpcErrorObj& error);
    void send_notification(std::string_view method, const nlohmann::json& params);

private:
    int fd_;
    std::mutex mutex_;
};

// How a run ended; written as the params of "execution/finished".
struct RunOutcome {
    std::int32_t exit_code = 0;
    bool cancelled = false;
    std::optional<std::string> reason; // absent for a normal end
};

// An accepted runFile / runProject request, as the run receives it.
struct RunJob {
    std::string run_id;
    std::string target;      // "file" or "project"
    std::string target_path; // `file_path`, or `entry_file` for runProject
    std::optional<std::string> working_dir;
    std::vector<std::string> args;
    std::map<std::string, std::string> env; // trimmed names; the Lua adapter ignores it
};

// A run's way to report output. Cheap to copy; usable from any thread.
class RunOutput {
public:
    RunOutput(std::shared_ptr<SharedStdout> out, std::string run_id)
        : out_(std::move(out)), run_id_(std::move(run_id)) {}

    void stdout_text(std::string_view text) const { notify("execution/stdout", text); }
    void stderr_text(std::string_view text) const { notify("execution/stderr", text); }
    // Whether the run's program now waits for typed input ("execution/input_wait").
    void input_wait(bool waiting) const;
    const std::string& run_id() const noexcept { return run_id_; }
    const std::shared_ptr<SharedStdout>& shared_stdout() const noexcept { return out_; }

private:
    void notify(std::string_view method, std::string_view text) const;

    std::shared_ptr<SharedStdout> out_;
    std::string run_id_;
};

// One run: its table entry and its body. The loop calls write_input, close_input,
// stop and on_replaced on the main thread (request_cancel with the run table locked),
// and execute on the run's own thread, so implementations guard their input slot and
// child-process slots themselves.
//
// Every process a run starts carries the run's session mark (platform::SpawnOptions::
// session_mark); they end, however they detached themselves, when the run is cancelled
// and when its execution returns, and the processes of every other run stay.
class Run {
public:
    Run();
    virtual ~Run() = default;

    // The run's body. Reports output through `out` and returns how the run ended; the
    // loop writes "execution/started" before and "execution/finished" after it.
    virtual RunOutcome execute(const RunJob& job, const RunOutput& out) = 0;

    // Hands standard-input text to the run; false when its input is closed or gone.
    virtual bool write_input(std::string_view data) = 0;
    // Ends the run's standard input (idempotent).
    virtual void close_input() = 0;
    // Ends whatever the run is waiting on beyond its input (a child process tree);
    // called by request_cancel after the flag is set and the input closed.
    virtual void stop() {}
    // A later run was registered under this run's id and took its table entry.
    virtual void on_replaced() {}

    // Sets the cancel flag, closes the input, calls stop(), then ends every process of
    // the run's session.
    void request_cancel();
    bool cancel_requested() const noexcept {
        return cancel_requested_.load(std::memory_order_acquire);
    }
    // The flag itself, for code that polls it without the Run (an instruction hook).
    const std::atomic<bool>& cancel_flag() const noexcept { return cancel_requested_; }
    // The mark that every process the run starts gets.
    const std::string& session_mark() const noexcept { return session_mark_; }

private:
    std::atomic<bool> cancel_requested_{false};
    const std::string session_mark_;
};

// Makes one Run per accepted runFile / runProject request (on the main thread).
class Runner {
public:
    virtual ~Runner() = default;
    virtual std::shared_ptr<Run> create_run(const RunJob& job) = 0;
};

// Where the two adapter programs differ inside the loop.
struct AdapterProfile {
    std::string adapter_name;
    std::string runtime_version;
    // true: "Unsupported protocol '{}', expected '{}'" (Lua); false: "Unsupported protocol '{}'".
    bool protocol_error_names_expected = true;
    // true (Lua): `cancel` with an empty run_id first looks for a run registered under
    // the empty id and cancels every run only when there is none; false (script): an
    // empty run_id always cancels every run.
    bool cancel_exact_empty_id = true;
};

// Serves requests from `in_fd` until end of input, a read error (an undecodable line
// included) or `shutdown`; returns the exit status (0). The adapter is the reaper of
// every orphan its runs leave. At the end every run still active is cancelled and every
// process below the adapter is ended; the runs are not awaited: end the process with
// exit_adapter() right after.
int serve_adapter(const AdapterProfile& profile, Runner& runner, int in_fd = 0, int out_fd = 1);

// Ends the process at once with `status`, without running static destructors that
// detached run threads might still be using.
[[noreturn]] void exit_adapter(int status);

// The text an operating-system failure is reported with in run output: the system's
// message, a blank, then "(os error N)".
using platform::os_error_text;

// The whole of a script's source file, which must be UTF-8; on failure, the reason
// (an os_error_text, or "stream did not contain valid UTF-8").
std::expected<std::string, std::string> read_source_file(const std::string& path);

// The text elements of a JSON array, in order; other elements are skipped.
std::vector<std::string> params_string_list(const nlohmann::json& value);
// Members of an object whose value is text, under their trimmed names; members whose
// trimmed name is empty are skipped; later names (in name order) win.
std::map<std::string, std::string> params_env_map(const nlohmann::json& value);

} // namespace mirelo::adapter
