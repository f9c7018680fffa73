// Whether a program waits for typed input: a thread of it is blocked in a read of its
// standard input, as /proc/<pid>/task/<tid>/syscall shows (the system call's number and
// its first argument, the descriptor). A thread blocked in a read of a pipe has found
// nothing in it.
#pragma once

#include <optional>
#include <sys/types.h>

namespace mirelo::platform {

// The identity of an open file: its device and inode (for a pipe, both ends share it).
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};

// The identity of what `fd` refers to; none when fstat fails.
std::optional<FileId> file_id(int fd) noexcept;

// True when some process below this one (this one itself excluded) whose descriptor 0
// is `input` has a thread blocked in read or readv on descriptor 0. Processes it may
// not inspect, and those that end while it looks, count as not reading.
bool descendant_reads_input(const FileId& input) noexcept;

} // namespace mirelo::platform
