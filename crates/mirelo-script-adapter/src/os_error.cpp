/*
 * Formats an errno value: on Linux, 2 becomes "No such file or directory (os error 2)".
 */
#include "os_error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace mirelo::script {

std::string os_error_text(int err) {
    return fmt::format("{} (os error {})", std::strerror(err), err);
}

} // namespace mirelo::script
