// Keeps the protocol stream to the adapter alone, and brings what the programs a script
// starts write to the run that started them.
//
// A script may read the process's standard input or start programs that inherit its
// standard streams (`os.execute`, `io.popen`). So at start-up the protocol moves to
// private close-on-exec descriptors and descriptors 0 and 1 become the null device. A
// run that starts a program gets two pipes of its own, whose write ends the program gets
// as descriptors 1 and 2; their bytes become that run's `execution/stdout` and
// `execution/stderr`: `os.execute("ls /missing")` shows the listing, or the error, in
// the console of the run that asked for it. (`io.stdout` and `io.stderr` are routed to
// the writing run directly: process_output.hpp.)
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "mirelo/adapter.hpp"
#include "mirelo/lua/process_output.hpp"
#include "mirelo/platform/descriptor.hpp"
#include "mirelo/platform/wakeup.hpp"

namespace mirelo::lua {

struct ProtocolStreams {
    platform::UniqueFd input;  // the desktop program's requests
    platform::UniqueFd output; // responses and notifications
};

// Moves the protocol off descriptors 0 and 1 as described above; on failure descriptors
// 0 and 1 are left as they were (still the protocol) and the error says what failed.
std::expected<ProtocolStreams, std::string> take_protocol_streams();

// The runs' program-output pipes and the thread that forwards them. UTF-8 sequences
// split between reads are joined; invalid bytes become U+FFFD. Bytes that arrive after
// their run has ended (a background job) are dropped.
class CommandOutputForwarder {
public:
    CommandOutputForwarder();
    CommandOutputForwarder(const CommandOutputForwarder&) = delete;
    CommandOutputForwarder& operator=(const CommandOutputForwarder&) = delete;

    // Starts the reading thread (detached: it lives as long as the process).
    void start();

    // The descriptor a program started by the run gets as its standard output
    // (OutputStream::out) or standard error (OutputStream::err): the write end of the
    // run's pipe for that stream, made on first use (close-on-exec here). -1 when no pipe
    // can be made. `out` stays valid until run_ended().
    int run_stream(const adapter::RunOutput& out, OutputStream stream) noexcept;
    // Forwards what the run's programs wrote so far, without waiting (a run does this
    // before each text of its own, so both keep the order in which they were written).
    void forward_pending(const adapter::RunOutput& out) noexcept;
    // A run's execution ends: what is already in its pipes goes to it first.
    void run_ended(const adapter::RunOutput& out) noexcept;

private:
    struct Channel {
        platform::UniqueFd read;
        platform::UniqueFd write;      // held while the run lives
        const adapter::RunOutput* out; // none once the run has ended
        OutputStream stream;           // which of the run's streams it carries
        std::string pending;           // an incomplete UTF-8 sequence
        bool gone = false;             // end of file seen: out of the list
    };

    void forward_loop();
    Channel* find(const adapter::RunOutput& out, OutputStream stream); // mutex_ held
    // Reads what is there now and sends it on; false at end of file. mutex_ held.
    bool drain(Channel& channel);
    void deliver(Channel& channel, std::string_view bytes, bool final);
    void drop(Channel& channel); // mutex_ held

    platform::Wakeup wake_; // the list of channels changed
    std::mutex mutex_;
    std::vector<std::shared_ptr<Channel>> channels_;
    std::string text_;
};

} // namespace mirelo::lua
