// The compiled-in asset table against the built front-end folder it was made from.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include <gtest/gtest.h>

#include "app_context.hpp"
#include "assets.hpp"

namespace fs = std::filesystem;
using namespace mirelo::desktop;

namespace {

std::string read_bytes(const fs::path& path) {
    // Binary mode keeps line endings untranslated, which a byte comparison needs. A file that
    // cannot be opened reads as empty.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const fs::path kDist = MIRELO_EMBEDDED_PAGE;

} // namespace

TEST(AssetTable, HoldsEveryBuiltFileByteForByte) {
    std::set<std::string> on_disk;
    for (const auto& entry : fs::recursive_directory_iterator(kDist)) {
        if (entry.is_regular_file()) {
            // Builds the key in the form the table uses: a file `a/b.js` below the folder becomes
            // `/a/b.js`, with forward slashes on every platform.
            on_disk.insert("/" + fs::relative(entry.path(), kDist).generic_string());
        }
    }
    std::set<std::string> keys;
    for (const AssetEntry& entry : asset_table()) {
        keys.emplace(entry.key);
        auto bytes = decompress_asset(entry);
        ASSERT_TRUE(bytes) << bytes.error();
        // The leading slash is cut off because joining a path with an absolute one would discard
        // `kDist`.
        EXPECT_EQ(*bytes, read_bytes(kDist / entry.key.substr(1))) << entry.key;
        // Small or already compressed files may grow a little under brotli, so 16 extra bytes are
        // allowed: a 100-byte file may take up to 116.
        EXPECT_LE(entry.brotli.size(), entry.size + 16) << entry.key;
    }
    // Equality works both ways: it finds a built file absent from the table and a table entry with
    // no file behind it.
    EXPECT_EQ(keys, on_disk);
    EXPECT_TRUE(keys.contains("/index.html"));
}

TEST(AssetTable, LooksUpExactKeysWithRootAsThePage) {
    const auto table = asset_table();
    const AssetEntry* root = find_asset(table, "/");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->key, "/index.html");
    EXPECT_EQ(root->content_type, "text/html");
    // Only `/` is an alias. Other spellings are not normalised, so case, a doubled slash or `..`
    // lead to no entry.
    for (const char* missing : {"", "index.html", "/INDEX.HTML", "/index.html/", "/missing.js",
                                "/../index.html", "//index.html"}) {
        EXPECT_EQ(find_asset(table, missing), nullptr) << missing;
    }
}

TEST(AssetTable, ContentTypeFollowsTheExtension) {
    const std::pair<std::string_view, std::string_view> expected[] = {
        {".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"},
        {".png", "image/png"},  {".woff2", "font/woff2"},
    };
    for (const AssetEntry& entry : asset_table()) {
        for (const auto& [ext, type] : expected) {
            // Entries with an extension outside the list are passed over unchecked.
            if (entry.key.ends_with(ext)) {
                EXPECT_EQ(entry.content_type, type) << entry.key;
            }
        }
    }
}

TEST(AssetTable, ADamagedStreamIsAFailureNotACrash) {
    // The entry claims 100 unpacked bytes but holds plain text. The failure must come back as an
    // error that names the asset.
    const AssetEntry damaged{"/x.js", "text/javascript", 100, "not brotli at all"};
    auto bytes = decompress_asset(damaged);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error(), "asset /x.js is damaged");
}
