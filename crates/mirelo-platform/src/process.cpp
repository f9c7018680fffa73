#include "mirelo/platform/process.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/resource.h>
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

// The children spawn_process started that no Process has reaped yet. Its lock is held
// across a start and across every reap of an inherited process, so the reaper never
// takes a child whose id is not yet recorded. Never destroyed: detached threads may
// still use it while the program ends.
struct StartedChildren {
    std::mutex mutex;
    std::set<pid_t> pids;
};

StartedChildren& started_children() {
    static auto* children = new StartedChildren;
    return *children;
}

void forget_started(pid_t pid) noexcept {
    auto& started = started_children();
    std::lock_guard lock(started.mutex);
    started.pids.erase(pid);
}

std::atomic<bool> reaping_inherited{false};

// The soft descriptor limit this process was started with, once raise_descriptor_limit
// has raised it; 0 while it has not.
std::atomic<rlim_t> given_descriptor_limit{0};

// For the length of one start (under the start lock), the child's limit: the one this
// process was given. Restored by its destructor.
class GivenDescriptorLimit {
public:
    GivenDescriptorLimit() {
        const rlim_t given = given_descriptor_limit.load();
        if (given != 0 && ::getrlimit(RLIMIT_NOFILE, &raised_) == 0 && raised_.rlim_cur > given) {
            rlimit lowered = raised_;
            lowered.rlim_cur = given;
            active_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
        }
    }
    GivenDescriptorLimit(const GivenDescriptorLimit&) = delete;
    GivenDescriptorLimit& operator=(const GivenDescriptorLimit&) = delete;
    ~GivenDescriptorLimit() {
        if (active_) {
            ::setrlimit(RLIMIT_NOFILE, &raised_);
        }
    }

private:
    rlimit raised_{};
    bool active_ = false;
};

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

// The value of `name` in this program's environment, when it has one.
std::optional<std::string_view> own_environment_value(std::string_view name) {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
            return entry.substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

// This program's environment with `overrides` on top, and `session_mark` (when not
// empty) added to the sessions this program belongs to.
std::vector<std::string>
child_environment(const std::vector<std::pair<std::string, std::string>>& overrides,
                  const std::string& session_mark) {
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
    if (!session_mark.empty()) {
        const std::string name(kSessionsVariable);
        const auto own = own_environment_value(kSessionsVariable);
        std::string sessions = own && !own->empty() ? std::string(*own) + ":" : std::string();
        sessions += session_mark;
        if (vars.insert_or_assign(name, std::move(sessions)).second) {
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

// The state, parent and group of `pid` as /proc shows it, when it exists.
std::optional<ProcInfo> proc_info(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) {
        return std::nullopt;
    }
    buf[n] = '\0';
    const char* close_paren = std::strrchr(buf, ')');
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (close_paren == nullptr ||
        std::sscanf(close_paren + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) {
        return std::nullopt;
    }
    return ProcInfo{pid, static_cast<pid_t>(ppid), static_cast<pid_t>(pgrp), state};
}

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
        if (auto info = proc_info(static_cast<pid_t>(pid))) {
            out.push_back(*info);
        }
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

Process::Process(Process&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)), status_(std::exchange(o.status_, std::nullopt)),
      wait_status_(std::exchange(o.wait_status_, std::nullopt)), stdin_(std::move(o.stdin_)),
      stdout_(std::move(o.stdout_)), stderr_(std::move(o.stderr_)) {}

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
        forget_started(pid_);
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
            forget_started(pid_);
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
    if (has_nul(options.session_mark) || options.session_mark.find(':') != std::string::npos) {
        return false;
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
    // Nothing but the three streams reaches the child, whatever this program holds open
    // (a socket, another child's pipe) and whether or not it is close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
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
    if (!options.env.empty() || !options.session_mark.empty()) {
        env_storage = child_environment(options.env, options.session_mark);
        for (auto& e : env_storage) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        env = envp.data();
    }
    pid_t pid = -1;
    const bool search_path = options.argv[0].find('/') == std::string::npos;
    auto& started = started_children();
    std::unique_lock lock(started.mutex);
    // Descriptors opened meanwhile by other threads meet the lower limit only when this
    // program holds more than it was given, and only for the length of the start.
    int err = 0;
    {
        const GivenDescriptorLimit given_limit;
        err = search_path
                  ? ::posix_spawnp(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), env)
                  : ::posix_spawn(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), env);
    }
    if (err != 0) {
        return std::unexpected(std::error_code(err, std::system_category()));
    }
    started.pids.insert(pid);
    lock.unlock();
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
    const auto info = proc_info(pid);
    return info && info->state != 'Z' && info->state != 'X';
}

namespace {

// `roots` with the members of every group one of them leads (other than this process's).
std::set<pid_t> with_led_groups(const std::vector<ProcInfo>& procs, std::set<pid_t> roots) {
    const pid_t own_group = ::getpgrp();
    for (const auto& p : procs) {
        if (p.pgrp != own_group && roots.contains(p.pgrp)) {
            roots.insert(p.pid);
        }
    }
    return roots;
}

// This process's children that it inherited as a reaper: not started by spawn_process
// and outside its process group. The caller holds the lock of started_children().
bool inherited(const ProcInfo& p, pid_t self, pid_t own_group, const std::set<pid_t>& started) {
    return p.ppid == self && p.pgrp != own_group && !started.contains(p.pid);
}

// The pids listed in a /proc children file (or in every task's, for "*").
std::set<pid_t> listed_children(const char* task) {
    std::set<pid_t> children;
    std::error_code ec;
    const std::string folder = "/proc/self/task";
    std::vector<std::string> files;
    if (std::string_view(task) == "*") {
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
             it.increment(ec)) {
            files.push_back(it->path().string() + "/children");
        }
    } else {
        files.push_back(folder + "/" + task + "/children");
    }
    for (const auto& file : files) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        std::string listed;
        char buf[4096];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
            listed.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fd);
        for (const char* at = listed.c_str(); *at != '\0';) {
            char* end = nullptr;
            const long pid = std::strtol(at, &end, 10);
            if (end == at) {
                break;
            }
            children.insert(static_cast<pid_t>(pid));
            at = end;
        }
    }
    return children;
}

