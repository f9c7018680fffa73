// Unicode lower-casing (language ids, file extensions), beside the UTF-8 basics of
// mirelo/wire.hpp (validity, lossy decoding, trimming of Unicode white space).
#pragma once

#include <string>
#include <string_view>

#include "mirelo/wire.hpp"

namespace mirelo {

// Appends the UTF-8 form of the code point `cp`.
void append_utf8(std::string& out, char32_t cp);

// `text` lower-cased character by character by the Unicode case mapping; bytes that are
// not UTF-8 are kept as they are.
std::string to_lower_unicode(std::string_view text);

} // namespace mirelo
