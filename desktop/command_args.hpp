// Reading a command's named arguments from the page's argument object.
//
// Every failure names the key and the command in the page's one format:
// "invalid args `{key}` for command `{command}`: {detail}", where the detail is the JSON
// reader's description ("command {command} missing required key {key}", or
// "invalid type: string \"true\", expected a boolean"). Optional arguments treat null as
// absent; members that no parameter names are ignored.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mirelo/json_fields.hpp"

namespace mirelo::desktop {

// Thrown by ArgReader only, and caught by the dispatcher, which rejects the call with
// `text` before the command's body runs.
struct ArgError {
    std::string text;
};

class ArgReader {
public:
    ArgReader(std::string_view command, const nlohmann::ordered_json& args);

    std::string text(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::optional<std::string> optional_text(std::string_view key) const;
    std::optional<bool> optional_boolean(std::string_view key) const;
    std::optional<std::uint16_t> optional_port(std::string_view key) const;
    // A record member, read by `parse(value)`, which answers the record or the reader's
    // description of why it does not match.
    template <class Parse> auto record(std::string_view key, Parse&& parse) const {
        const auto& value = required(key);
        auto parsed = parse(value);
        if (!parsed) {
            fail(key, parsed.error());
        }
        return std::move(*parsed);
    }

    [[noreturn]] void fail(std::string_view key, std::string_view detail) const;

private:
    const nlohmann::ordered_json& required(std::string_view key) const;
    // The value read, or the call refused with the reader's text.
    template <class T> T take(std::string_view key, std::expected<T, std::string> read) const;

    std::string_view command_;
    json_fields::FieldReader<nlohmann::ordered_json> fields_;
};

} // namespace mirelo::desktop
