#include "input_writer.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace mirelo::script {

InputWriter::InputWriter(std::size_t limit) : queue_(limit) {}

InputWriter::InputWriter(platform::UniqueFd pipe, std::size_t limit) : InputWriter(limit) {
    start(std::move(pipe));
}

InputWriter::~InputWriter() {
    stop();
}

void InputWriter::start(platform::UniqueFd fd, bool terminal) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || thread_.joinable()) {
            return; // the descriptor closes here
        }
        // Only this descriptor's side becomes non-blocking; the child's end is untouched.
        const int flags = ::fcntl(fd.get(), F_GETFL);
        if (flags >= 0) {
            ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
        }
        terminal_ = terminal;
        fd_ = fd.release();
    }
    try {
        thread_ = std::thread([this] { write_loop(); });
    } catch (...) {
        ::close(fd_);
        fd_ = -1;
        throw;
    }
}

bool InputWriter::push(std::string_view data) {
    return queue_.push(std::string(data));
}

void InputWriter::finish() {
    queue_.end();
}

bool InputWriter::has_pending() {
    return queue_.held() > 0;
}

void InputWriter::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    queue_.discard();
    wake_.wake();
    if (thread_.joinable()) {
        thread_.join();
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void InputWriter::write_loop() {
    for (;;) {
        std::string chunk;
        const auto took = queue_.take(chunk);
        if (stopping_) {
            break;
        }
        if (took != adapter::InputQueue::Take::Chunk) {
            // Finished with nothing left to write.
            if (terminal_) {
                (void)write_all(typed({}, true));
            }
            break;
        }
        if (!write_all(terminal_ ? typed(chunk, false) : chunk)) {
            queue_.discard(); // the pipe broke: nothing more goes in
            break;
        }
        queue_.release(chunk.size());
    }
    // A pipe closes at the end of input. A terminal stays open until stop(): closing its
    // last master would hang it up and take the program's output with it.
    if (!terminal_) {
        ::close(fd_);
        fd_ = -1;
    }
}

std::string InputWriter::typed(std::string_view data, bool at_end) {
    termios t{};
    if (::tcgetattr(fd_, &t) != 0 || (t.c_lflag & ICANON) == 0) {
        // A program that reads its terminal byte by byte gets the bytes as they are; such
        // a terminal has no end of input to type.
        return at_end ? std::string() : std::string(data);
    }
    const auto eof = static_cast<char>(t.c_cc[VEOF]);
    const auto ends_line = [&](unsigned char c) {
        return c == '\n' || c == t.c_cc[VEOF] || c == t.c_cc[VEOL] ||
               ((t.c_lflag & IEXTEN) != 0 && c == t.c_cc[VEOL2]);
    };
    std::string out;
    out.reserve(data.size() + data.size() / kTerminalLinePart + 2);
    for (const char ch : data) {
        out += ch;
        if (ends_line(static_cast<unsigned char>(ch))) {
            line_run_ = 0;
        } else if (++line_run_ == kTerminalLinePart) {
            out += eof; // hands the line so far to the program, as it stands
            line_run_ = 0;
        }
    }
    if (at_end) {
        // The end-of-file character ends the input only at the start of a line: after
        // other text it hands that text over first.
        if (line_run_ > 0) {
            out += eof;
        }
        out += eof;
        line_run_ = 0;
    }
    return out;
}

bool InputWriter::write_all(std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd_, data.data(), data.size());
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN) {
            return false; // EPIPE: the child closed its input or has ended
        }
        pollfd fds[2] = {{fd_, POLLOUT, 0}, {wake_.fd(), POLLIN, 0}};
        if (::poll(fds, wake_ ? 2 : 1, -1) < 0 && errno != EINTR) {
            return false;
        }
        if (fds[1].revents & POLLIN) {
            return false; // stop() was called while the pipe was full
        }
    }
    return true;
}

} // namespace mirelo::script
