/*
 * Builds quoted TOML strings byte by byte; string() sizes a buffer and leaves the quoting and
 * escaping to append_string().
 */
#include "toml_text.hpp"

#include <fmt/format.h>

namespace mirelo::toml_text {

void append_string(std::string& out, std::string_view text) {
    out += '"';
    for (const char ch : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass the c < 0x20
        // test; the unsigned value keeps it out.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += fmt::format("\\u{:04X}", c);
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

std::string string(std::string_view text) {
    std::string out;
    // The 2 covers the quotes; escapes can still make the string grow.
    out.reserve(text.size() + 2);
    append_string(out, text);
    return out;
}

} // namespace mirelo::toml_text
