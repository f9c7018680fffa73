#include "mirelo/atomic_file.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "mirelo/platform/process.hpp"

namespace mirelo {

namespace fs = std::filesystem;

namespace {

// A temporary file beside the target: closed and removed at scope end unless released.
struct TempFile {
    platform::UniqueFd file;
    std::string path;
    bool keep = false;
    ~TempFile() {
        if (!keep && !path.empty()) {
            ::unlink(path.c_str());
        }
    }
};

std::string random_suffix() {
    static constexpr char kChars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<std::uint64_t> counter{0};
    unsigned char raw[8] = {};
    if (::getrandom(raw, sizeof raw, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof raw)) {
        // Only a name: a repeat is caught by O_EXCL and tried again.
        std::uint64_t value = (counter++ << 20) ^ static_cast<std::uint64_t>(::getpid());
        std::memcpy(raw, &value, sizeof raw);
    }
    std::string out;
    for (unsigned char b : raw) {
        out += kChars[b % (sizeof kChars - 1)];
    }
    return out;
}

// Creates a new temporary file for `target` in `folder` with `mode` (less the umask,
// applied by the system). Answers the errno of the failure.
int create_temp(TempFile& tmp, const fs::path& folder, const fs::path& target, mode_t mode) {
    const std::string stem = (folder / ("." + target.filename().string() + ".tmp-")).string();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = stem + random_suffix();
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0) {
            tmp.file.reset(fd);
            tmp.path = std::move(name);
            return 0;
        }
        if (errno != EEXIST) {
            return errno;
        }
    }
    return EEXIST;
}

void sync_folder(const fs::path& folder) {
    const platform::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) {
        ::fsync(dir.get());
    }
}

// Flushes the temporary file and renames it over `target`, then makes the rename durable.
Result<void> commit_temp(TempFile& tmp, std::string_view bytes, const fs::path& target,
                         const fs::path& folder) {
    if (!platform::write_all(tmp.file.get(), bytes) || ::fsync(tmp.file.get()) != 0) {
        return fail(CoreError::from_errno(errno));
    }
    if (!tmp.file.close()) {
        return fail(CoreError::from_errno(errno));
    }
    if (::rename(tmp.path.c_str(), target.c_str()) != 0) {
        return fail(CoreError::from_errno(errno));
    }
    tmp.keep = true;
    sync_folder(folder);
    return {};
}

// Writes over the open file itself: truncate, write, flush.
Result<void> write_in_place(platform::UniqueFd& file, std::string_view bytes) {
    if (::ftruncate(file.get(), 0) != 0 || !platform::write_all(file.get(), bytes) ||
        ::fsync(file.get()) != 0) {
        return fail(CoreError::from_errno(errno));
    }
    if (!file.close()) {
        return fail(CoreError::from_errno(errno));
    }
    return {};
}

// The file a link leads to; the path itself when it is no link.
Result<fs::path> written_path(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        return path;
    }
    std::error_code ec;
    auto target = fs::weakly_canonical(path, ec);
    if (ec) {
        return fail(CoreError::io(ec));
    }
    return target;
}

// Replaces an existing regular file, open for writing as `file` with status `st`.
Result<void> replace_existing(platform::UniqueFd& file, const struct stat& st,
                              const fs::path& target, const fs::path& folder,
                              std::string_view bytes) {
    // Another name for the same file would keep the old content after a rename.
    if (st.st_nlink > 1) {
        return write_in_place(file, bytes);
    }
    TempFile tmp;
    if (int err = create_temp(tmp, folder, target, 0600); err != 0) {
        if (err == EACCES || err == EPERM) {
            // A folder this user cannot add to, holding a file they may write.
            return write_in_place(file, bytes);
        }
        return fail(CoreError::from_errno(err));
    }
    struct stat made {};
    if (::fstat(tmp.file.get(), &made) != 0) {
        return fail(CoreError::from_errno(errno));
    }
    if (made.st_uid != st.st_uid || made.st_gid != st.st_gid) {
        const uid_t uid = made.st_uid == st.st_uid ? static_cast<uid_t>(-1) : st.st_uid;
        const gid_t gid = made.st_gid == st.st_gid ? static_cast<gid_t>(-1) : st.st_gid;
        if (::fchown(tmp.file.get(), uid, gid) != 0) {
            return write_in_place(file, bytes);
        }
    }
    // After the change of owner, which may clear the set-id bits.
    if (::fchmod(tmp.file.get(), st.st_mode & 07777) != 0) {
        return fail(CoreError::from_errno(errno));
    }
    return commit_temp(tmp, bytes, target, folder);
}

} // namespace

Result<void> write_file_atomic(const fs::path& path, std::string_view bytes) {
    auto target = written_path(path);
    if (!target) {
        return fail(std::move(target.error()));
    }
    auto folder = target->parent_path();
    if (folder.empty()) {
        folder = ".";
    }

    struct stat st {};
    if (::stat(target->c_str(), &st) != 0) {
        if (errno != ENOENT) {
            return fail(CoreError::from_errno(errno));
        }
        TempFile tmp;
        if (int err = create_temp(tmp, folder, *target, 0666); err != 0) {
            return fail(CoreError::from_errno(err));
        }
        return commit_temp(tmp, bytes, *target, folder);
    }
    if (S_ISREG(st.st_mode)) {
        // Opening it for writing asks the system exactly what writing over it would.
        // Non-blocking, in case something other than a file took its place meanwhile.
        platform::UniqueFd file(
            ::open(target->c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        if (file.get() < 0) {
            return fail(CoreError::from_errno(errno));
        }
        if (::fstat(file.get(), &st) != 0) {
            return fail(CoreError::from_errno(errno));
        }
        if (S_ISREG(st.st_mode)) {
            return replace_existing(file, st, *target, folder, bytes);
        }
    }
    // Something that is no file (a folder, a pipe): the rename says what becomes of it.
    TempFile tmp;
    if (int err = create_temp(tmp, folder, *target, 0666); err != 0) {
        return fail(CoreError::from_errno(err));
    }
    return commit_temp(tmp, bytes, *target, folder);
}

} // namespace mirelo
