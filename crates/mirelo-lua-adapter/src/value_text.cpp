/*
 * Appends numbers to a caller's string: doubles as plain digits without an exponent, integers in
 * decimal, and doubles the way Lua itself shows them. The functions share no state and keep what
 * the string already holds.
 */
#include "mirelo/lua/value_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

namespace mirelo::lua {

void append_float_text(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)xx.
    char sci[40];
    const auto [end, ec] =
        std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    if (ec != std::errc{}) {
        return; // cannot happen: 40 bytes hold every double
    }
    const char* p = sci;
    if (*p == '-') {
        out += '-';
        ++p;
    }
    char digits[20];
    std::size_t count = 0;
    for (; p < end && *p != 'e'; ++p) {
        if (*p != '.') {
            digits[count++] = *p;
        }
    }
    int exponent = 0;
    // from_chars accepts a minus but no plus sign, so a plus is skipped first.
    std::from_chars(p + 1 + (p[1] == '+'), end, exponent);

    // The value is 0.d1d2...dn times 10^(exponent+1): `point` digits stand before the point.
    const int point = exponent + 1;
    const std::string_view all(digits, count);
    // Digits 15 with exponent -7 give point -6 and 0.00000015; 12 with exponent 3 gives 1200;
    // 12345 with exponent 2 gives 123.45.
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += all;
    } else if (static_cast<std::size_t>(point) >= count) {
        out += all;
        out.append(static_cast<std::size_t>(point) - count, '0');
    } else {
        out += all.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += all.substr(static_cast<std::size_t>(point));
    }
}

void append_integer_text(std::string& out, std::int64_t value) {
    char buf[24];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, end);
}

void append_lua_number_text(std::string& out, double value) {
    char buf[64];
    const auto res = fmt::format_to_n(buf, sizeof buf, "{:.14g}", value);
    const std::string_view text(buf, res.out);
    out += text;
    // Text that reads as an integer gets a fraction: 42 becomes 42.0, while 1e+15 and inf hold
    // other characters and stay.
    if (text.find_first_not_of("-0123456789") == std::string_view::npos) {
        out += ".0";
    }
}

} // namespace mirelo::lua
