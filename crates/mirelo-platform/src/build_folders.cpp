#include "mirelo/platform/build_folders.hpp"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "mirelo/platform/error_text.hpp"

namespace mirelo::platform {

namespace fs = std::filesystem;

namespace {

// Opens `path` as a folder (never through a link) and takes its lock, waiting when
// `wait` is set; an empty descriptor when either fails.
UniqueFd lock_folder(const fs::path& path, bool wait) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd && ::flock(fd.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
        fd.reset();
    }
    return fd;
}

// Whether `path` still names the folder open as `fd`: a sweep may have removed the
// folder between its creation and its lock.
bool still_named(const fs::path& path, int fd) {
    struct stat named {
    }, held{};
    return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &held) == 0 &&
           named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

} // namespace

fs::path temp_root() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? fs::path(dir) : fs::path("/tmp");
}

std::expected<BuildFolder, std::string> make_build_folder(std::string_view prefix) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string pattern = (temp_root() / fmt::format("{}XXXXXX", prefix)).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            return std::unexpected(fmt::format("cannot create a build folder in '{}': {}",
                                               temp_root().string(), os_error_text(errno)));
        }
        BuildFolder folder{fs::path(pattern), lock_folder(pattern, true)};
        // Where folders cannot be locked, no sweep can take them either.
        if (!folder.lock || still_named(folder.path, folder.lock.get())) {
            return folder;
        }
    }
    return std::unexpected(fmt::format("cannot keep a build folder in '{}'", temp_root().string()));
}

void remove_abandoned_build_folders(std::string_view prefix) noexcept {
    if (prefix.empty()) {
        return; // every folder of the user's would match
    }
    try {
        std::error_code ec;
        for (fs::directory_iterator it(temp_root(), ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            // mkdtemp's six characters follow the prefix.
            if (!name.starts_with(prefix) || name.size() < prefix.size() + 6 ||
                !it->is_directory(ec) || it->is_symlink(ec)) {
                continue;
            }
            struct stat st {};
            if (::lstat(it->path().c_str(), &st) != 0 || st.st_uid != ::geteuid()) {
                continue;
            }
            // Held while removing, so its owner cannot take it meanwhile.
            if (const UniqueFd held = lock_folder(it->path(), false)) {
                std::error_code ignored;
                fs::remove_all(it->path(), ignored);
            }
        }
    } catch (...) {
        // Out of memory: the folders wait for the next sweep.
    }
}

} // namespace mirelo::platform
