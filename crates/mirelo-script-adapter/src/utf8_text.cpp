#include "utf8_text.hpp"

#include <cstdint>

namespace mirelo::script {

std::size_t incomplete_utf8_tail(std::string_view bytes) {
    const std::size_t size = bytes.size();
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const auto lead = static_cast<std::uint8_t>(bytes[size - back]);
        if ((lead & 0xC0) == 0x80) {
            continue; // a continuation byte: the lead is further back
        }
        const std::size_t need = lead >= 0xC2 && lead <= 0xDF   ? 2
                                 : lead >= 0xE0 && lead <= 0xEF ? 3
                                 : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                                : 0;
        if (back >= need) {
            return 0; // complete, or not a lead byte at all
        }
        if (back >= 2) {
            // The second byte's range depends on the lead (no overlong forms, surrogates
            // or values past U+10FFFF).
            const auto second = static_cast<std::uint8_t>(bytes[size - back + 1]);
            const std::uint8_t lo = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
            const std::uint8_t hi = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
            if (second < lo || second > hi) {
                return 0;
            }
        }
        return back;
    }
    return 0;
}

} // namespace mirelo::script
