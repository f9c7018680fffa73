#include "mirelo/platform/input_wait.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace mirelo::platform {

namespace {

// The whole of a small /proc file, or nothing.
std::string read_small_file(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return text;
    }
    char buf[512];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// The thread ids of `pid`.
std::vector<std::string> tasks_of(const std::string& pid) {
    std::vector<std::string> tasks;
    DIR* dir = ::opendir(("/proc/" + pid + "/task").c_str());
    if (dir == nullptr) {
        return tasks;
    }
    while (const dirent* ent = ::readdir(dir)) {
        if (ent->d_name[0] >= '0' && ent->d_name[0] <= '9') {
            tasks.emplace_back(ent->d_name);
        }
    }
    ::closedir(dir);
    return tasks;
}

// Whether a syscall file's text is a read or readv of descriptor 0 under way.
bool reads_descriptor_zero(const std::string& text) {
    char* end = nullptr;
    const long number = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || (number != SYS_read && number != SYS_readv)) {
        return false;
    }
    const char* arg = end;
    while (*arg == ' ') {
        ++arg;
    }
    char* arg_end = nullptr;
    const unsigned long long fd = std::strtoull(arg, &arg_end, 16);
    return arg_end != arg && fd == 0;
}

bool standard_input_is(const std::string& pid, const FileId& input) {
    struct stat st {};
    return ::stat(("/proc/" + pid + "/fd/0").c_str(), &st) == 0 && st.st_dev == input.dev &&
           st.st_ino == input.ino;
}

} // namespace

std::optional<FileId> file_id(int fd) noexcept {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return std::nullopt;
    }
    return FileId{st.st_dev, st.st_ino};
}

bool descendant_reads_input(const FileId& input) noexcept {
    try {
        // Walks down by the children files of every thread (a process is the child of
        // the thread that forked it), so only this process's own tree is looked at.
        std::vector<std::string> pending{std::to_string(::getpid())};
        bool self = true;
        constexpr std::size_t kMostProcesses = 4096;
        for (std::size_t seen = 0; !pending.empty() && seen < kMostProcesses; ++seen) {
            const std::string pid = std::move(pending.back());
            pending.pop_back();
            const bool candidate = !self && standard_input_is(pid, input);
            self = false;
            for (const std::string& tid : tasks_of(pid)) {
                const std::string task = "/proc/" + pid + "/task/" + tid;
                if (candidate && reads_descriptor_zero(read_small_file(task + "/syscall"))) {
                    return true;
                }
                const std::string children = read_small_file(task + "/children");
                std::size_t at = 0;
                while (at < children.size()) {
                    const std::size_t space = children.find(' ', at);
                    const std::size_t stop = space == std::string::npos ? children.size() : space;
                    if (stop > at) {
                        pending.push_back(children.substr(at, stop - at));
                    }
                    at = stop + 1;
                }
            }
        }
    } catch (...) {
        // Out of memory for the walk: nothing is known to wait.
    }
    return false;
}

} // namespace mirelo::platform
