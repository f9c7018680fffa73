#include "mirelo/platform/descriptor.hpp"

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

} // namespace mirelo::platform
