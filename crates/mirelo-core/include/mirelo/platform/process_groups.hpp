// Ending what a program started: every process group led by a descendant of this
// process, and every descendant outside this process's own group, read from /proc.
#pragma once

#include <sys/types.h>

#include <vector>

namespace mirelo::platform {

// The live descendants of `pid` (children, their children, ...), found through /proc.
std::vector<pid_t> descendant_processes(pid_t pid);

// Kills (SIGKILL) every child of this process that runs in a process group of its own,
// with its whole group and everything below it, so that sessions' processes and
// whatever they started are gone. A child that shares this process's group (a helper
// the toolkit started, a program opened for the user) is left alone with its children.
void end_descendant_process_groups();

} // namespace mirelo::platform
