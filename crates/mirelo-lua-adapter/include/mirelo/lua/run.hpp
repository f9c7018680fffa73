// One Lua run: read the script, enter its working directory, build a Lua state of its
// own, run the script and turn the result into the run's outcome and error text.
//
// The state gets the base library and `coroutine`, `table`, `io`, `os`, `string`, `utf8`,
// `math` and `package` (never `debug`); C modules cannot load; `print`, `io.write`,
// `io.read` and `io.flush` go to the run's output and input instead of the process's
// standard streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirelo/adapter.hpp"
#include "mirelo/lua/cancel.hpp"
#include "mirelo/lua/input.hpp"

namespace mirelo::lua {

// The error text that marks a cancellation wherever it appears in a failure's text.
inline constexpr std::string_view kCancelSentinel = "__MIRELO_CANCELLED__";

// How a run ends (`mirelo::adapter::RunOutcome`): exit_code 0 success, 1 failure, 130
// cancelled; reason absent on success, else "read_error", "cwd_error", "init_error",
// "runtime_error" or "cancelled".
using adapter::RunOutcome;

// Where a script's texts go. Called on the run's thread; texts are valid UTF-8. Each call
// is one notification: one per `print`, one per non-empty `io.write`, and at most one
// error text.
class ScriptOutput {
public:
    virtual ~ScriptOutput() = default;
    virtual void write_stdout(std::string_view text) noexcept = 0;
    virtual void write_stderr(std::string_view text) noexcept = 0;
    // Sends on what programs the script started wrote to descriptors 1 and 2 so far.
    // Called before each text once the script has started one (`os.execute`,
    // `io.popen`), so their output and the script's keep their order.
    virtual void sync_command_output() noexcept {}
    // The descriptors that programs the script starts get as their standard output and
    // standard error; -1 leaves them this process's own.
    virtual int command_stdout() noexcept { return -1; }
    virtual int command_stderr() noexcept { return -1; }
    // The script now waits in `io.read` with nothing typed for it (true), or no longer.
    virtual void input_wait(bool /*waiting*/) noexcept {}
};

struct LuaScript {
    std::string target_path;                // read as given, relative to the current folder
    std::optional<std::string> working_dir; // never empty when present
    std::vector<std::string> args;          // arg[1..n]; arg[0] is target_path
    // Most bytes the run's Lua state may hold; allocations past it fail as "not enough
    // memory", so one runaway script cannot take the whole adapter down.
    std::size_t memory_limit = default_memory_limit();
    // The session mark of the programs the script starts (platform::SpawnOptions).
    std::string session_mark{};

    static std::size_t default_memory_limit();
};

// Runs the script to its end. Every failure is an outcome (with its text written to
// stderr first); nothing is thrown.
RunOutcome run_lua_script(const LuaScript& script, ScriptOutput& output, CancelHook& cancel,
                          ChunkReceiver& input);

// The parent folder the module search path adds for a target path: the path without its
// last component ("" for a bare file name); none for a root or an empty path.
std::optional<std::string> script_parent_folder(std::string_view target_path);

// The text `package.path` gets: the script folder's and the working directory's
// "?.lua" and "?/init.lua" entries in front of `previous`.
std::string module_search_path(std::string_view target_path,
                               const std::optional<std::string>& working_dir,
                               std::string_view previous);

} // namespace mirelo::lua
