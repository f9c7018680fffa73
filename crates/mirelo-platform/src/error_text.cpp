/*
 * Turns errno values into text; for 2, os_error_text gives "No such file or directory (os error
 * 2)".
 */
#include "mirelo/platform/error_text.hpp"

#include <system_error>

#include <fmt/format.h>

namespace mirelo::platform {

std::string error_text(int err) {
    return std::system_category().message(err);
}

std::string os_error_text(int err) {
    return fmt::format("{} (os error {})", error_text(err), err);
}

} // namespace mirelo::platform
