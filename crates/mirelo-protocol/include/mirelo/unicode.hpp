// UTF-8 and Unicode basics shared by both ends of the adapter protocol: validity, lossy
// decoding, the incomplete tail of a piece of output, white-space trimming and
// lower-casing (language ids, file extensions).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mirelo {

// UTF-8 decoding with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes) noexcept;
// Unicode white space trimmed from both ends of valid UTF-8 text.
std::string_view trim_unicode_space(std::string_view text) noexcept;

// Length of the end of `bytes` that begins a multi-byte UTF-8 character but stops before
// its last byte (0 to 3): what a reader of a child's output holds back until the next
// piece arrives. Bytes that can never become a character are not held back.
std::size_t incomplete_utf8_tail(std::string_view bytes) noexcept;

// Appends the UTF-8 form of the code point `cp`.
void append_utf8(std::string& out, char32_t cp);

// `text` lower-cased character by character by the Unicode case mapping; bytes that are
// not UTF-8 are kept as they are.
std::string to_lower_unicode(std::string_view text);

} // namespace mirelo
