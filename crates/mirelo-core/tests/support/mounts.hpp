// Mounts for a test's own temporary folders: a small tmpfs (a disk that fills up, or a
// second file system) and a bind mount (a file mounted over another's name). Mounting
// needs privilege a test run may lack: each maker answers why it could not, for a skip.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace mirelo::test {

class Mount {
public:
    Mount() = default;
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    ~Mount() {
        if (!at_.empty()) {
            ::umount2(at_.c_str(), MNT_DETACH);
        }
    }

    // A tmpfs of `bytes` at `at` (made if missing), root's with mode 0755. False, with
    // why(), when it cannot be mounted.
    bool tmpfs(const std::filesystem::path& at, std::size_t bytes) {
        std::filesystem::create_directories(at);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        return done(at, ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()));
    }

    // `source` mounted on `at`, which must exist (a file on a file).
    bool bind(const std::filesystem::path& source, const std::filesystem::path& at) {
        return done(at, ::mount(source.c_str(), at.c_str(), nullptr, MS_BIND, nullptr));
    }

    const std::string& why() const { return why_; }

private:
    bool done(const std::filesystem::path& at, int rc) {
        if (rc != 0) {
            why_ = std::string("cannot mount here (") + std::strerror(errno) +
                   "): needs root with the right to mount";
            return false;
        }
        at_ = at;
        return true;
    }

    std::filesystem::path at_;
    std::string why_;
};

} // namespace mirelo::test
