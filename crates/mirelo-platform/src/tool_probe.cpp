/*
 * Finds an executable by bare name in a PATH-style list, and runs a command under a time limit
 * with its output capped. The lookup only returns a candidate path and starts nothing. The run
 * gives the child a null standard input, drains both pipes and then collects the exit status. One
 * deadline covers both the reading and the wait, so time spent reading is taken from the wait.
 */
#include "mirelo/platform/tool_probe.hpp"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "mirelo/platform/child_output.hpp"
#include "mirelo/platform/process.hpp"

namespace mirelo::platform {

namespace fs = std::filesystem;

namespace {

bool is_executable_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

} // namespace

std::optional<fs::path> find_program_on_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    return find_program_on_path(name, path ? std::string_view(path) : std::string_view());
}

std::optional<fs::path> find_program_on_path(std::string_view name, std::string_view path_value) {
    // A name with a slash is refused, not taken as a path. A NUL would end the string early in the
    // system calls.
    if (name.empty() || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    while (!path_value.empty()) {
        const auto colon = path_value.find(':');
        // For "/a::/b" the pieces are "/a", "" and "/b". At the last one colon is npos, so substr
        // takes the whole rest and the line below empties path_value, which ends the loop.
        const std::string_view dir = path_value.substr(0, colon);
        path_value =
            colon == std::string_view::npos ? std::string_view() : path_value.substr(colon + 1);
        // By convention an empty entry means the current folder; here it is passed over.
        if (dir.empty()) {
            continue;
        }
        fs::path candidate = fs::path(dir) / name;
        if (is_executable_file(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::optional<ProbeOutput> run_probe(const std::vector<std::string>& argv,
                                     const ProbeLimits& limits) {
    SpawnOptions options;
    options.argv = argv;
    options.stdin_mode = Stdio::Null;
    auto child = spawn_process(options);
    if (!child) {
        return std::nullopt;
    }
    ProbeOutput result;
    const auto deadline = std::chrono::steady_clock::now() + limits.time_limit;
    auto pidfd = child->open_pidfd();
    // Both streams are read until they end or the program has exited (a process it left
    // behind may hold them open), within the time limit.
    OutputReading how;
    how.deadline = deadline;
    how.exit_fd = pidfd ? pidfd->get() : -1;
    std::string* sinks[2] = {&result.out, &result.err};
    const OutputEnd ended = read_child_output(
        child->stdout_pipe(), child->stderr_pipe(), how, [&](int stream, std::string_view bytes) {
            std::string& into = *sinks[stream];
            // Bytes past the cap are still read but dropped, so a talkative child does not block
            // on a full pipe. With a cap of 10 and 8 bytes held, a piece of 5 adds 2.
            const std::size_t room =
                limits.output_cap > into.size() ? limits.output_cap - into.size() : 0;
            into.append(bytes.substr(0, room));
        });
    result.timed_out = ended == OutputEnd::TimedOut;
    if (result.timed_out) {
        // The kill comes before the wait, which would otherwise last as long as the child does.
        kill_process_tree(child->pid());
        (void)child->wait();
        result.exit_code = -1;
        return result;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The reading may have used up the time, which makes left negative; it then becomes a wait of
    // zero.
    auto status = child->wait_for(std::max(left, std::chrono::milliseconds(0)));
    if (!status || !*status) {
        // Closed its output but kept running past the limit.
        result.timed_out = true;
        kill_process_tree(child->pid());
        (void)child->wait();
        result.exit_code = -1;
        return result;
    }
    result.exit_code = **status;
    return result;
}

} // namespace mirelo::platform
