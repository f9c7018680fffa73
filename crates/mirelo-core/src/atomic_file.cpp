#include "mirelo/atomic_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace mirelo {

namespace {

// Closes a descriptor and removes the temporary file unless released.
struct TempFile {
    int fd = -1;
    std::string path;
    bool keep = false;
    ~TempFile() {
        if (fd >= 0) {
            ::close(fd);
        }
        if (!keep && !path.empty()) {
            ::unlink(path.c_str());
        }
    }
};

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

} // namespace

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
    auto folder = path.parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    TempFile tmp;
    tmp.path = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    tmp.fd = ::mkostemp(tmp.path.data(), O_CLOEXEC);
    if (tmp.fd < 0) {
        int err = errno;
        tmp.path.clear();
        return fail(CoreError::from_errno(err));
    }

    mode_t mode;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(tmp.fd, mode) != 0 || !write_all(tmp.fd, bytes) || ::fsync(tmp.fd) != 0) {
        return fail(CoreError::from_errno(errno));
    }
    int fd = tmp.fd;
    tmp.fd = -1;
    if (::close(fd) != 0) {
        return fail(CoreError::from_errno(errno));
    }
    if (::rename(tmp.path.c_str(), path.c_str()) != 0) {
        return fail(CoreError::from_errno(errno));
    }
    tmp.keep = true;
    // Make the rename itself durable.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

} // namespace mirelo
