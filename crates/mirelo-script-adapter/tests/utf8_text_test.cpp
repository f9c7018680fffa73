#include "utf8_text.hpp"

#include <gtest/gtest.h>

namespace mirelo::script {
namespace {

TEST(Utf8Text, IncompleteTailIsOnlyAValidPrefix) {
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"", 0},
        {"abc", 0},
        {"ab\xC3", 1},
        {"\xE2\x80", 2},
        {"x\xF0\x9F\x98", 3},
        {"\xC3\xA9", 0},         // complete
        {"\xF0\x9F\x98\x80", 0}, // complete
        {"\xE0\x80", 0},         // overlong: can never complete
        {"\xED\xA0", 0},         // surrogate
        {"\xF4\x90\x80", 0},     // past U+10FFFF
        {"a\xFF", 0},            // not a lead byte
        {"\x80\x80\x80", 0},     // continuation bytes only
        {"\xC3\xA9\xE2\x82", 2}, // a complete character, then a cut one
    };
    for (const auto& [bytes, tail] : cases) {
        EXPECT_EQ(incomplete_utf8_tail(bytes), tail) << ::testing::PrintToString(bytes);
    }
}

} // namespace
} // namespace mirelo::script
