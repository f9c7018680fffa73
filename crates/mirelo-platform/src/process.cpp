#include "mirelo/platform/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace mirelo::platform {

namespace {

std::error_code last_error() {
    return {errno, std::system_category()};
}

int decode_status(int raw) {
    if (WIFEXITED(raw)) {
        return WEXITSTATUS(raw);
    }
    if (WIFSIGNALED(raw)) {
        return 128 + WTERMSIG(raw);
    }
    return raw;
}

// Owns the posix_spawn attribute objects for one start.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

std::vector<std::string>
child_environment(const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::map<std::string, std::string> vars;
    std::vector<std::string> order;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view entry(*e);
        const auto eq = entry.find('=');
        std::string name(entry.substr(0, eq));
        if (vars.emplace(name,
                         eq == std::string_view::npos ? "" : std::string(entry.substr(eq + 1)))
                .second) {
            order.push_back(std::move(name));
        }
    }
    for (const auto& [name, value] : overrides) {
        if (vars.insert_or_assign(name, value).second) {
            order.push_back(name);
        }
    }
    std::vector<std::string> out;
    out.reserve(order.size());
    for (const auto& name : order) {
        out.push_back(name + "=" + vars[name]);
    }
    return out;
}

struct ProcInfo {
    pid_t pid;
    pid_t ppid;
    pid_t pgrp;
    char state;
};

// Every process of the system as /proc shows it now.
std::vector<ProcInfo> scan_proc() {
    std::vector<ProcInfo> out;
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) {
        return out;
    }
    while (const dirent* ent = ::readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(ent->d_name, &end, 10);
        if (end == ent->d_name || *end != '\0' || pid <= 0) {
            continue;
        }
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        char buf[1024];
        const ssize_t n = ::read(fd, buf, sizeof buf - 1);
        ::close(fd);
        if (n <= 0) {
            continue;
        }
        buf[n] = '\0';
        // "pid (comm) state ppid pgrp ..."; comm may hold spaces and parentheses.
        const char* close_paren = std::strrchr(buf, ')');
        if (close_paren == nullptr) {
            continue;
        }
        char state = 0;
        long ppid = 0, pgrp = 0;
        if (std::sscanf(close_paren + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) {
            continue;
        }
        out.push_back(
            {static_cast<pid_t>(pid), static_cast<pid_t>(ppid), static_cast<pid_t>(pgrp), state});
    }
    ::closedir(dir);
    return out;
}

// `roots` and everything below them by parent links.
std::set<pid_t> tree_closure(const std::vector<ProcInfo>& procs, std::set<pid_t> members) {
    bool grew = true;
    while (grew) {
        grew = false;
        for (const auto& p : procs) {
            if (members.contains(p.ppid) && members.insert(p.pid).second) {
                grew = true;
            }
        }
    }
    return members;
}

} // namespace

std::expected<PipeEnds, std::error_code> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return std::unexpected(last_error());
    }
    return PipeEnds{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

bool write_all(int fd, std::string_view data) noexcept {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

Process::Process(Process&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)), status_(std::exchange(o.status_, std::nullopt)),
      wait_status_(std::exchange(o.wait_status_, std::nullopt)), stdin_(std::move(o.stdin_)), stdout_(std::move(o.stdout_)), stderr_(std::move(o.stderr_)) {}

Process& Process::operator=(Process&& o) noexcept {
    if (this != &o) {
        end_unreaped();
        pid_ = std::exchange(o.pid_, -1);
        status_ = std::exchange(o.status_, std::nullopt);
        wait_status_ = std::exchange(o.wait_status_, std::nullopt);
        stdin_ = std::move(o.stdin_);
        stdout_ = std::move(o.stdout_);
        stderr_ = std::move(o.stderr_);
    }
    return *this;
}

Process::~Process() {
    end_unreaped();
}

void Process::end_unreaped() noexcept {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int raw = 0;
        while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
        }
        wait_status_ = raw;
        status_ = decode_status(raw);
    }
}

std::expected<std::optional<int>, std::error_code> Process::reap(int flags) {
    if (status_) {
        return status_;
    }
    int raw = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid_, &raw, flags);
        if (r == pid_) {
            wait_status_ = raw;
            status_ = decode_status(raw);
            return status_;
        }
        if (r == 0) {
            return std::optional<int>(); // WNOHANG: still running
        }
        if (errno != EINTR) {
            return std::unexpected(last_error());
        }
    }
}

std::expected<int, std::error_code> Process::wait() {
    auto status = reap(0);
    if (!status) {
        return std::unexpected(status.error());
    }
    return **status;
}

std::expected<std::optional<int>, std::error_code> Process::try_wait() {
    return reap(WNOHANG);
}

std::expected<std::optional<int>, std::error_code>
Process::wait_for(std::chrono::milliseconds limit) {
    auto done = try_wait();
    if (!done || *done) {
        return done;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto pidfd = open_pidfd();
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return try_wait();
        }
        if (pidfd) {
            pollfd p{pidfd->get(), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
                return std::unexpected(last_error());
            }
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
        }
        done = try_wait();
        if (!done || *done) {
            return done;
        }
    }
}

std::error_code Process::kill() noexcept {
    if (pid_ <= 0 || status_) {
        return {};
    }
    if (::kill(pid_, SIGKILL) != 0) {
        return last_error();
    }
    return {};
}

