// The terminal session: one command shell at a time for the terminal panel, with its
// three standard streams piped. What the user types goes to the shell's input; what
// the shell writes goes to the page as "terminal:event" events; the page learns when
// the shell has exited. A start replaces the running shell; a stop ends the shell
// together with every process it started.
//
// The shell is bash (sh when bash is missing) reading commands from its piped input: no
// prompt, no echo. It runs in a process group of its own, and everything it starts
// carries the session's mark, so a stop reaches every process the shell started, also
// one that detached itself, and spares the jobs an earlier shell left running.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "mirelo/async_slot.hpp"
#include "mirelo/error.hpp"
#include "mirelo/events.hpp"
#include "mirelo/platform/process.hpp"

namespace mirelo {

struct MireloCore;

// ---- events ("terminal:event") -----------------------------------------------------

inline constexpr std::string_view terminal_event_name = "terminal:event";

struct TerminalStarted {
    std::uint32_t pid = 0; // 0 when unknown
    std::string cwd;
    std::string shell; // the shell program's path
};
struct TerminalOutput {
    std::string stream; // "stdout" or "stderr"
    std::string text;   // one read of the stream, decoded on its own
};
struct TerminalExited {
    std::int32_t code = -1; // -1 when the exit status could not be read
};
using TerminalEvent = std::variant<TerminalStarted, TerminalOutput, TerminalExited>;

// {"kind": "started"|"output"|"exited", then the record's fields in order}.
nlohmann::ordered_json serialize_terminal_event(const TerminalEvent& event);

// ---- the session and its slot ------------------------------------------------------

// The shell's process handle, shared by the session and its exit watcher; emptied when
// the shell is stopped or found to have exited. Dropping the handle kills the shell.
using TerminalChild = AsyncSlot<platform::Process>;
// The write end of the shell's standard input; its lock keeps writes whole.
using TerminalInput = AsyncSlot<platform::UniqueFd>;

struct TerminalSession {
    std::shared_ptr<TerminalInput> input;
    std::shared_ptr<TerminalChild> child;
    std::uint32_t pid = 0;
    // The mark every process of this shell carries (platform::SpawnOptions): a stop ends
    // them all, and nothing of an earlier shell or of a run.
    std::string session_mark;
};

// The core's terminal slot, shared with the exit watcher of the session it holds.
using TerminalSlot = std::shared_ptr<AsyncSlot<TerminalSession>>;
inline TerminalSlot new_terminal_slot() {
    return std::make_shared<AsyncSlot<TerminalSession>>();
}

// ---- operations ----------------------------------------------------------------------

// Stops the running shell, then starts a new one in `working_dir` (used as given when
// it names a folder and is not blank; else this program's current folder, else ".").
// Emits "started" before answering; the stream readers and the exit watcher run on
// `executor`. Answers the folder as text. Fails with Adapter "Failed to start shell
// '{shell}': {os text}" or "Failed to capture terminal stdin".
asio::awaitable<Result<std::string>> start_terminal_session(MireloCore& core,
                                                            asio::any_io_executor executor,
                                                            std::shared_ptr<EventSink> events,
                                                            std::optional<std::string> working_dir);

// Writes `data` to the shell's input (CR LF line ends become LF). True once all of it
// was written; false when no shell runs. Fails with Io and the system's text. The slot
// is not held while the write is pending, so a shell that stops reading blocks neither
// a stop nor a new start.
asio::awaitable<Result<bool>> write_terminal(MireloCore& core, std::string data);

// Ends the running shell and everything it started; no "exited" event follows for it.
// True when there was one. Never fails.
asio::awaitable<bool> stop_terminal_session(MireloCore& core);

// The shell the terminal starts: /bin/bash, or /bin/sh when bash is missing.
std::string terminal_shell_path();

} // namespace mirelo
