/*
 * Moves the protocol off descriptors 0 and 1, and carries what a script's programs write to the
 * output of the run that started them. A run gets a pipe per stream on its first run_stream()
 * call; one thread polls the read ends, while forward_pending() and run_ended() drain the same
 * pipes from the run's side. Channels and text_ are shared under mutex_. A channel keeps a plain
 * pointer to its RunOutput, so run_ended() must come before that object goes away.
 */
#include "mirelo/lua/command_output.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "mirelo/platform/error_text.hpp"
#include "mirelo/unicode.hpp"
#include "mirelo/wire.hpp"

namespace mirelo::lua {

namespace {

std::string errno_text(const char* what) {
    return std::string(what) + ": " + platform::error_text(errno);
}

} // namespace

std::expected<ProtocolStreams, std::string> take_protocol_streams() {
    ProtocolStreams streams;
    // The lower bound of 3 keeps the copy off descriptors 0 to 2 even when one of them is closed.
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
    // dup2 leaves the new descriptors inheritable, as 0 and 1 must be. On failure both
    // are as they were, so the caller can still serve on them.
    if (::dup2(null.get(), 1) < 0) {
        return std::unexpected(errno_text("cannot replace standard output"));
    }
    if (::dup2(null.get(), 0) < 0) {
        // The text is built first because the dup2 that puts descriptor 1 back may change errno.
        auto error = errno_text("cannot replace standard input");
        ::dup2(streams.output.get(), 1);
        return std::unexpected(std::move(error));
    }
    return streams;
}

CommandOutputForwarder::CommandOutputForwarder() = default;

void CommandOutputForwarder::start() {
    std::thread([this] { forward_loop(); }).detach();
}

void CommandOutputForwarder::forward_loop() {
    std::vector<std::shared_ptr<Channel>> watched;
    std::vector<pollfd> fds;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            watched = channels_;
        }
        // The snapshot keeps each channel, and so its descriptor, open while polling.
        fds.assign(1, pollfd{wake_.fd(), POLLIN, 0});
        for (const auto& channel : watched) {
            fds.push_back(pollfd{channel->read.get(), POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // run_stream() adds its channel before it wakes this thread, so a wake-up cleared here has
        // its channel in the next snapshot.
        if (fds[0].revents != 0) {
            wake_.clear();
        }
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < watched.size(); ++i) {
            Channel& channel = *watched[i];
            // The run's side may have dropped the channel between the poll and the lock; gone
            // tells.
            if (fds[i + 1].revents != 0 && !channel.gone && !drain(channel)) {
                drop(channel);
            }
        }
        watched.clear();
    }
}

CommandOutputForwarder::Channel* CommandOutputForwarder::find(const adapter::RunOutput& out,
                                                              OutputStream stream) {
    for (const auto& channel : channels_) {
        if (channel->out == &out && channel->stream == stream) {
            return channel.get();
        }
    }
    return nullptr;
}

int CommandOutputForwarder::run_stream(const adapter::RunOutput& out,
                                       OutputStream stream) noexcept {
    try {
        std::lock_guard lock(mutex_);
        if (Channel* channel = find(out, stream)) {
            return channel->write.get();
        }
        // The read end must not block, because drain() reads under the mutex until the pipe is
        // empty.
        auto pipe = platform::make_pipe();
        if (!pipe || !wake_) {
            return -1;
        }
        ::fcntl(pipe->read.get(), F_SETFL, ::fcntl(pipe->read.get(), F_GETFL) | O_NONBLOCK);
        auto channel = std::make_shared<Channel>(
            Channel{std::move(pipe->read), std::move(pipe->write), &out, stream, {}, false});
        const int fd = channel->write.get();
        channels_.push_back(std::move(channel));
        wake_.wake();
        return fd;
    } catch (...) {
        return -1;
    }
}

void CommandOutputForwarder::forward_pending(const adapter::RunOutput& out) noexcept {
    std::lock_guard lock(mutex_);
    for (const OutputStream stream : {OutputStream::out, OutputStream::err}) {
        // The channel holds a write end of its own until run_ended(), so drain() returns false
        // here on a read error, not for want of writers.
        if (Channel* channel = find(out, stream); channel != nullptr && !drain(*channel)) {
            drop(*channel);
        }
    }
}

void CommandOutputForwarder::run_ended(const adapter::RunOutput& out) noexcept {
    std::lock_guard lock(mutex_);
    for (const OutputStream stream : {OutputStream::out, OutputStream::err}) {
        Channel* channel = find(out, stream);
        if (channel == nullptr) {
            continue;
        }
        // With this write end closed, the pipe ends once the last program holding a copy exits.
        // The run pointer is cleared only after the last delivery. A program left in the
        // background still has a reader, but its bytes are discarded, and a later run at the same
        // address cannot match this channel.
        channel->write.reset();
        const bool open = drain(*channel);
        deliver(*channel, {}, true);
        channel->out = nullptr;
        if (!open) {
            drop(*channel);
        }
    }
}

bool CommandOutputForwarder::drain(Channel& channel) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(channel.read.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0) {
            return false;
        }
        if (n < 0) {
            return errno == EAGAIN;
        }
        deliver(channel, std::string_view(buf, static_cast<std::size_t>(n)), false);
        // A short read means the pipe is empty for now: with 100 bytes waiting, one read returns
        // true, and an end of the pipe shows as 0 at the next call.
        if (static_cast<std::size_t>(n) < sizeof buf) {
            return true;
        }
    }
}

// Erasing frees the channel unless the polling thread's snapshot still holds it, so a caller must
// not touch it afterwards.
void CommandOutputForwarder::drop(Channel& channel) {
    deliver(channel, {}, true);
    channel.gone = true;
    std::erase_if(channels_, [&](const auto& c) { return c.get() == &channel; });
}

void CommandOutputForwarder::deliver(Channel& channel, std::string_view bytes, bool final) {
    try {
        std::string_view data = bytes;
        if (!channel.pending.empty()) {
            text_.assign(channel.pending);
            text_.append(bytes);
            data = text_;
        }
        // If one read ends in C3 and the next starts with A9, C3 waits in pending and both go out
        // together as one character. A final call holds nothing back, so a sequence cut short
        // reaches utf8_lossy().
        const std::size_t cut = final ? data.size() : data.size() - incomplete_utf8_tail(data);
        const std::string_view whole = data.substr(0, cut);
        std::string rest(data.substr(cut));
        channel.pending.swap(rest);
        if (whole.empty() || channel.out == nullptr) {
            return;
        }
        const auto send = [&](std::string_view text) {
            channel.stream == OutputStream::out ? channel.out->stdout_text(text)
                                                : channel.out->stderr_text(text);
        };
        if (is_valid_utf8(whole)) {
            send(whole);
        } else {
            send(utf8_lossy(whole));
        }
    } catch (...) {
        // Out of memory for the text: it is dropped, as a failed write would be.
    }
}

} // namespace mirelo::lua
