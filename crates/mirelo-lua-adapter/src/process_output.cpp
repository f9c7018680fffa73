/*
 * Replaces the process's stdout and stderr with cookie streams, so that what C code prints reaches
 * the run on the writing thread. An OutputRouting registers itself for its thread while it lives;
 * write_routed() hands bytes to it, or to the fallback descriptor on a thread that has none. UTF-8
 * sequences split between writes are joined before they go to the ScriptOutput.
 */
#include "mirelo/lua/process_output.hpp"

#include <cerrno>
#include <cstdio>
#include <string_view>

#include <sys/types.h>
#include <unistd.h>

#include "mirelo/lua/run.hpp"
#include "mirelo/unicode.hpp"
#include "mirelo/lua/command_output.hpp"
#include "mirelo/wire.hpp"

namespace mirelo::lua {

namespace {

// The cookie of one replaced stream.
struct RoutedStream {
    OutputStream which;
    int fallback_fd;
};

thread_local OutputRouting* t_routing = nullptr;
RoutedStream g_stdout{OutputStream::out, -1};
RoutedStream g_stderr{OutputStream::err, -1};

ssize_t write_routed(void* cookie, const char* data, std::size_t size) {
    const RoutedStream& stream = *static_cast<const RoutedStream*>(cookie);
    if (t_routing != nullptr) {
        // The full size is reported even if bytes are held back or dropped, so stdio sees no
        // error.
        t_routing->write(stream.which, data, size);
        return static_cast<ssize_t>(size);
    }
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(stream.fallback_fd, data + done, size - done);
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

FILE* open_routed(RoutedStream& stream) {
    cookie_io_functions_t functions{};
    functions.write = write_routed;
    FILE* file = ::fopencookie(&stream, "w", functions);
    if (file != nullptr) {
        // A buffer would be shared by all threads and could be flushed on another run's thread;
        // unbuffered, each write is routed on the thread that made it.
        std::setvbuf(file, nullptr, _IONBF, 0);
    }
    return file;
}

void send_valid(ScriptOutput& output, OutputStream stream, std::string_view text) noexcept {
    if (stream == OutputStream::out) {
        output.write_stdout(text);
    } else {
        output.write_stderr(text);
    }
}

void send_text(ScriptOutput& output, OutputStream stream, std::string_view text) noexcept {
    if (text.empty()) {
        return;
    }
    if (is_valid_utf8(text)) {
        send_valid(output, stream, text);
        return;
    }
    try {
        send_valid(output, stream, utf8_lossy(text));
    } catch (...) {
        // Out of memory: the text is dropped, as a failed write would be.
    }
}

} // namespace

// Replaces both streams or neither. The cookies are the two globals, so they stay valid as long as
// the streams do.
bool route_process_output(int stdout_fallback_fd, int stderr_fallback_fd) {
    g_stdout.fallback_fd = stdout_fallback_fd;
    g_stderr.fallback_fd = stderr_fallback_fd;
    FILE* out = open_routed(g_stdout);
    FILE* err = open_routed(g_stderr);
    if (out == nullptr || err == nullptr) {
        for (FILE* file : {out, err}) {
            if (file != nullptr) {
                std::fclose(file);
            }
        }
        return false;
    }
    stdout = out;
    stderr = err;
    return true;
}

OutputRouting::OutputRouting(ScriptOutput& output) noexcept
    : output_(output), previous_(t_routing) {
    t_routing = this;
}

// Sequences still incomplete are sent now as replacement characters. Restoring previous_ lets
// routings nest, provided they end on the same thread in reverse order.
OutputRouting::~OutputRouting() {
    send_text(output_, OutputStream::out, pending_[0]);
    send_text(output_, OutputStream::err, pending_[1]);
    t_routing = previous_;
}

void OutputRouting::write(OutputStream stream, const char* data, std::size_t size) noexcept {
    std::string& pending = pending_[stream == OutputStream::out ? 0 : 1];
    try {
        std::string_view bytes(data, size);
        std::string joined;
        if (!pending.empty()) {
            joined = pending;
            joined.append(bytes);
            bytes = joined;
        }
        // If E2 82 comes first and AC next, the first call sends nothing and keeps two bytes; the
        // second joins all three and sends one character.
        const std::size_t cut = bytes.size() - incomplete_utf8_tail(bytes);
        send_text(output_, stream, bytes.substr(0, cut));
        pending.assign(bytes.substr(cut));
    } catch (...) {
        // Bytes kept from before the failure would otherwise be joined to unrelated later text.
        pending.clear();
    }
}

} // namespace mirelo::lua
