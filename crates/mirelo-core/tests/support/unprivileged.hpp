// Running part of a test as an ordinary user. The tests run as root, which ignores file
// modes, so what a save does to a read-only file or in a closed folder only shows as an
// unprivileged user: the part runs in a forked child that has switched to "nobody".
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mirelo::test {

struct Unprivileged {
    uid_t uid;
    gid_t gid;
};

// The user "nobody" when this process is root and can become it; nullopt otherwise.
inline std::optional<Unprivileged> unprivileged_user() {
    if (::geteuid() != 0) {
        return std::nullopt;
    }
    const passwd* pw = ::getpwnam("nobody");
    if (pw == nullptr || pw->pw_uid == 0) {
        return std::nullopt;
    }
    return Unprivileged{pw->pw_uid, pw->pw_gid};
}

inline constexpr const char* kNoUnprivilegedUser =
    "needs to run as root with a user 'nobody' to switch to: root ignores file modes";

// Runs `body` in a forked child as `user`, member also of `extra_groups`, with `mask` as
// its umask, and answers the text the body returned. A child that could not switch or
// did not finish answers a text starting with "child:".
inline std::string run_as(const Unprivileged& user, const std::vector<gid_t>& extra_groups,
                          mode_t mask, const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return "child: no pipe";
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return "child: no fork";
    }
    if (pid == 0) {
        ::close(fds[0]);
        std::vector<gid_t> groups{user.gid};
        groups.insert(groups.end(), extra_groups.begin(), extra_groups.end());
        std::string out;
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(user.gid) != 0 ||
            ::setuid(user.uid) != 0 || ::geteuid() != user.uid) {
            out = std::string("child: cannot switch user: ") + std::strerror(errno);
        } else {
            ::umask(mask);
            out = body();
        }
        const char* p = out.data();
        std::size_t left = out.size();
        while (left > 0) {
            ssize_t n = ::write(fds[1], p, left);
            if (n <= 0) {
                break;
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string got;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "child: did not finish (" + got + ")";
    }
    return got;
}

// Lets every user reach what lies under `folder` (a test's private temporary folder).
inline void open_to_all(const std::filesystem::path& folder) {
    ::chmod(folder.c_str(), 0755);
}

} // namespace mirelo::test
