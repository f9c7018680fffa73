// UTF-8 helpers for text that comes from files and child processes: validation, lossy
// decoding with U+FFFD for every broken sequence, and trimming of Unicode white space.
#pragma once

#include <string>
#include <string_view>

namespace mirelo::script {

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8 text: every maximal invalid or incomplete sequence becomes one
// U+FFFD, so the result is always well-formed and safe to put into a JSON line.
std::string decode_utf8_lossy(std::string_view bytes);

// `text` without leading and trailing characters of the Unicode White_Space property.
// `text` must be valid UTF-8; a broken sequence is never treated as white space.
std::string_view trim_unicode_space(std::string_view text);

} // namespace mirelo::script
