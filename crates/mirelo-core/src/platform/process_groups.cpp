#include "mirelo/platform/process_groups.hpp"

#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace mirelo::platform {
namespace {

struct ProcStat {
    pid_t ppid = 0;
    pid_t pgrp = 0;
};

// Fields 4 (ppid) and 5 (pgrp) of /proc/<pid>/stat; the command name before them may
// hold spaces and parentheses, so parsing starts after the last ')'.
bool read_stat(pid_t pid, ProcStat& out) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) {
        return false;
    }
    const auto close = line.rfind(')');
    if (close == std::string::npos) {
        return false;
    }
    std::istringstream fields(line.substr(close + 1));
    char state = 0;
    fields >> state >> out.ppid >> out.pgrp;
    return static_cast<bool>(fields) && state != 'Z';
}

std::map<pid_t, ProcStat> all_processes() {
    std::map<pid_t, ProcStat> processes;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        pid_t pid = 0;
        const auto [end, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (err != std::errc{} || end != name.data() + name.size()) {
            continue;
        }
        ProcStat stat;
        if (read_stat(pid, stat)) {
            processes.emplace(pid, stat);
        }
    }
    return processes;
}

std::multimap<pid_t, pid_t> children_of(const std::map<pid_t, ProcStat>& processes) {
    std::multimap<pid_t, pid_t> children;
    for (const auto& [pid, stat] : processes) {
        children.emplace(stat.ppid, pid);
    }
    return children;
}

// Walks the process tree below `root`; `visit(pid)` answers whether to go below pid.
template <class Visit>
void walk_below(const std::map<pid_t, ProcStat>& processes, pid_t root, Visit visit) {
    const auto children = children_of(processes);
    std::vector<pid_t> pending{root};
    std::set<pid_t> seen{root};
    while (!pending.empty()) {
        const pid_t parent = pending.back();
        pending.pop_back();
        const auto [first, last] = children.equal_range(parent);
        for (auto it = first; it != last; ++it) {
            if (seen.insert(it->second).second && visit(it->second)) {
                pending.push_back(it->second);
            }
        }
    }
}

} // namespace

std::vector<pid_t> descendant_processes(pid_t pid) {
    std::vector<pid_t> out;
    walk_below(all_processes(), pid, [&](pid_t p) {
        out.push_back(p);
        return true;
    });
    return out;
}

void end_descendant_process_groups() {
    const pid_t own_group = getpgrp();
    // Two passes: a child may have started another between the scan and the kill.
    for (int pass = 0; pass < 2; ++pass) {
        const auto processes = all_processes();
        walk_below(processes, getpid(), [&](pid_t pid) {
            const pid_t group = processes.at(pid).pgrp;
            if (group == own_group) {
                return false; // started with the default flags: left alone, with its children
            }
            if (group > 1) {
                ::kill(-group, SIGKILL);
            }
            ::kill(pid, SIGKILL);
            return true;
        });
    }
}

} // namespace mirelo::platform
