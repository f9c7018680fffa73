#include "mirelo/unicode.hpp"

#include <cstdint>
#include <cstring>
#include <cwctype>
#include <locale.h>
#include <optional>

namespace mirelo {

namespace {

// What a lead byte begins: the length of its sequence (0 for a byte that begins none)
// and the range its second byte must lie in, which rules out overlong forms, surrogates
// and values past U+10FFFF.
struct Lead {
    std::size_t length;
    unsigned char lo = 0x80, hi = 0xBF;
};

constexpr Lead lead_of(unsigned char b0) noexcept {
    if (b0 < 0x80) {
        return {1};
    }
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        return {2};
    }
    if (b0 == 0xE0) {
        return {3, 0xA0};
    }
    if (b0 == 0xED) {
        return {3, 0x80, 0x9F};
    }
    if (b0 >= 0xE1 && b0 <= 0xEF) {
        return {3};
    }
    if (b0 == 0xF0) {
        return {4, 0x90};
    }
    if (b0 >= 0xF1 && b0 <= 0xF3) {
        return {4};
    }
    if (b0 == 0xF4) {
        return {4, 0x80, 0x8F};
    }
    return {0};
}

bool is_unicode_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Length of the valid sequence starting at `s[i]`, or 0 and the length of the maximal
// invalid prefix in `bad` (at least 1).
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) noexcept {
    const Lead lead = lead_of(static_cast<unsigned char>(s[i]));
    if (lead.length == 0) {
        bad = 1;
        return 0;
    }
    unsigned char lo = lead.lo, hi = lead.hi;
    for (std::size_t j = 1; j < lead.length; ++j) {
        if (i + j >= s.size()) {
            bad = j;
            return 0;
        }
        const auto b = static_cast<unsigned char>(s[i + j]);
        if (b < lo || b > hi) {
            bad = j;
            return 0;
        }
        lo = 0x80, hi = 0xBF;
    }
    return lead.length;
}

struct Decoded {
    char32_t code_point;
    std::size_t length; // bytes used; for an ill-formed sequence, the bytes to keep as they are
    bool valid;
};

// Decodes the character at `text[pos]` (pos < size). An ill-formed sequence reports the
// length of its maximal valid prefix (at least one byte).
Decoded decode_at(std::string_view text, std::size_t pos) noexcept {
    std::size_t bad = 0;
    const std::size_t length = utf8_sequence(text, pos, bad);
    if (length == 0) {
        return {0xFFFD, bad, false};
    }
    static constexpr unsigned char kLeadBits[] = {0x7F, 0x1F, 0x0F, 0x07};
    char32_t cp = static_cast<unsigned char>(text[pos]) & kLeadBits[length - 1];
    for (std::size_t k = 1; k < length; ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(text[pos + k]) & 0x3F);
    }
    return {cp, length, true};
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

bool is_valid_utf8(std::string_view s) noexcept {
    std::size_t i = 0, bad = 0;
    while (i < s.size()) {
        // Runs of ASCII (most file contents), eight bytes at a time.
        while (i + 8 <= s.size()) {
            std::uint64_t word;
            std::memcpy(&word, s.data() + i, 8);
            if (word & 0x8080808080808080ull) {
                break;
            }
            i += 8;
        }
        if (i >= s.size()) {
            break;
        }
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const auto len = utf8_sequence(s, i, bad);
        if (len == 0) {
            return false;
        }
        i += len;
    }
    return true;
}

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0, run = 0, bad = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const auto len = utf8_sequence(s, i, bad);
        if (len != 0) {
            i += len;
            continue;
        }
        out.append(s.substr(run, i - run));
        out.append("\xEF\xBF\xBD");
        i += bad;
        run = i;
    }
    out.append(s.substr(run));
    return out;
}

std::string_view trim_unicode_space(std::string_view s) noexcept {
    // Leading: decode forward.
    std::size_t b = 0;
    while (b < s.size()) {
        const auto c0 = static_cast<unsigned char>(s[b]);
        char32_t cp;
        std::size_t len;
        if (c0 < 0x80) {
            cp = c0, len = 1;
        } else if ((c0 & 0xE0) == 0xC0 && b + 1 < s.size()) {
            cp = ((c0 & 0x1F) << 6) | (s[b + 1] & 0x3F), len = 2;
        } else if ((c0 & 0xF0) == 0xE0 && b + 2 < s.size()) {
            cp = ((c0 & 0x0F) << 12) | ((s[b + 1] & 0x3F) << 6) | (s[b + 2] & 0x3F), len = 3;
        } else {
            break; // no white space is four bytes long
        }
        if (!is_unicode_space(cp)) {
            break;
        }
        b += len;
    }
    std::size_t e = s.size();
    while (e > b) {
        std::size_t start = e - 1;
        while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 &&
               e - start < 4) {
            --start;
        }
        const auto c0 = static_cast<unsigned char>(s[start]);
        const std::size_t len = e - start;
        char32_t cp;
        if (len == 1 && c0 < 0x80) {
            cp = c0;
        } else if (len == 2 && (c0 & 0xE0) == 0xC0) {
            cp = ((c0 & 0x1F) << 6) | (s[start + 1] & 0x3F);
        } else if (len == 3 && (c0 & 0xF0) == 0xE0) {
            cp = ((c0 & 0x0F) << 12) | ((s[start + 1] & 0x3F) << 6) | (s[start + 2] & 0x3F);
        } else {
            break;
        }
        if (!is_unicode_space(cp)) {
            break;
        }
        e = start;
    }
    return s.substr(b, e - b);
}

std::size_t incomplete_utf8_tail(std::string_view bytes) noexcept {
    const std::size_t size = bytes.size();
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[size - back]);
        if ((byte & 0xC0) == 0x80) {
            continue; // a continuation byte: the lead is further back
        }
        const Lead lead = lead_of(byte);
        if (back >= lead.length) {
            return 0; // complete, or not a lead byte at all
        }
        if (back >= 2) {
            const auto second = static_cast<unsigned char>(bytes[size - back + 1]);
            if (second < lead.lo || second > lead.hi) {
                return 0; // can never become a character
            }
        }
        return back;
    }
    return 0;
}

} // namespace mirelo
