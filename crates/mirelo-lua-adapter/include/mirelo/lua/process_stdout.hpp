// The C library's standard output (Lua's `io.stdout`, and `io.write` through a file) as
// runs see it: what a run's thread writes there becomes that run's `execution/stdout`,
// in order with the run's `print` output; writes from any other thread go to the
// descriptor given at start-up.
#pragma once

#include <string>

namespace mirelo::lua {

class ScriptOutput;

// Replaces the C library's `stdout` with an unbuffered stream that routes as described.
// Call once at start-up, before any Lua state exists (each state's `io.stdout` keeps the
// stream it found when it was built). False when the stream cannot be made.
bool route_process_stdout(int fallback_fd);

// While alive, this thread's writes to `stdout` go to `output`. UTF-8 sequences split
// between writes are joined; invalid bytes become U+FFFD.
class StdoutRouting {
public:
    explicit StdoutRouting(ScriptOutput& output) noexcept;
    StdoutRouting(const StdoutRouting&) = delete;
    StdoutRouting& operator=(const StdoutRouting&) = delete;
    ~StdoutRouting();

    void write(const char* data, std::size_t size) noexcept;

private:
    ScriptOutput& output_;
    StdoutRouting* previous_;
    std::string pending_; // an unfinished UTF-8 sequence from the last write
};

} // namespace mirelo::lua
