/*
 * Looks up front-end files by request path and unpacks them on demand. The lookup is a binary
 * search, so the table must stay sorted by key in byte order; the returned pointer refers into
 * that table.
 */
#include "assets.hpp"

#include <algorithm>

#include <brotli/decode.h>
#include <fmt/format.h>

namespace mirelo::desktop {

const AssetEntry* find_asset(std::span<const AssetEntry> table, std::string_view path) {
    if (path == "/") {
        path = "/index.html";
    }
    const auto it =
        std::lower_bound(table.begin(), table.end(), path,
                         [](const AssetEntry& e, std::string_view p) { return e.key < p; });
    return it != table.end() && it->key == path ? &*it : nullptr;
}

std::expected<std::string, std::string> decompress_asset(const AssetEntry& entry) {
    std::string out(entry.size, '\0');
    std::size_t size = out.size();
    const BrotliDecoderResult result = BrotliDecoderDecompress(
        entry.brotli.size(), reinterpret_cast<const uint8_t*>(entry.brotli.data()), &size,
        reinterpret_cast<uint8_t*>(out.data()));
    // `size` went in as the buffer's capacity and came back as the bytes written, so a stream
    // shorter than recorded is rejected too.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != entry.size) {
        return std::unexpected(fmt::format("asset {} is damaged", entry.key));
    }
    return out;
}

} // namespace mirelo::desktop
