// Waking a thread that waits in poll(2) from another thread: a descriptor that the
// waiting loop polls beside its own, and that becomes readable when woken (an eventfd).
#pragma once

#include "mirelo/platform/descriptor.hpp"

namespace mirelo::platform {

class Wakeup {
public:
    // Close-on-exec and non-blocking; empty when the system has no descriptor to give.
    Wakeup() noexcept;

    explicit operator bool() const noexcept { return static_cast<bool>(fd_); }
    // The descriptor to poll for POLLIN.
    int fd() const noexcept { return fd_.get(); }
    // Makes the descriptor readable, until clear().
    void wake() const noexcept;
    // Takes back every wake() so far.
    void clear() const noexcept;

private:
    UniqueFd fd_;
};

} // namespace mirelo::platform