// Reaps the inherited children that have ended. Only the main thread's children are
// looked at: the kernel re-parents orphans to it, while a library's child started on
// another thread stays that thread's until it is waited for.
void reap_inherited() noexcept {
    if (!reaping_inherited.load()) {
        return;
    }
    try {
        const pid_t self = ::getpid();
        const pid_t own_group = ::getpgrp();
        const auto children = listed_children(std::to_string(self).c_str());
        if (children.empty()) {
            return;
        }
        auto& started = started_children();
        std::lock_guard lock(started.mutex);
        for (const pid_t pid : children) {
            const auto p = proc_info(pid);
            if (p && p->state == 'Z' && inherited(*p, self, own_group, started.pids)) {
                ::waitpid(pid, nullptr, WNOHANG);
            }
        }
    } catch (...) {
        // Out of memory: the zombies wait for the next round.
    }
}

// Freezes the processes `roots_of` picks from a scan and everything below them, scan
// after scan until one finds nobody new (a stopped process cannot fork, and an orphan
// re-parented meanwhile is picked up by the next scan), then kills them all and waits
// until they have ended (bounded).
template <class RootsOf> void end_trees(RootsOf roots_of) {
    const pid_t self = ::getpid();
    std::set<pid_t> frozen;
    for (int round = 0; round < 50; ++round) {
        const auto procs = scan_proc();
        bool found_new = false;
        for (pid_t member : tree_closure(procs, with_led_groups(procs, roots_of(procs)))) {
            if (member == self || frozen.contains(member)) {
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
    const pid_t own_group = ::getpgrp();
    for (pid_t member : frozen) {
        if (::getpgid(member) == member && member != own_group) {
            ::kill(-member, SIGKILL);
        }
        ::kill(member, SIGKILL);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (pid_t member : frozen) {
        while (process_alive(member) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    if (!frozen.empty()) {
        reap_inherited();
    }
}

// This process's children that `pick` selects, for end_trees.
template <class Pick> auto children_where(Pick pick) {
    return [pick](const std::vector<ProcInfo>& procs) {
        const pid_t self = ::getpid();
        const pid_t own_group = ::getpgrp();
        auto& started = started_children();
        std::lock_guard lock(started.mutex);
        std::set<pid_t> roots;
        for (const auto& p : procs) {
            if (p.ppid == self && p.state != 'Z' && pick(p, self, own_group, started.pids)) {
                roots.insert(p.pid);
            }
        }
        return roots;
    };
}

} // namespace

void kill_process_tree(pid_t pid) noexcept {
    if (pid <= 0 || pid == ::getpid()) {
        return;
    }
    try {
        end_trees([pid](const std::vector<ProcInfo>&) { return std::set<pid_t>{pid}; });
    } catch (...) {
        // Out of memory while collecting the tree: at least end what leads it.
        if (::getpgid(pid) == pid && pid != ::getpgrp()) {
            ::kill(-pid, SIGKILL);
        }
        ::kill(pid, SIGKILL);
    }
}

void reap_inherited_processes() noexcept {
    reap_inherited();
}

std::string new_session_mark() {
    static const std::string prefix = [] {
        std::uint64_t random = 0;
        if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random) {
            // No entropy yet (early boot): the process id and the clock still differ
            // between the programs that could meet here.
            random = (static_cast<std::uint64_t>(::getpid()) << 40) ^
                     static_cast<std::uint64_t>(
                         std::chrono::steady_clock::now().time_since_epoch().count());
        }
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(random));
        return std::string(text);
    }();
    static std::atomic<std::uint64_t> counter{0};
    return prefix + "-" + std::to_string(counter.fetch_add(1) + 1);
}

bool in_session(pid_t pid, std::string_view mark) noexcept {
    if (mark.empty()) {
        return false;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/environ", static_cast<int>(pid));
    const UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return false;
    }
    try {
        std::string environment;
        char buf[16384];
        for (;;) {
            const ssize_t n = ::read(fd.get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            environment.append(buf, static_cast<std::size_t>(n));
        }
        std::string_view rest(environment);
        while (!rest.empty()) {
            const auto end = rest.find('\0');
            std::string_view entry = rest.substr(0, end);
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
            if (entry.size() <= kSessionsVariable.size() || !entry.starts_with(kSessionsVariable) ||
                entry[kSessionsVariable.size()] != '=') {
                continue;
            }
            entry.remove_prefix(kSessionsVariable.size() + 1);
            for (;;) {
                const auto colon = entry.find(':');
                if (entry.substr(0, colon) == mark) {
                    return true;
                }
                if (colon == std::string_view::npos) {
                    break;
                }
                entry.remove_prefix(colon + 1);
            }
            // A process has one value of it, the first one, as getenv reads it.
            return false;
        }
    } catch (...) {
        // Out of memory: not found, as an unreadable environ would be.
    }
    return false;
}

void end_session_processes(std::string_view mark) noexcept {
    if (mark.empty()) {
        return;
    }
    try {
        if (listed_children("*").empty()) {
            return; // nothing below this process: no scan of the whole system
        }
        const std::string wanted(mark);
        end_trees([&wanted](const std::vector<ProcInfo>& procs) {
            const pid_t self = ::getpid();
            std::set<pid_t> roots;
            for (const pid_t pid : tree_closure(procs, {self})) {
                if (pid != self && in_session(pid, wanted)) {
                    roots.insert(pid);
                }
            }
            return roots;
        });
    } catch (...) {
    }
}

void end_inherited_processes() noexcept {
    try {
        if (listed_children("*").empty()) {
            return; // nothing below this process: no scan of the whole system
        }
        end_trees(children_where(inherited));
    } catch (...) {
    }
}

void end_all_child_processes() noexcept {
    try {
        if (listed_children("*").empty()) {
            return;
        }
        end_trees(children_where(
            [](const ProcInfo&, pid_t, pid_t, const std::set<pid_t>&) { return true; }));
    } catch (...) {
    }
}

void become_child_subreaper() noexcept {
    static std::once_flag once;
    std::call_once(once, [] {
        if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
            return;
        }
        reaping_inherited.store(true);
        try {
            std::thread([] {
                for (;;) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(250));
                    reap_inherited();
                }
            }).detach();
        } catch (...) {
            // No thread: inherited processes are still reaped after each tree kill.
        }
    });
}

void ignore_sigpipe() noexcept {
    ::signal(SIGPIPE, SIG_IGN);
}

void raise_descriptor_limit() noexcept {
    rlimit limit{};
    if (given_descriptor_limit.load() != 0 || ::getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
        limit.rlim_cur >= limit.rlim_max) {
        return;
    }
    const rlim_t given = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) == 0) {
        given_descriptor_limit.store(given);
    }
}

std::vector<std::string> interactive_shell_argv() {
    if (::access("/bin/bash", X_OK) == 0) {
        return {"/bin/bash", "--noprofile", "--norc"};
    }
    return {"/bin/sh"};
}

std::vector<std::string> command_shell_argv(std::string_view command) {
    return {"/bin/sh", "-c", std::string(command)};
}

std::error_code wait_for_exit_unreaped(pid_t pid) noexcept {
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0) {
            return {};
        }
        if (errno != EINTR) {
            return last_error();
        }
    }
}

} // namespace mirelo::platform
