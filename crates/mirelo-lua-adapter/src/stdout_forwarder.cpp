/*
 * Moves the process's standard input and output to descriptors of its own and puts /dev/null and a
 * pipe in their places, so that whatever is written to descriptor 1 ends up in the pipe. A
 * detached thread waits on that pipe, and the start and end of a run drain it too. Text goes to
 * the run started last among those still listed. The list of runs and the bytes held back are
 * shared under one mutex. Chunks are cut at character borders, so a character split between two
 * reads arrives whole.
 */
#include "mirelo/lua/stdout_forwarder.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "mirelo/wire.hpp"

namespace mirelo::lua {

namespace {

std::string errno_text(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

std::expected<ProtocolStreams, std::string> take_protocol_streams() {
    ProtocolStreams streams;
    // The copy gets a number of 3 or higher, so the replacements below cannot land on it, and a
    // program started by exec does not inherit it.
    streams.input = platform::UniqueFd(::fcntl(0, F_DUPFD_CLOEXEC, 3));
    if (!streams.input) {
        return std::unexpected(errno_text("cannot move standard input"));
    }
    streams.output = platform::UniqueFd(::fcntl(1, F_DUPFD_CLOEXEC, 3));
    if (!streams.output) {
        return std::unexpected(errno_text("cannot move standard output"));
    }
    platform::UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null) {
        return std::unexpected(errno_text("cannot open /dev/null"));
    }
    auto pipe = platform::make_pipe();
    if (!pipe) {
        return std::unexpected("cannot create the output pipe: " + pipe.error().message());
    }
    ::fcntl(pipe->read.get(), F_SETFL, ::fcntl(pipe->read.get(), F_GETFL) | O_NONBLOCK);
    // dup2 leaves the new descriptors inheritable, as 0 and 1 must be. On failure both
    // are as they were, so the caller can still serve on them.
    if (::dup2(pipe->write.get(), 1) < 0) {
        return std::unexpected(errno_text("cannot replace standard output"));
    }
    if (::dup2(null.get(), 0) < 0) {
        auto error = errno_text("cannot replace standard input");
        ::dup2(streams.output.get(), 1);
        return std::unexpected(std::move(error));
    }
    streams.forwarded = std::move(pipe->read);
    return streams;
}

std::size_t complete_utf8_prefix(std::string_view bytes) noexcept {
    // Look at most three bytes back for the lead byte of an unfinished sequence.
    const std::size_t n = bytes.size();
    for (std::size_t back = 1; back <= std::min<std::size_t>(3, n); ++back) {
        const auto c = static_cast<unsigned char>(bytes[n - back]);
        if ((c & 0xC0) == 0x80) {
            continue; // a continuation byte: keep looking for its lead
        }
        // For "a" E2 82 the loop skips 82 and finds E2 at back 2; it needs 3 bytes, so the cut is
        // at 1.
        const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return need > back ? n - back : n;
    }
    return n;
}

StdoutForwarder::StdoutForwarder(platform::UniqueFd pipe_read) : pipe_(std::move(pipe_read)) {}

// The thread is detached and uses this object, so the object must outlive it. Polling happens
// outside the lock; if another caller drains the pipe first, the read gets EAGAIN and the wait
// starts again.
void StdoutForwarder::start() {
    std::thread([this] {
        for (;;) {
            pollfd p{pipe_.get(), POLLIN, 0};
            const int ready = ::poll(&p, 1, -1);
            if (ready < 0 && errno != EINTR) {
                return;
            }
            std::lock_guard lock(mutex_);
            if (!forward_available()) {
                return; // every writer is gone
            }
        }
    }).detach();
}

void StdoutForwarder::run_started(const adapter::RunOutput& out) {
    std::lock_guard lock(mutex_);
    forward_available(); // earlier bytes belong to whoever ran before
    running_.push_back(&out);
}

void StdoutForwarder::run_ended(const adapter::RunOutput& out) {
    std::lock_guard lock(mutex_);
    forward_available();
    if (!running_.empty() && running_.back() == &out) {
        // Flushes an unfinished character before the run leaves the list, as deliver() sends to
        // the last entry.
        deliver({}, true);
    }
    std::erase(running_, &out);
}

void StdoutForwarder::forward_pending() {
    std::lock_guard lock(mutex_);
    forward_available();
}

bool StdoutForwarder::forward_available() {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(pipe_.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0) {
            return false;
        }
        if (n < 0) {
            return errno == EAGAIN;
        }
        deliver(std::string_view(buf, static_cast<std::size_t>(n)), false);
        // A short read means the pipe was empty at that moment.
        if (static_cast<std::size_t>(n) < sizeof buf) {
            return true;
        }
    }
}

void StdoutForwarder::deliver(std::string_view bytes, bool final) {
    std::string_view data = bytes;
    if (!pending_.empty()) {
        pending_.append(bytes);
        // The joined bytes move to text_, so that data still points at intact bytes when pending_
        // is refilled below.
        text_.swap(pending_);
        pending_.clear();
        data = text_;
    }
    const std::size_t cut = final ? data.size() : complete_utf8_prefix(data);
    const std::string_view whole = data.substr(0, cut);
    pending_.assign(data.substr(cut));
    // With no run listed, whole characters are dropped.
    if (whole.empty() || running_.empty()) {
        return;
    }
    const adapter::RunOutput& out = *running_.back();
    if (is_valid_utf8(whole)) {
        out.stdout_text(whole);
    } else {
        out.stdout_text(utf8_lossy(whole));
    }
}

} // namespace mirelo::lua
