// Ending what a program started, at its exit.
#pragma once

namespace mirelo::platform {

// Ends, with kill_process_tree, every descendant of this process that leads a process
// group of its own (the sessions start their processes so), and everything below it,
// then every process it inherited as a reaper outside its own group. Processes in this
// process's own group (helpers the toolkit started) are left to end with it.
void end_descendant_process_groups();

} // namespace mirelo::platform
