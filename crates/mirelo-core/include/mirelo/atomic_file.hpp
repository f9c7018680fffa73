// Replacing a file's content so that a crash, a full disk or a failed write never
// leaves it half-written: the bytes go to a temporary file in the same folder, which is
// flushed to disk and then renamed over the target.
#pragma once

#include <filesystem>
#include <string_view>

#include "mirelo/error.hpp"

namespace mirelo {

// Writes `bytes` to `path`, creating or replacing it atomically. An existing file keeps
// its permission bits; a new one gets 0666 less the umask. The folder must exist.
// Fails with Io (the operating system's text); the target is then left as it was.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

} // namespace mirelo
