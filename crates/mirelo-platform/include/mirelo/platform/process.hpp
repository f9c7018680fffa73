// Child processes: start a program from an argument vector with the pipes it needs, in
// a process group of its own, wait for it, and end it or its whole process tree.
//
// Every pipe is created close-on-exec, and a child starts with descriptors 0, 1 and 2
// only, so a later child never inherits another child's pipe end or a socket of this
// program (and end of file arrives when the owner closes its end). Exit statuses are
// the program's exit code, or 128 plus the signal number for a process ended by a signal.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <system_error>
#include <utility>
#include <vector>

#include "mirelo/platform/descriptor.hpp"

namespace mirelo::platform {

enum class Stdio {
    Pipe,       // a pipe, whose other end the Process holds
    Null,       // the null device
    Inherit,    // this program's own stream
    Descriptor, // a descriptor of this program's (SpawnOptions' stdin_fd and so on)
};

struct SpawnOptions {
    // argv[0] is the program: a path, or a bare name looked up on PATH.
    std::vector<std::string> argv;
    // Start there (it must exist); none inherits this program's current folder.
    std::optional<std::filesystem::path> working_dir;
    // Set on top of this program's environment, in order (a later pair wins).
    std::vector<std::pair<std::string, std::string>> env;
    Stdio stdin_mode = Stdio::Pipe;
    Stdio stdout_mode = Stdio::Pipe;
    Stdio stderr_mode = Stdio::Pipe;
    // The descriptors that streams started with Stdio::Descriptor get; they stay open
    // here and the child holds copies of them.
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
    // Start the child as the leader of a new process group.
    bool new_process_group = true;
    // Start the child as the leader of a new session (and so of a new process group),
    // with no controlling terminal: nothing it runs can reach the terminal this program
    // was started from.
    bool new_session = false;
    // The mark of the session the child belongs to (new_session_mark()). The child's
    // MIRELO_SESSIONS is this program's own value with the mark added, whatever `env`
    // says of that name; everything the child starts inherits it, however far it
    // detaches itself, so end_session_processes finds them all. Empty: no mark added.
    std::string session_mark;
};

// A started child. Move-only, not thread-safe (callers guard it). Destroying a Process
// whose child has not been reaped kills the child (alone, not its tree) and reaps it.
class Process {
public:
    Process() noexcept = default;
    Process(Process&& o) noexcept;
    Process& operator=(Process&& o) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    // The process id; stays known after the child has been reaped.
    pid_t pid() const noexcept { return pid_; }
    bool valid() const noexcept { return pid_ > 0; }
    bool reaped() const noexcept { return status_.has_value(); }
    std::optional<int> exit_status() const noexcept { return status_; }
    // The status as waitpid reported it (WIFEXITED, WTERMSIG...), once reaped.
    std::optional<int> wait_status() const noexcept { return wait_status_; }

    // Pipe ends for the streams started with Stdio::Pipe (empty otherwise): the write
    // end of the child's standard input and the read ends of its output streams.
    UniqueFd& stdin_pipe() noexcept { return stdin_; }
    UniqueFd& stdout_pipe() noexcept { return stdout_; }
    UniqueFd& stderr_pipe() noexcept { return stderr_; }

    // Blocks until the child has ended; its exit status.
    std::expected<int, std::error_code> wait();
    // The exit status when the child has ended, none while it runs.
    std::expected<std::optional<int>, std::error_code> try_wait();
    // Waits at most `limit`; none when the child still runs then.
    std::expected<std::optional<int>, std::error_code> wait_for(std::chrono::milliseconds limit);
    // SIGKILL to the child alone. Nothing to do (and no error) once it is reaped.
    std::error_code kill() noexcept;
    // A descriptor that becomes readable once the child has ended (for event loops);
    // the child still has to be reaped with try_wait() or wait().
    std::expected<UniqueFd, std::error_code> open_pidfd() const;

private:
    friend // Fails with EINVAL, before anything starts, for an empty argument vector, a NUL byte in
           // an argument or an environment pair, or an environment name that is empty or holds "=".
        std::expected<Process, std::error_code>
        spawn_process(const SpawnOptions& options);
    void end_unreaped() noexcept;
    // waitpid with `flags` (0 or WNOHANG), remembering the status once reaped.
    std::expected<std::optional<int>, std::error_code> reap(int flags);

