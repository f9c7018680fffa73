/*
 * Turns the members of a call's argument object into typed values or throws ArgError. The typed
 * readers ask fields_ for a value or an error text, and take() unwraps the one or passes the other
 * to fail(). kArgWording supplies the texts for missing and mistyped members, while optional_port
 * checks its range here.
 */
#include "command_args.hpp"

#include <fmt/format.h>

namespace mirelo::desktop {

namespace {

// How the reader names a value it did not expect.
std::string unexpected_value(const nlohmann::ordered_json& value) {
    using V = nlohmann::ordered_json::value_t;
    switch (value.type()) {
    case V::null:
        return "null";
    case V::boolean:
        return fmt::format("boolean `{}`", value.get<bool>());
    case V::number_integer:
        return fmt::format("integer `{}`", value.get<std::int64_t>());
    case V::number_unsigned:
        return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case V::number_float:
        // dump() keeps the JSON spelling: 1.0 stays "1.0", where fmt would print "1", and strings
        // come out quoted and escaped.
        return fmt::format("floating point `{}`", value.dump());
    case V::string:
        return fmt::format("string {}", value.dump());
    case V::array:
        return "sequence";
    case V::object:
        return "map";
    default:
        return "value";
    }
}

// The page's wording: ArgReader::fail puts the key and the command before it.
const json_fields::Wording<nlohmann::ordered_json> kArgWording{
    .missing = "command {context} missing required key {key}",
    .wrong_type = "invalid type: {found}, expected {expected}",
    .name = unexpected_value,
};

} // namespace

ArgReader::ArgReader(std::string_view command, const nlohmann::ordered_json& args)
    : command_(command), fields_(args, kArgWording, command) {}

void ArgReader::fail(std::string_view key, std::string_view detail) const {
    throw ArgError{fmt::format("invalid args `{}` for command `{}`: {}", key, command_, detail)};
}

template <class T>
T ArgReader::take(std::string_view key, std::expected<T, std::string> read) const {
    // fail() never returns, so the dereference below is reached only with a value.
    if (!read) {
        fail(key, read.error());
    }
    return std::move(*read);
}

const nlohmann::ordered_json& ArgReader::required(std::string_view key) const {
    return *take(key, fields_.required(key));
}

std::string ArgReader::text(std::string_view key) const {
    return take(key, fields_.text(key));
}

bool ArgReader::boolean(std::string_view key) const {
    return take(key, fields_.boolean(key));
}

std::optional<std::string> ArgReader::optional_text(std::string_view key) const {
    return take(key, fields_.optional_text(key));
}

std::optional<bool> ArgReader::optional_boolean(std::string_view key) const {
    return take(key, fields_.optional_boolean(key));
}

std::optional<std::uint16_t> ArgReader::optional_port(std::string_view key) const {
    const auto* value = fields_.find_value(key);
    if (value == nullptr) {
        return std::nullopt;
    }
    // The range is tested before the cast, which would otherwise wrap 65536 to 0. 65535 passes;
    // 65536 and -1 are refused as "invalid value: integer `65536`, expected u16" and the like.
    // is_number_integer() is also true for unsigned values, so the second test mainly serves
    // numbers stored as signed.
    if (value->is_number_unsigned() || value->is_number_integer()) {
        if (value->is_number_unsigned() && value->get<std::uint64_t>() <= 65535) {
            return static_cast<std::uint16_t>(value->get<std::uint64_t>());
        }
        if (value->is_number_integer() && value->get<std::int64_t>() >= 0 &&
            value->get<std::int64_t>() <= 65535) {
            return static_cast<std::uint16_t>(value->get<std::int64_t>());
        }
        fail(key, fmt::format("invalid value: {}, expected u16", unexpected_value(*value)));
    }
    // Reached by anything that is not an integer, including the string "80" and the float 80.0.
    fail(key, fields_.wrong_type(key, *value, "u16"));
}

} // namespace mirelo::desktop
