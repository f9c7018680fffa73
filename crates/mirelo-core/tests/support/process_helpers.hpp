// Starting children and reading them in the process-layer tests.
#pragma once

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "mirelo/platform/process.hpp"

namespace mirelo::test {

// `argv` replaces whatever `options.argv` held; the other options go through as given. A failed
// spawn throws, so the test stops there rather than going on without a process.
inline platform::Process start(std::vector<std::string> argv, platform::SpawnOptions options = {}) {
    options.argv = std::move(argv);
    auto p = platform::spawn_process(options);
    if (!p) {
        throw std::runtime_error("spawn failed: " + p.error().message());
    }
    return std::move(*p);
}

// Everything until end of file.
inline std::string read_all(platform::UniqueFd& fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // End of file and a read error both end the loop, so after an error the caller gets the
        // text read up to then.
        if (n <= 0) {
            return out;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
}

// Polls `done` until it holds or `limit` passes.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // The deadline is looked at only after `done` has failed, so `done` is called at least
        // once, even with a `limit` of zero.
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace mirelo::test
