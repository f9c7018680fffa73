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

} // namespace

std::string invalid_type_text(const nlohmann::ordered_json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", unexpected_value(value), expected);
}

void ArgReader::fail(std::string_view key, std::string_view detail) const {
    throw ArgError{fmt::format("invalid args `{}` for command `{}`: {}", key, command_, detail)};
}

const nlohmann::ordered_json& ArgReader::required(std::string_view key) const {
    if (args_.is_object()) {
        if (auto it = args_.find(key); it != args_.end()) {
            return *it;
        }
    }
    fail(key, fmt::format("command {} missing required key {}", command_, key));
}

const nlohmann::ordered_json* ArgReader::optional(std::string_view key) const {
    if (!args_.is_object()) {
        return nullptr;
    }
    auto it = args_.find(key);
    return it == args_.end() || it->is_null() ? nullptr : &*it;
}

std::string ArgReader::text(std::string_view key) const {
    const auto& value = required(key);
    if (!value.is_string()) {
        fail(key, invalid_type_text(value, "a string"));
    }
    return value.get<std::string>();
}

bool ArgReader::boolean(std::string_view key) const {
    const auto& value = required(key);
    if (!value.is_boolean()) {
        fail(key, invalid_type_text(value, "a boolean"));
    }
    return value.get<bool>();
}

std::optional<std::string> ArgReader::optional_text(std::string_view key) const {
    const auto* value = optional(key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        fail(key, invalid_type_text(*value, "a string"));
    }
    return value->get<std::string>();
}

std::optional<bool> ArgReader::optional_boolean(std::string_view key) const {
    const auto* value = optional(key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->is_boolean()) {
        fail(key, invalid_type_text(*value, "a boolean"));
    }
    return value->get<bool>();
}

std::optional<std::uint16_t> ArgReader::optional_port(std::string_view key) const {
    const auto* value = optional(key);
    if (value == nullptr) {
        return std::nullopt;
    }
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
    fail(key, invalid_type_text(*value, "u16"));
}

} // namespace mirelo::desktop
