// File digests.
#pragma once

#include <filesystem>
#include <string>

#include "mirelo/error.hpp"

namespace mirelo {

// The SHA-256 digest of a file's bytes as 64 lower-case hexadecimal digits; Io when the
// file cannot be opened or read.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

} // namespace mirelo
