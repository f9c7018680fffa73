#include "mirelo/platform/tool_probe.hpp"

#include <cerrno>
#include <cstdlib>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mirelo/platform/process.hpp"

namespace mirelo::platform {

namespace fs = std::filesystem;

namespace {

bool is_executable_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// Appends what `fd` has to `into` (up to `cap` kept); false at end of file or on error.
bool read_some(int fd, std::string& into, std::size_t cap) {
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        const std::size_t room = cap > into.size() ? cap - into.size() : 0;
        into.append(buf, std::min(room, static_cast<std::size_t>(n)));
        return true;
    }
}

} // namespace

std::optional<fs::path> find_program_on_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    return find_program_on_path(name, path ? std::string_view(path) : std::string_view());
}

std::optional<fs::path> find_program_on_path(std::string_view name, std::string_view path_value) {
    if (name.empty() || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    while (!path_value.empty()) {
        const auto colon = path_value.find(':');
        const std::string_view dir = path_value.substr(0, colon);
        path_value =
            colon == std::string_view::npos ? std::string_view() : path_value.substr(colon + 1);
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
    UniqueFd* streams[2] = {&child->stdout_pipe(), &child->stderr_pipe()};
    std::string* sinks[2] = {&result.out, &result.err};
    bool exited = false;
    // Read both streams until they end or the program has exited (a process it left
    // behind may hold them open), within the time limit.
    while (*streams[0] || *streams[1]) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            break;
        }
        pollfd fds[3];
        int count = 0;
        int index[3];
        for (int s = 0; s < 2; ++s) {
            if (*streams[s]) {
                index[count] = s;
                fds[count++] = pollfd{streams[s]->get(), POLLIN, 0};
            }
        }
        const int pid_slot = count;
        if (pidfd && !exited) {
            fds[count++] = pollfd{pidfd->get(), POLLIN, 0};
        }
        // Once the program has exited only what is already buffered is read.
        const int wait_ms = exited ? 0 : static_cast<int>(left.count());
        const int ready = ::poll(fds, count, wait_ms);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            break;
        }
        if (ready == 0 && exited) {
            break;
        }
        for (int i = 0; i < pid_slot; ++i) {
            if (fds[i].revents != 0 && !read_some(fds[i].fd, *sinks[index[i]], limits.output_cap)) {
                streams[index[i]]->reset();
            }
        }
        if (pid_slot < count && fds[pid_slot].revents != 0) {
            exited = true;
        }
    }
    if (result.timed_out) {
        kill_process_tree(child->pid());
        (void)child->wait();
        result.exit_code = -1;
        return result;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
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
