#include "mirelo/unicode.hpp"

#include <gtest/gtest.h>

TEST(UnicodeTest, LowerCasesByTheUnicodeMapping) {
    EXPECT_EQ(mirelo::to_lower_unicode("PyTHON \xC3\x84\xCE\xA3\xD0\x96 \xEF\xBC\xA1"),
              "python \xC3\xA4\xCF\x83\xD0\xB6 \xEF\xBD\x81");
    EXPECT_EQ(mirelo::to_lower_unicode("\xC4\xB0"), "i\xCC\x87");
    EXPECT_EQ(mirelo::to_lower_unicode("A\xFF\xE2\x82Z"), "a\xFF\xE2\x82z"); // broken bytes kept
    EXPECT_EQ(mirelo::to_lower_unicode(""), "");
}
