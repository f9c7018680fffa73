// Unicode text rules of the runtime manager: UTF-8 validity, lossy conversion of paths,
// trimming of Unicode white space and Unicode lower-casing (language ids, extensions).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace mirelo {

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes) noexcept;

// `bytes` as UTF-8 text with every maximal ill-formed sequence replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// A path as text, bytes that are not UTF-8 replaced by U+FFFD.
inline std::string path_to_text(const std::filesystem::path& path) {
    return utf8_lossy(path.native());
}

// `text` without leading and trailing characters of the Unicode White_Space property.
// A broken UTF-8 sequence is never white space.
std::string_view trim_unicode_space(std::string_view text) noexcept;

// `text` lower-cased character by character by the Unicode case mapping; bytes that are
// not UTF-8 are kept as they are.
std::string to_lower_unicode(std::string_view text);

} // namespace mirelo
