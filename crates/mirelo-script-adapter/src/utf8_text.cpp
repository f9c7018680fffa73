#include "utf8_text.hpp"

#include <cstdint>

namespace mirelo::script {

namespace {

// Length of the well-formed sequence at the start of `bytes`, or 0 when there is none;
// `bad_prefix` gets the length of the maximal ill-formed prefix to replace.
std::size_t sequence_length(std::string_view bytes, std::size_t& bad_prefix) {
    const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t lead = at(0);
    bad_prefix = 1;
    if (lead < 0x80) {
        return 1;
    }
    std::size_t need = 0;
    std::uint8_t lo = 0x80;
    std::uint8_t hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) {
            lo = 0xA0;
        } else if (lead == 0xED) {
            hi = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) {
            lo = 0x90;
        } else if (lead == 0xF4) {
            hi = 0x8F;
        }
    } else {
        return 0;
    }
    for (std::size_t i = 1; i <= need; ++i) {
        if (i >= bytes.size()) {
            return 0;
        }
        const std::uint8_t b = at(i);
        const std::uint8_t min = i == 1 ? lo : 0x80;
        const std::uint8_t max = i == 1 ? hi : 0xBF;
        if (b < min || b > max) {
            return 0;
        }
        bad_prefix = i + 1;
    }
    return need + 1;
}

char32_t decode_at(std::string_view text, std::size_t pos, std::size_t len) {
    const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(text[pos + i]); };
    switch (len) {
    case 1:
        return b(0);
    case 2:
        return (char32_t(b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
        return (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
        return (char32_t(b(0) & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) |
               (char32_t(b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

} // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t bad = 0;
        const std::size_t len = sequence_length(bytes.substr(pos), bad);
        if (len == 0) {
            return false;
        }
        pos += len;
    }
    return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t bad = 0;
        const std::size_t len = sequence_length(bytes.substr(pos), bad);
        if (len == 0) {
            out += replacement;
            pos += bad;
        } else {
            out.append(bytes, pos, len);
            pos += len;
        }
    }
    return out;
}

std::string_view trim_unicode_space(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end) {
        std::size_t bad = 0;
        const std::size_t len = sequence_length(text.substr(begin, end - begin), bad);
        if (len == 0 || !is_white_space(decode_at(text, begin, len))) {
            break;
        }
        begin += len;
    }
    while (end > begin) {
        // Step back to the start of the last character.
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 &&
               (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        std::size_t bad = 0;
        const std::size_t len = sequence_length(text.substr(start, end - start), bad);
        if (len != end - start || !is_white_space(decode_at(text, start, len))) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

} // namespace mirelo::script
