#include "utf8_text.hpp"

#include <gtest/gtest.h>

namespace mirelo::script {
namespace {

TEST(Utf8Text, LossyDecodingReplacesEachBrokenSequence) {
    const std::string fffd = "\xEF\xBF\xBD";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain ascii", "plain ascii"},
        {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80"},
        {"a\xFFz", "a" + fffd + "z"},
        {"\xC3", fffd},                                  // cut after the lead byte
        {"\xA9", fffd},                                  // a lone continuation byte
        {"\xE2\x80", fffd},                              // an incomplete three-byte form
        {"\xF0\x9F\x98z", fffd + "z"},                   // one replacement for the whole prefix
        {"\xC0\xAF", fffd + fffd},                       // overlong form
        {"\xED\xA0\x80", fffd + fffd + fffd},            // surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd}, // past U+10FFFF
        {std::string("nul\0in", 6), std::string("nul\0in", 6)},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(decode_utf8_lossy(in), out) << ::testing::PrintToString(in);
        EXPECT_TRUE(is_valid_utf8(decode_utf8_lossy(in)));
        EXPECT_EQ(is_valid_utf8(in), in == out) << ::testing::PrintToString(in);
    }
}

TEST(Utf8Text, TrimsUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trim_unicode_space(" \t\r\n\v\fx y\xC2\xA0\xE3\x80\x80"), "x y");
    EXPECT_EQ(trim_unicode_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx"); // zero width space is not
    EXPECT_EQ(trim_unicode_space("\xE2\x80\xA8\xE2\x80\xA9"), "");
    EXPECT_EQ(trim_unicode_space("\xC3\xA9"), "\xC3\xA9");
    EXPECT_EQ(trim_unicode_space(""), "");
}

} // namespace
} // namespace mirelo::script
