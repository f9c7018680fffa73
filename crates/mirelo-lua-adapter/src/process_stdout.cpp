/*
 * Replaces the process's `stdout` with an unbuffered stream whose writes go to the `StdoutRouting`
 * active on the calling thread, or to the fallback descriptor when that thread has none. Routings
 * nest per thread: each saves the one before it and restores it on destruction, so they must end
 * in reverse order on the thread that made them.
 */
#include "mirelo/lua/process_stdout.hpp"

#include <cerrno>
#include <cstdio>
#include <string_view>

#include <sys/types.h>
#include <unistd.h>

#include "mirelo/lua/run.hpp"
#include "mirelo/lua/stdout_forwarder.hpp"
#include "mirelo/wire.hpp"

namespace mirelo::lua {

namespace {

thread_local StdoutRouting* t_routing = nullptr;
int g_fallback_fd = -1;

ssize_t write_routed(void*, const char* data, std::size_t size) {
    if (t_routing != nullptr) {
        t_routing->write(data, size);
        // The routing reports no failure, so the stream is told that all bytes were taken.
        return static_cast<ssize_t>(size);
    }
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(g_fallback_fd, data + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return done > 0 ? static_cast<ssize_t>(done) : -1;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(size);
}

void send_text(ScriptOutput& output, std::string_view text) noexcept {
    if (text.empty()) {
        return;
    }
    if (is_valid_utf8(text)) {
        output.write_stdout(text);
        return;
    }
    try {
        output.write_stdout(utf8_lossy(text));
    } catch (...) {
        // Out of memory: the text is dropped, as a failed write would be.
    }
}

} // namespace

bool route_process_stdout(int fallback_fd) {
    g_fallback_fd = fallback_fd;
    cookie_io_functions_t functions{};
    functions.write = write_routed;
    FILE* stream = ::fopencookie(nullptr, "w", functions);
    if (stream == nullptr) {
        return false;
    }
    // With a buffer, bytes could reach `write_routed` after their routing ended, or from another
    // thread.
    std::setvbuf(stream, nullptr, _IONBF, 0);
    stdout = stream;
    return true;
}

StdoutRouting::StdoutRouting(ScriptOutput& output) noexcept
    : output_(output), previous_(t_routing) {
    t_routing = this;
}

StdoutRouting::~StdoutRouting() {
    // Nothing can complete the held bytes any more, so they go out as they are.
    send_text(output_, pending_);
    t_routing = previous_;
}

void StdoutRouting::write(const char* data, std::size_t size) noexcept {
    try {
        std::string_view bytes(data, size);
        // Declared outside the `if` because `bytes` may view it until the end of the block.
        std::string joined;
        if (!pending_.empty()) {
            joined = pending_;
            joined.append(bytes);
            bytes = joined;
        }
        const std::size_t cut = complete_utf8_prefix(bytes);
        send_text(output_, bytes.substr(0, cut));
        // A character split between writes waits here: after C3, a following A9 joins it and both
        // go out together.
        pending_.assign(bytes.substr(cut));
    } catch (...) {
        pending_.clear();
    }
}

} // namespace mirelo::lua
