/*
 * Pins the text that numbers turn into, comparing whole strings. Floats have two forms:
 * append_float_text writes positional digits without an exponent, while append_lua_number_text
 * keeps Lua's look, so 3.0 gives "3" from the first and "3.0" from the second. The functions
 * append to a string the caller owns.
 */
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "mirelo/lua/value_text.hpp"

namespace mirelo::lua {
namespace {

std::string float_text(double v) {
    std::string out;
    append_float_text(out, v);
    return out;
}

// The shortest digits that identify the double are placed by its exponent and padded with zeros:
// 1.5e-7 has digits 15 and becomes 0.00000015, and the largest double is 17 digits plus 292 zeros.
TEST(FloatText, ShortestRoundTripDigitsWrittenPositionally) {
    const struct {
        double value;
        std::string text;
    } cases[] = {
        {3.0, "3"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e21, "1000000000000000000000"},
        {1.5e-7, "0.00000015"},
        {-0.0, "-0"},
        {0.0, "0"},
        {9007199254740992.0, "9007199254740992"},       // 2^53
        {9223372036854775808.0, "9223372036854776000"}, // 2^63: shortest digits, then zeros
        {-2.5, "-2.5"},
        {123.456, "123.456"},
        {1e100, "1" + std::string(100, '0')},
        {5e-324, "0." + std::string(323, '0') + "5"},
        {std::numeric_limits<double>::max(), "17976931348623157" + std::string(292, '0')},
        {1.0 / 3.0, "0.3333333333333333"},
        {100.0, "100"},
        {0.001, "0.001"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(float_text(c.value), c.text) << c.value;
    }
}

// Infinity keeps its sign, but NaN loses it.
TEST(FloatText, NonFiniteValues) {
    EXPECT_EQ(float_text(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(float_text(-std::numeric_limits<double>::infinity()), "-inf");
    EXPECT_EQ(float_text(std::nan("")), "NaN");
    EXPECT_EQ(float_text(-std::nan("")), "NaN");
}

TEST(FloatText, EveryTextReadsBackAsTheSameValue) {
    const double values[] = {0.1,
                             2.0 / 3.0,
                             1e-5,
                             6.02214076e23,
                             1.7976931348623157e308,
                             2.2250738585072014e-308,
                             4.9e-324,
                             12345.678901234567};
    for (double v : values) {
        // Compares with no tolerance, down to the smallest subnormal: one digit too few would read
        // back as a neighbouring double.
        EXPECT_EQ(std::strtod(float_text(v).c_str(), nullptr), v) << float_text(v);
    }
}

TEST(IntegerText, FullRange) {
    std::string out;
    // The minimum has no positive counterpart in 64 bits, so negating it before writing digits
    // would overflow.
    append_integer_text(out, std::numeric_limits<std::int64_t>::min());
    out += ' ';
    append_integer_text(out, std::numeric_limits<std::int64_t>::max());
    out += ' ';
    append_integer_text(out, 0);
    EXPECT_EQ(out, "-9223372036854775808 9223372036854775807 0");
}

// Fourteen significant digits, so 2/3 ends in 67 after twelve sixes and 1e15 switches to an
// exponent. Text that would look like an integer gains ".0".
TEST(LuaNumberText, FollowsLuasOwnConversion) {
    const struct {
        double value;
        const char* text;
    } cases[] = {{3.0, "3.0"},
                 {0.1, "0.1"},
                 {1e21, "1e+21"},
                 {-0.0, "-0.0"},
                 {2.0 / 3.0, "0.66666666666667"},
                 {1e15, "1e+15"},
                 {100.0, "100.0"}};
    for (const auto& c : cases) {
        std::string out;
        append_lua_number_text(out, c.value);
        EXPECT_EQ(out, c.text);
    }
}

} // namespace
} // namespace mirelo::lua
