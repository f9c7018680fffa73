/*
 * Moves only the calling thread to a folder: unshare comes first, as chdir alone would move every
 * thread.
 */
#include "mirelo/platform/working_folder.hpp"

#include <cerrno>

#include <sched.h>
#include <unistd.h>

namespace mirelo::platform {

std::error_code enter_folder_in_this_thread(const std::filesystem::path& folder) noexcept {
    if (::unshare(CLONE_FS) != 0 || ::chdir(folder.c_str()) != 0) {
        return {errno, std::system_category()};
    }
    return {};
}

} // namespace mirelo::platform
