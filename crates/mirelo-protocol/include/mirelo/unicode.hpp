// Unicode text rules beyond the UTF-8 basics of mirelo/wire.hpp (validity, lossy
// decoding, trimming of Unicode white space): paths as text and Unicode lower-casing
// (language ids, file extensions).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "mirelo/wire.hpp"

namespace mirelo {

// A path as text, bytes that are not UTF-8 replaced by U+FFFD.
inline std::string path_to_text(const std::filesystem::path& path) {
    return utf8_lossy(path.native());
}

// `text` lower-cased character by character by the Unicode case mapping; bytes that are
// not UTF-8 are kept as they are.
std::string to_lower_unicode(std::string_view text);

} // namespace mirelo
