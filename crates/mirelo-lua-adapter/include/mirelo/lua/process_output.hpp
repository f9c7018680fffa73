// The C library's standard output and standard error (Lua's `io.stdout` and `io.stderr`,
// and `io.write` through a file) as runs see them: what a run's thread writes to `stdout`
// becomes that run's `execution/stdout` and what it writes to `stderr` its
// `execution/stderr`, both in the order written and in order with the run's `print`
// output; writes from any other thread go to the descriptors given at start-up.
#pragma once

#include <cstddef>
#include <string>

namespace mirelo::lua {

class ScriptOutput;

// Replaces the C library's `stdout` and `stderr` with unbuffered streams that route as
// described. Call once at start-up, before any Lua state exists (each state's `io.stdout`
// and `io.stderr` keep the streams they found when it was built). False when the streams
// cannot be made; both are then left as they were.
bool route_process_output(int stdout_fallback_fd, int stderr_fallback_fd);

enum class OutputStream { out, err };

// While alive, this thread's writes to `stdout` and `stderr` go to `output`. UTF-8
// sequences split between writes to one stream are joined; invalid bytes become U+FFFD.
class OutputRouting {
public:
    explicit OutputRouting(ScriptOutput& output) noexcept;
    OutputRouting(const OutputRouting&) = delete;
    OutputRouting& operator=(const OutputRouting&) = delete;
    ~OutputRouting();

    void write(OutputStream stream, const char* data, std::size_t size) noexcept;

private:
    ScriptOutput& output_;
    OutputRouting* previous_;
    std::string pending_[2]; // per stream, an unfinished UTF-8 sequence from the last write
};

} // namespace mirelo::lua
