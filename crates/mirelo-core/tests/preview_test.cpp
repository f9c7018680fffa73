#include "mirelo/preview.hpp"

#include <gtest/gtest.h>

using mirelo::percent_decode_path;
using mirelo::preview_entry_path;

TEST(PreviewEntryPath, SeparatorsAreTrimmedAndTurnedForward) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "index.html"},
        {"", "index.html"},
        {"/", "index.html"},
        {"\\", "index.html"},
        {"/\\/", "index.html"},
        {"page.html", "page.html"},
        {"\\docs\\guide\\start.html", "docs/guide/start.html"},
        {"//a/b\\c.html", "a/b/c.html"},
        {"a b%20.html", "a b%20.html"},
    };
    for (const auto& [entry, expected] : cases) {
        EXPECT_EQ(preview_entry_path(entry), expected) << entry.value_or("<none>");
    }
}

TEST(PercentDecodePath, DecodesOnlyWellFormedEscapes) {
    const std::pair<std::string, std::string> cases[] = {
        {"/a%20b.txt", "/a b.txt"},
        {"/%41%62%63", "/Abc"},
        {"/%2e%2E/x", "/../x"},
        {"/100%zz", "/100%zz"},
        {"/a%4", "/a%4"},
        {"/a%", "/a%"},
        {"/a+b", "/a+b"},
        {"/%C3%A9t%C3%A9", "/\xC3\xA9t\xC3\xA9"},
        {"/%FF.txt", "/\xEF\xBF\xBD.txt"},
        {"/%e2%82", "/\xEF\xBF\xBD"},
        {"%%41", "%A"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(percent_decode_path(text), expected) << text;
    }
    EXPECT_EQ(percent_decode_path("/a%00b"), std::string("/a\0b", 4));
}

TEST(PreviewInfo, SerializesWithKeysInOrder) {
    const mirelo::PreviewInfo info{"http://127.0.0.1:8080/index.html", 8080, "/srv/site"};
    EXPECT_EQ(mirelo::serialize_preview_info(info).dump(),
              R"({"url":"http://127.0.0.1:8080/index.html","port":8080,"root":"/srv/site"})");
}