    pid_t pid_ = -1;
    std::optional<int> status_;
    std::optional<int> wait_status_;
    UniqueFd stdin_, stdout_, stderr_;
};

std::expected<Process, std::error_code> spawn_process(const SpawnOptions& options);

// Ends `pid` and every process it started: its process group (when it leads one) and
// every descendant found in /proc, including one that left the group. The tree is
// frozen (SIGSTOP) while it is collected, so nothing forks past the kill, then every
// member gets SIGKILL. Returns once they have all ended (bounded wait), without reaping
// `pid` itself: that is its owner's business. Never fails.
void kill_process_tree(pid_t pid) noexcept;

// Blocks until the child `pid` has ended, leaving it unreaped so its id stays taken (a
// tree kill meanwhile cannot reach a stranger that got the id); its owner reaps it.
std::error_code wait_for_exit_unreaped(pid_t pid) noexcept;

// Every process below `root` by parent links, as /proc shows them now.
std::vector<pid_t> process_descendants(pid_t root);
// True while `pid` exists and is not a zombie.
bool process_alive(pid_t pid) noexcept;

// ---- sessions ----------------------------------------------------------------------
//
// A session (a run, a terminal shell) marks every process it starts: an environment
// entry that children inherit names it, so its processes are known as its own without
// the parent links that a double fork cuts, and a session's end spares the processes of
// every other session, earlier ones included.

// The environment entry naming the sessions a process belongs to: their marks, the
// outermost first, separated by ":".
inline constexpr std::string_view kSessionsVariable = "MIRELO_SESSIONS";

// A mark that no other session on this machine has: random hexadecimal digits drawn
// once per process, "-" and a counter.
std::string new_session_mark();

// True when `mark` is among the sessions of the environment `pid` started with (its
// /proc environ); false for a zombie and for a process whose environ cannot be read.
bool in_session(pid_t pid, std::string_view mark) noexcept;

// Ends every process below this one that belongs to session `mark`, everything below
// those by parent links and every member of a group one of them leads, as
// kill_process_tree ends a tree (frozen first, so nothing forks past the kill); returns
// once they have ended (bounded). Processes of other sessions stay. Never fails.
void end_session_processes(std::string_view mark) noexcept;

// Writes to a closed pipe then fail with EPIPE instead of ending the program.
void ignore_sigpipe() noexcept;

// Raises this process's soft limit of open descriptors to its hard limit, as servers
// do, so that a burst of connections does not fill the table at the usual 1,024.
// Children that spawn_process starts still get the soft limit this process was given:
// a program that waits with select() cannot use descriptors past 1,024, and one that
// closes every possible descriptor would walk the whole hard limit. Call once, at the
// start of the program, before any child is started.
void raise_descriptor_limit() noexcept;

// Makes this process the reaper of its orphaned descendants: a process whose parent ends
// (a double fork, a daemon that called setsid) is re-parented here instead of to init,
// so it stays below this process where a tree walk finds it. A thread of its own reaps
// such inherited processes once they have ended. It never reaps a child that
// spawn_process started (its Process does), nor one that shares this process's group
// (libraries wait for the children they start themselves). Idempotent.
void become_child_subreaper() noexcept;

// Reaps the inherited processes that have ended by now, without waiting for the reaper
// thread's next round (a caller that starts many short-lived jobs keeps them few).
void reap_inherited_processes() noexcept;

// Ends, with kill_process_tree, every process this one inherited as a reaper: its
// children that spawn_process did not start and that are outside its process group,
// with everything below them. Repeats until none is left (bounded). Never fails.
void end_inherited_processes() noexcept;

// Ends every child of this process and everything below it, whoever started it.
void end_all_child_processes() noexcept;

// ---- shells --------------------------------------------------------------------------

// The shell a terminal panel starts, with the arguments that keep the user's start-up
// files out of it: bash where it is installed, else sh.
std::vector<std::string> interactive_shell_argv();

// Runs `command` with the system's command shell, as system(3) and popen(3) do.
std::vector<std::string> command_shell_argv(std::string_view command);

} // namespace mirelo::platform
