#include "mirelo/platform/process_groups.hpp"

#include <unistd.h>

#include "mirelo/platform/process.hpp"

namespace mirelo::platform {

void end_descendant_process_groups() {
    const pid_t own_group = ::getpgrp();
    for (const pid_t pid : process_descendants(::getpid())) {
        if (::getpgid(pid) == pid && pid != own_group) {
            kill_process_tree(pid);
        }
    }
    // What a session left behind and this process inherited, in a group whose leader
    // has gone.
    end_inherited_processes();
}

} // namespace mirelo::platform
