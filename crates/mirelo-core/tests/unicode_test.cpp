/*
 * Checks UTF-8 validation, lossy repair, trimming, lower-casing and language id normalization on
 * byte strings, including input that is not valid UTF-8.
 */
#include "mirelo/unicode.hpp"

#include <gtest/gtest.h>

#include "mirelo/core.hpp"

TEST(UnicodeTest, ValidityAndLossyConversion) {
    EXPECT_TRUE(mirelo::is_valid_utf8("plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"));
    for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\xFF"}) {
        EXPECT_FALSE(mirelo::is_valid_utf8(bad)) << bad;
    }
    // One U+FFFD per maximal ill-formed sequence.
    EXPECT_EQ(mirelo::utf8_lossy("a\xE2\x82z"), "a\xEF\xBF\xBDz");
    // Neither byte can begin a sequence, so each gets its own U+FFFD; the cut-off prefix above
    // shares one across its two bytes.
    EXPECT_EQ(mirelo::utf8_lossy("a\xFF\xFEz"), "a\xEF\xBF\xBD\xEF\xBF\xBDz");
    EXPECT_EQ(mirelo::utf8_lossy("\xF0\x9F\x98"), "\xEF\xBF\xBD");
    EXPECT_EQ(mirelo::path_to_text(std::filesystem::path("/tmp/caf\xE9")), "/tmp/caf\xEF\xBF\xBD");
}

TEST(UnicodeTest, TrimsUnicodeWhiteSpaceAndLowerCases) {
    EXPECT_EQ(mirelo::trim_unicode_space("\xE3\x80\x80 \t a b \n\xC2\x85"), "a b");
    EXPECT_EQ(mirelo::trim_unicode_space(" \xE2\x80\x8B "),
              "\xE2\x80\x8B"); // zero width: not space
    EXPECT_EQ(mirelo::trim_unicode_space("   "), "");
    EXPECT_EQ(mirelo::to_lower_unicode("PyTHON \xC3\x84\xCE\xA3\xD0\x96"),
              "python \xC3\xA4\xCF\x83\xD0\xB6");
    // One code point lower-cases to two, so the result can be longer than the input.
    EXPECT_EQ(mirelo::to_lower_unicode("\xC4\xB0"), "i\xCC\x87");
    // An invalid byte passes through unchanged here, unlike in utf8_lossy.
    EXPECT_EQ(mirelo::to_lower_unicode("A\xFF"), "a\xFF");
    EXPECT_EQ(mirelo::normalize_language_id("\xC2\xA0 PyThon\xE2\x80\x83"), "python");
}
