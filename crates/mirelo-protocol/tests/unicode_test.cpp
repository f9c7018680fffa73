#include "mirelo/unicode.hpp"

#include <string>

#include <gtest/gtest.h>

TEST(UnicodeTest, LowerCasesByTheUnicodeMapping) {
    EXPECT_EQ(mirelo::to_lower_unicode("PyTHON \xC3\x84\xCE\xA3\xD0\x96 \xEF\xBC\xA1"),
              "python \xC3\xA4\xCF\x83\xD0\xB6 \xEF\xBD\x81");
    EXPECT_EQ(mirelo::to_lower_unicode("\xC4\xB0"), "i\xCC\x87");
    EXPECT_EQ(mirelo::to_lower_unicode("A\xFF\xE2\x82Z"), "a\xFF\xE2\x82z"); // broken bytes kept
    EXPECT_EQ(mirelo::to_lower_unicode(""), "");
}

// What a reader of a child's output holds back for the next piece: only the start of a
// character that the next bytes can still complete.
TEST(UnicodeTest, IncompleteTailIsOnlyAPrefixThatCanComplete) {
    const struct {
        std::string bytes;
        std::size_t tail;
    } cases[] = {
        {"", 0},
        {"abc", 0},
        {"ab\xC3", 1},           // first byte of a two-byte character
        {"a\xE2\x82", 2},        // two of three
        {"x\xF0\x9F\x98", 3},    // three of four
        {"\xC3\xA9", 0},         // whole
        {"\xF0\x9F\x98\x80", 0}, // whole
        {"\xC3\xA9\xE2\x82", 2}, // a whole character, then a cut one
        {"\x80\x80\x80\x80", 0}, // continuation bytes only: nothing to wait for
        {"\xE0\x80", 0},         // overlong: can never complete
        {"\xED\xA0", 0},         // surrogate
        {"\xF4\x90\x80", 0},     // past U+10FFFF
        // Bytes that begin no character at all: never held back.
        {"a\xC0", 0},
        {"a\xC1", 0},
        {"a\xF5", 0},
        {"a\xF7\x80", 0},
        {"a\xF8", 0},
        {"a\xFE", 0},
        {"a\xFF", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mirelo::incomplete_utf8_tail(c.bytes), c.tail)
            << ::testing::PrintToString(c.bytes);
    }
}
