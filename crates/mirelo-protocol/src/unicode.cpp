#include "mirelo/unicode.hpp"

#include <cwctype>
#include <locale.h>
#include <optional>

namespace mirelo {

namespace {

struct Decoded {
    char32_t code_point;
    std::size_t length; // bytes used; for an ill-formed sequence, the bytes to keep as they are
    bool valid;
};

// Decodes the character at `text[pos]` (pos < size). An ill-formed sequence reports the
// length of its maximal valid prefix (at least one byte).
Decoded decode_at(std::string_view text, std::size_t pos) noexcept {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    std::size_t need;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        cp = lead & 0x0F;
        if (lead == 0xE0) {
            lo = 0xA0;
        } else if (lead == 0xED) {
            hi = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        cp = lead & 0x07;
        if (lead == 0xF0) {
            lo = 0x90;
        } else if (lead == 0xF4) {
            hi = 0x8F;
        }
    } else {
        return {0xFFFD, 1, false};
    }
    std::size_t used = 1;
    for (std::size_t k = 0; k < need; ++k) {
        const std::size_t i = pos + 1 + k;
        if (i >= text.size()) {
            return {0xFFFD, used, false};
        }
        const unsigned char b = byte(i);
        const unsigned char min = k == 0 ? lo : 0x80;
        const unsigned char max = k == 0 ? hi : 0xBF;
        if (b < min || b > max) {
            return {0xFFFD, used, false};
        }
        cp = (cp << 6) | (b & 0x3F);
        ++used;
    }
    return {cp, used, true};
}

// The C library's case tables of the built-in C.UTF-8 locale, whatever the program's own
// locale is; nullopt where that locale is missing (ASCII rules are used then).
std::optional<locale_t> utf8_ctype() {
    static const std::optional<locale_t> locale = []() -> std::optional<locale_t> {
        locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return l ? std::optional<locale_t>(l) : std::nullopt;
    }();
    return locale;
}

} // namespace

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string to_lower_unicode(std::string_view text) {
    const auto locale = utf8_ctype();
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const Decoded d = decode_at(text, pos);
        if (!d.valid) {
            out.append(text.substr(pos, d.length));
        } else if (d.code_point == 0x130) {
            // Capital I with dot above lower-cases to two characters: i and a combining dot.
            out += "i\xCC\x87";
        } else if (d.code_point < 0x80 || !locale) {
            const char32_t c = d.code_point;
            append_utf8(out, c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        } else {
            append_utf8(out, static_cast<char32_t>(
                                 ::towlower_l(static_cast<wint_t>(d.code_point), *locale)));
        }
        pos += d.length;
    }
    return out;
}

} // namespace mirelo
