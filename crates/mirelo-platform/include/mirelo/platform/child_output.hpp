// Reading a child's two output pipes on the calling thread.
//
// One poll loop serves both pipes, so neither can fill up and stall the child while the
// other is being waited on. Each read is handed to the caller as it comes; the loop ends
// when both pipes have ended, or earlier on one of the caller's conditions: a time
// limit, a stop descriptor becoming readable, or (for a child whose leftovers may keep
// the pipes open) the child's exit, after which only what is already buffered is read.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "mirelo/platform/descriptor.hpp"

namespace mirelo::platform {

struct OutputReading {
    // The most bytes one read takes.
    std::size_t read_size = 8192;
    // The reading ends (TimedOut) once this time has come; nullopt: no limit.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // The reading ends (Stopped) as soon as this descriptor is readable; -1: none.
    int stop_fd = -1;
    // Once this descriptor is readable (a pidfd: the child has exited), what the pipes
    // already hold is read and the reading ends (Exited) even if they are still open;
    // -1: none.
    int exit_fd = -1;
};

enum class OutputEnd {
    Closed,   // both pipes reached end of file (or failed)
    Exited,   // the child exited and the buffered output was read
    Stopped,  // the stop descriptor became readable
    TimedOut, // the deadline came
    Failed,   // waiting on the pipes failed
};

// Reads `out` (stream 0) and `err` (stream 1) until they end or a condition of `how`
// ends the reading, calling `on_read(stream, bytes)` with each read. A pipe that reaches
// end of file or fails is reset; either may be empty from the start. Either may also be
// the master of a pseudo-terminal, which fails (EIO) once every holder of its other end
// has closed it, and may be non-blocking.
OutputEnd read_child_output(UniqueFd& out, UniqueFd& err, const OutputReading& how,
                            const std::function<void(int stream, std::string_view bytes)>& on_read);

} // namespace mirelo::platform
