#include "input_writer.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace mirelo::script {

InputWriter::InputWriter(int pipe_fd, std::size_t limit)
    : pipe_fd_(pipe_fd), wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), limit_(limit) {
    // Only our end of the pipe becomes non-blocking; the child's end is untouched.
    const int flags = ::fcntl(pipe_fd_, F_GETFL);
    if (flags >= 0) {
        ::fcntl(pipe_fd_, F_SETFL, flags | O_NONBLOCK);
    }
    try {
        thread_ = std::thread([this] { write_loop(); });
    } catch (...) {
        ::close(pipe_fd_);
        if (wake_fd_ >= 0) {
            ::close(wake_fd_);
        }
        throw;
    }
}

InputWriter::~InputWriter() {
    stop();
}

bool InputWriter::push(std::string_view data) {
    std::lock_guard lock(mutex_);
    if (finished_ || stopping_ || broken_ || data.size() > limit_ - pending_bytes_) {
        return false;
    }
    if (!data.empty()) {
        queue_.emplace_back(data);
        pending_bytes_ += data.size();
        cv_.notify_one();
    }
    return true;
}

void InputWriter::finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    cv_.notify_one();
}

bool InputWriter::has_pending() {
    std::lock_guard lock(mutex_);
    return pending_bytes_ > 0;
}

void InputWriter::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
        pending_bytes_ = 0;
        cv_.notify_one();
    }
    if (wake_fd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(wake_fd_, &one, sizeof one);
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    if (wake_fd_ >= 0) {
        ::close(wake_fd_);
        wake_fd_ = -1;
    }
}

void InputWriter::write_loop() {
    for (;;) {
        std::string chunk;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return stopping_ || finished_ || !queue_.empty(); });
            if (stopping_ || queue_.empty()) {
                break; // stopped, or finished with nothing left to write
            }
            chunk = std::move(queue_.front());
            queue_.pop_front();
        }
        const bool written = write_all(chunk);
        std::lock_guard lock(mutex_);
        if (!written) {
            broken_ = true;
            queue_.clear();
            pending_bytes_ = 0;
            break;
        }
        pending_bytes_ -= std::min(pending_bytes_, chunk.size());
    }
    ::close(pipe_fd_);
    pipe_fd_ = -1;
}

bool InputWriter::write_all(std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(pipe_fd_, data.data(), data.size());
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
        pollfd fds[2] = {{pipe_fd_, POLLOUT, 0}, {wake_fd_, POLLIN, 0}};
        if (::poll(fds, wake_fd_ >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) {
            return false;
        }
        if (fds[1].revents & POLLIN) {
            return false; // stop() was called while the pipe was full
        }
    }
    return true;
}

} // namespace mirelo::script
