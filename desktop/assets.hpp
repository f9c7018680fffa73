// The front-end's files, compiled into the program: the asset table.
//
// Every file of the built front-end folder is one entry, keyed by its path below that
// folder with a leading "/" ("/index.html", "/fonts/x.woff2") and stored as a brotli
// stream. Nothing of the front-end is read from disk at run time; an entry is
// decompressed when the web view asks for it.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace mirelo::desktop {

struct AssetEntry {
    std::string_view key;          // "/index.html"
    std::string_view content_type; // from the key's extension, e.g. "text/css"
    std::size_t size;              // the file's size before compression
    std::string_view brotli;       // the file's bytes as one brotli stream
};

// Every entry of the front-end, sorted by key (generated at build time).
std::span<const AssetEntry> asset_table();
// The program's icon pictures ("/icon-32.png", ...), the same way.
std::span<const AssetEntry> icon_table();

// The entry for a request path: exact key match, with "/" standing for "/index.html".
// Null for a path that is not a key.
const AssetEntry* find_asset(std::span<const AssetEntry> table, std::string_view path);

// The entry's original bytes.
std::expected<std::string, std::string> decompress_asset(const AssetEntry& entry);

} // namespace mirelo::desktop
