// Strict JSON reading: one value, only blanks after it, no byte-order mark, and no
// object with the same key twice (the stock reader keeps the last duplicate silently).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mirelo {

// Parses `text` strictly. On failure the text says why: the JSON reader's own message,
// "duplicate key `k`", or "unexpected byte-order mark".
std::expected<nlohmann::json, std::string> parse_json_strict(std::string_view text);
std::expected<nlohmann::ordered_json, std::string> parse_ordered_json_strict(std::string_view text);

} // namespace mirelo
