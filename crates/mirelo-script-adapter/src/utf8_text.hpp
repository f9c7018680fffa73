// Cutting child output into pieces without cutting a character in two.
#pragma once

#include <cstddef>
#include <string_view>

namespace mirelo::script {

// Length of the end of `bytes` that begins a multi-byte UTF-8 character but stops before
// its last byte (0 to 3): what a reader holds back until the next piece arrives. Bytes
// that can never become a character are not held back.
std::size_t incomplete_utf8_tail(std::string_view bytes);

} // namespace mirelo::script
