/*
 * Wraps a non-blocking eventfd as a wake-up signal: wake adds one to its counter, which makes the
 * descriptor readable, and clear reads the counter back to zero, so several wakes need one clear.
 */
#include "mirelo/platform/wakeup.hpp"

#include <cstdint>

#include <sys/eventfd.h>
#include <unistd.h>

namespace mirelo::platform {

Wakeup::Wakeup() noexcept : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void Wakeup::wake() const noexcept {
    if (fd_) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(fd_.get(), &one, sizeof one);
    }
}

void Wakeup::clear() const noexcept {
    if (fd_) {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto n = ::read(fd_.get(), &count, sizeof count);
    }
}

} // namespace mirelo::platform