std::expected<UniqueFd, std::error_code> Process::open_pidfd() const {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (fd < 0) {
        return std::unexpected(last_error());
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return UniqueFd(fd);
}

namespace {

// Whether every text can reach the child whole: a NUL would cut an argument short, and
// a name with "=" would set another variable than the one asked for.
bool spawnable(const SpawnOptions& options) {
    if (options.argv.empty()) {
        return false;
    }
    const auto has_nul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
    for (const auto& arg : options.argv) {
        if (has_nul(arg)) {
            return false;
        }
    }
    for (const auto& [name, value] : options.env) {
        if (name.empty() || name.find('=') != std::string::npos || has_nul(name) ||
            has_nul(value)) {
            return false;
        }
    }
    return true;
}

} // namespace

std::expected<Process, std::error_code> spawn_process(const SpawnOptions& options) {
    if (!spawnable(options)) {
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    SpawnSetup setup;
    Process child;
    // The child's ends of its pipes; closed here once the child holds its copies.
    UniqueFd child_ends[3];
    const Stdio modes[3] = {options.stdin_mode, options.stdout_mode, options.stderr_mode};
    UniqueFd* parent_ends[3] = {&child.stdin_, &child.stdout_, &child.stderr_};
    for (int stream = 0; stream < 3; ++stream) {
        switch (modes[stream]) {
        case Stdio::Pipe: {
            auto pipe = make_pipe();
            if (!pipe) {
                return std::unexpected(pipe.error());
            }
            if (stream == 0) {
                child_ends[0] = std::move(pipe->read);
                *parent_ends[0] = std::move(pipe->write);
            } else {
                child_ends[stream] = std::move(pipe->write);
                *parent_ends[stream] = std::move(pipe->read);
            }
            posix_spawn_file_actions_adddup2(&setup.actions, child_ends[stream].get(), stream);
            break;
        }
        case Stdio::Null:
            posix_spawn_file_actions_addopen(&setup.actions, stream, "/dev/null",
                                             stream == 0 ? O_RDONLY : O_WRONLY, 0);
            break;
        case Stdio::Inherit:
            break;
        case Stdio::Descriptor: {
            const int given[3] = {options.stdin_fd, options.stdout_fd, options.stderr_fd};
            if (given[stream] < 0) {
                return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
            }
            posix_spawn_file_actions_adddup2(&setup.actions, given[stream], stream);
            break;
        }
        }
    }
    std::string dir;
    if (options.working_dir) {
        dir = options.working_dir->string();
        posix_spawn_file_actions_addchdir_np(&setup.actions, dir.c_str());
    }
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.new_session) {
        // A session leader leads its own process group too.
        flags |= POSIX_SPAWN_SETSID;
    } else if (options.new_process_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&setup.attr, 0);
    }
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigmask(&setup.attr, &mask);
    // Dispositions this program changed (SIGPIPE ignored) go back to the default.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig :
         {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM}) {
        sigaddset(&defaults, sig);
    }
    posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    posix_spawnattr_setflags(&setup.attr, flags);

    std::vector<char*> argv;
    for (const auto& a : options.argv) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<std::string> env_storage;
    std::vector<char*> envp;
    char** env = environ;
    if (!options.env.empty()) {
        env_storage = child_environment(options.env);
        for (auto& e : env_storage) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        env = envp.data();
    }
    pid_t pid = -1;
    const bool search_path = options.argv[0].find('/') == std::string::npos;
    const int err =
        search_path ? ::posix_spawnp(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), env)
                    : ::posix_spawn(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), env);
    if (err != 0) {
        return std::unexpected(std::error_code(err, std::system_category()));
    }
    child.pid_ = pid;
    return child;
}

std::vector<pid_t> process_descendants(pid_t root) {
    const auto procs = scan_proc();
    auto members = tree_closure(procs, {root});
    members.erase(root);
    return {members.begin(), members.end()};
}

bool process_alive(pid_t pid) noexcept {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) {
        return false;
    }
    buf[n] = '\0';
    const char* close_paren = std::strrchr(buf, ')');
    char state = 0;
    if (close_paren == nullptr || std::sscanf(close_paren + 1, " %c", &state) != 1) {
        return false;
    }
    return state != 'Z' && state != 'X';
}

void kill_process_tree(pid_t pid) noexcept {
    if (pid <= 0 || pid == ::getpid()) {
        return;
    }
    try {
        const bool leads_group = ::getpgid(pid) == pid && pid != ::getpgrp();
        std::set<pid_t> frozen;
        // Freeze until a scan finds nobody new: a stopped process cannot fork.
        for (int round = 0; round < 50; ++round) {
            const auto procs = scan_proc();
            std::set<pid_t> roots{pid};
            if (leads_group) {
                for (const auto& p : procs) {
                    if (p.pgrp == pid) {
                        roots.insert(p.pid);
                    }
                }
            }
            bool found_new = false;
            for (pid_t member : tree_closure(procs, std::move(roots))) {
                if (member == ::getpid() || frozen.contains(member)) {
                    continue;
                }
                ::kill(member, SIGSTOP);
                frozen.insert(member);
                found_new = true;
            }
            if (!found_new) {
                break;
            }
        }
        if (leads_group) {
            ::kill(-pid, SIGKILL);
        }
        for (pid_t member : frozen) {
            ::kill(member, SIGKILL);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (pid_t member : frozen) {
            while (process_alive(member) && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
    } catch (...) {
        // Out of memory while collecting the tree: at least end what leads it.
        if (::getpgid(pid) == pid) {
            ::kill(-pid, SIGKILL);
        }
        ::kill(pid, SIGKILL);
    }
}

void ignore_sigpipe() noexcept {
    ::signal(SIGPIPE, SIG_IGN);
}

} // namespace mirelo::platform
