// A working folder for one thread: several runs in one process, each on a thread of
// its own, resolve their relative paths against their own folders at the same time.
#pragma once

#include <filesystem>
#include <system_error>

namespace mirelo::platform {

// Makes `folder` the working folder of the calling thread alone: the thread first stops
// sharing the process's working folder (and umask) with the other threads, which keep
// theirs, then enters `folder`. Relative paths the thread opens, and the programs it
// starts, begin there. On failure, the system's error; the thread's folder is unchanged
// when entering `folder` failed.
std::error_code enter_folder_in_this_thread(const std::filesystem::path& folder) noexcept;

} // namespace mirelo::platform
