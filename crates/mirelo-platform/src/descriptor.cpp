/*
 * Wraps raw descriptor calls: make_pipe hands both new ends to UniqueFd, whose reset closes the
 * descriptor it holds before taking another.
 */
#include "mirelo/platform/descriptor.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace mirelo::platform {

void UniqueFd::reset(int fd) noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

bool UniqueFd::close() noexcept {
    return ::close(release()) == 0;
}

std::expected<PipeEnds, std::error_code> make_pipe() {
    int fds[2];
    // Close-on-exec is set as the pipe is made, so a program started meanwhile by another thread
    // cannot inherit either end.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return std::unexpected(std::error_code(errno, std::system_category()));
    }
    return PipeEnds{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

void set_close_on_exec(int fd) noexcept {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

bool write_all(int fd, std::string_view data) noexcept {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Only EINTR is retried; a false return may follow a partial write.
        if (n <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace mirelo::platform
