// Keeps the protocol stream to the adapter alone.
//
// A script may read the process's standard input (`io.lines()`) or start programs that
// inherit its standard streams (`os.execute`). So at start-up the protocol moves to
// private close-on-exec descriptors, descriptor 0 becomes /dev/null, and descriptor 1 a
// pipe whose bytes are forwarded as the current run's `execution/stdout`:
// `os.execute("ls")` shows its listing in the console. (`io.stdout` itself is routed to
// the writing run directly: process_stdout.hpp.)
#pragma once

#include <cstddef>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mirelo/adapter.hpp"
#include "mirelo/platform/process.hpp"

namespace mirelo::lua {

struct ProtocolStreams {
    platform::UniqueFd input;     // the desktop program's requests
    platform::UniqueFd output;    // responses and notifications
    platform::UniqueFd forwarded; // read end of the pipe that is now descriptor 1
};

// Moves the protocol off descriptors 0 and 1 as described above; on failure descriptors
// 0 and 1 are left as they were (still the protocol) and the error says what failed.
std::expected<ProtocolStreams, std::string> take_protocol_streams();

// Forwards what arrives on the descriptor-1 pipe to the run that started last among
// those still running (bytes with no run to take them are dropped). UTF-8 sequences
// split between reads are joined; invalid bytes become U+FFFD.
class StdoutForwarder {
public:
    explicit StdoutForwarder(platform::UniqueFd pipe_read);
    StdoutForwarder(const StdoutForwarder&) = delete;
    StdoutForwarder& operator=(const StdoutForwarder&) = delete;

    // Starts the reading thread (detached: it lives as long as the process).
    void start();

    // A run's execution begins; its output stays valid until run_ended().
    void run_started(const adapter::RunOutput& out);
    // A run's execution ends: what is already in the pipe goes to this run first.
    void run_ended(const adapter::RunOutput& out);
    // Forwards what is in the pipe now, without waiting (a run does this before each
    // text of its own, so both keep the order in which they were written).
    void forward_pending();

private:
    bool forward_available();                         // mutex_ held; false once no writer is left
    void deliver(std::string_view bytes, bool final); // mutex_ held

    platform::UniqueFd pipe_;
    std::mutex mutex_;
    std::vector<const adapter::RunOutput*> running_;
    std::string pending_; // an incomplete UTF-8 sequence from the last read
    std::string text_;
};

// The part of `bytes` that ends on a whole UTF-8 sequence; the rest (at most three bytes
// of a sequence that may still be completed) is left for the next read.
std::size_t complete_utf8_prefix(std::string_view bytes) noexcept;

} // namespace mirelo::lua
