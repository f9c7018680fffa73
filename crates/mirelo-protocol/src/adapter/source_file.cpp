/*
 * Reads a whole file into a string and returns its text, or a message for a failed open, a failed
 * read or content that is not UTF-8.
 */
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mirelo/adapter.hpp"

namespace mirelo::adapter {

std::expected<std::string, std::string> read_source_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(os_error_text(errno));
    }
    std::string text;
    struct stat st {};
    // The size just sets the reservation. The loop reads up to end of file, so pipes and files
    // that grow meanwhile work too.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        text.reserve(static_cast<std::size_t>(st.st_size));
    }
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // close may overwrite errno, so the read error is saved first.
            const int err = errno;
            ::close(fd);
            return std::unexpected(os_error_text(err));
        }
        if (n == 0) {
            break;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!is_valid_utf8(text)) {
        return std::unexpected(std::string("stream did not contain valid UTF-8"));
    }
    return text;
}

} // namespace mirelo::adapter
