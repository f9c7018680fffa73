/*
 * Checks the strict JSON parsers, which return either a value or an error text and refuse input
 * that a lenient parser would let through.
 */
#include "mirelo/json_strict.hpp"

#include <gtest/gtest.h>

TEST(JsonStrictTest, AcceptsOneValueWithTrailingBlanks) {
    // Writing the value back gives "b" before "a", so the ordered variant keeps the order of the
    // input.
    auto v = mirelo::parse_ordered_json_strict(" {\"b\": 1, \"a\": [1, {\"b\": 2}]} \r\n\t");
    ASSERT_TRUE(v.has_value()) << v.error();
    EXPECT_EQ(v->dump(), "{\"b\":1,\"a\":[1,{\"b\":2}]}");
}

TEST(JsonStrictTest, RefusesDuplicatesBomAndTrailingText) {
    struct Case {
        const char* text;
        const char* error_part;
    };
    // The second row repeats "a" with a nested object in between, so the keys seen in the outer
    // object must be remembered across the inner one.
    const Case cases[] = {
        {"{\"a\":1,\"a\":2}", "duplicate key `a`"},
        {"{\"x\":{\"a\":1,\"b\":{},\"a\":3}}", "duplicate key `a`"},
        {"\xEF\xBB\xBF{}", "byte-order mark"},
        {"{} x", "parse error"},
        {"", "parse error"},
    };
    for (const auto& c : cases) {
        auto v = mirelo::parse_json_strict(c.text);
        ASSERT_FALSE(v.has_value()) << c.text;
        EXPECT_NE(v.error().find(c.error_part), std::string::npos) << v.error();
    }
    // The same key in sibling objects is no duplicate.
    EXPECT_TRUE(mirelo::parse_json_strict("[{\"a\":1},{\"a\":2}]").has_value());
}
