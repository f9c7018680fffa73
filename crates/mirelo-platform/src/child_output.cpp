#include "mirelo/platform/child_output.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace mirelo::platform {

namespace {

// What is left until `deadline` in whole milliseconds for poll (-1: no deadline), or
// nullopt once it has come.
std::optional<int> poll_wait(const std::optional<std::chrono::steady_clock::time_point>& deadline) {
    if (!deadline) {
        return -1;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
        return std::nullopt;
    }
    return static_cast<int>(std::min<long long>(left.count(), INT_MAX));
}

// One read of `fd` into `buffer`, handed on; false at end of file or on error. A
// non-blocking descriptor with nothing to read after all is no error: it is polled again.
bool read_once(int fd, std::vector<char>& buffer, int stream,
               const std::function<void(int, std::string_view)>& on_read) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        }
        if (n <= 0) {
            return false;
        }
        on_read(stream, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        return true;
    }
}

} // namespace

OutputEnd
read_child_output(UniqueFd& out, UniqueFd& err, const OutputReading& how,
                  const std::function<void(int stream, std::string_view bytes)>& on_read) {
    std::vector<char> buffer(std::max<std::size_t>(how.read_size, 1));
    UniqueFd* pipes[2] = {&out, &err};
    bool exited = false;
    while (*pipes[0] || *pipes[1]) {
        const auto wait = poll_wait(how.deadline);
        if (!wait) {
            return OutputEnd::TimedOut;
        }
        pollfd fds[4];
        int stream_of[2];
        int count = 0;
        for (int s = 0; s < 2; ++s) {
            if (*pipes[s]) {
                stream_of[count] = s;
                fds[count++] = pollfd{pipes[s]->get(), POLLIN, 0};
            }
        }
        const int pipe_count = count;
        const int stop_slot = how.stop_fd >= 0 ? count : -1;
        if (stop_slot >= 0) {
            fds[count++] = pollfd{how.stop_fd, POLLIN, 0};
        }
        const int exit_slot = how.exit_fd >= 0 && !exited ? count : -1;
        if (exit_slot >= 0) {
            fds[count++] = pollfd{how.exit_fd, POLLIN, 0};
        }
        // Once the child has exited only what is already buffered is read.
        const int ready = ::poll(fds, static_cast<nfds_t>(count), exited ? 0 : *wait);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return OutputEnd::Failed;
        }
        if (ready == 0 && exited) {
            return OutputEnd::Exited;
        }
        if (stop_slot >= 0 && fds[stop_slot].revents != 0) {
            return OutputEnd::Stopped;
        }
        for (int i = 0; i < pipe_count; ++i) {
            if (fds[i].revents != 0 && !read_once(fds[i].fd, buffer, stream_of[i], on_read)) {
                pipes[stream_of[i]]->reset();
            }
        }
        if (exit_slot >= 0 && fds[exit_slot].revents != 0) {
            exited = true;
        }
    }
    return OutputEnd::Closed;
}

} // namespace mirelo::platform
