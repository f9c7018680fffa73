// Reading the named fields of a JSON object, shared by every reader of the system's JSON
// (run requests, the page's command arguments, the record files, protocol messages).
// Finding a member, the rule for null, and checking its kind are the same for all; each
// reader words its refusals its own way and hands its wording in as format strings.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace mirelo::json_fields {

// What a null member of a required field is.
enum class RequiredNull {
    wrong_kind, // a value like any other: refused where a text is wanted
    missing,    // the same as an absent member
};

// How one reader words what it refuses. The texts are format strings with the named
// arguments {key} (the field), {found} (the value as `name` describes it), {expected}
// (the kind wanted), {part} (which part of a list or map was wrong, e.g. "an element")
// and {context} (what the reader reads, e.g. a command's name); each text uses those it
// needs.
template <class Json> struct Wording {
    std::string_view missing;
    std::string_view wrong_type;
    std::string (*name)(const Json&);
    std::string_view wrong_part = {};
    RequiredNull required_null = RequiredNull::wrong_kind;
};

// The reader's text for an absent `key`.
template <class Json>
std::string missing_text(const Wording<Json>& wording, std::string_view key,
                         std::string_view context = {}) {
    return fmt::format(fmt::runtime(wording.missing), fmt::arg("key", key),
                       fmt::arg("context", context));
}

// The reader's text for `found`, at `key` (or a `part` of the value at `key`), that is not
// `expected`.
template <class Json>
std::string wrong_type_text(const Wording<Json>& wording, std::string_view key, const Json& found,
                            std::string_view expected, std::string_view part = {},
                            std::string_view context = {}) {
    return fmt::format(fmt::runtime(part.empty() ? wording.wrong_type : wording.wrong_part),
                       fmt::arg("key", key), fmt::arg("found", wording.name(found)),
                       fmt::arg("expected", expected), fmt::arg("part", part),
                       fmt::arg("context", context));
}

// The members of one object, read in one reader's wording. Anything but an object has
// no members. Optional fields take null as absent.
template <class Json> class FieldReader {
public:
    using Error = std::string;

    FieldReader(const Json& object, const Wording<Json>& wording, std::string_view context = {})
        : object_(object), wording_(wording), context_(context) {}

    // The member, or nullptr when it is absent.
    const Json* find(std::string_view key) const {
        if (!object_.is_object()) {
            return nullptr;
        }
        auto it = object_.find(key);
        return it == object_.end() ? nullptr : &*it;
    }

    // The member, or nullptr when it is absent or null.
    const Json* find_value(std::string_view key) const {
        const Json* v = find(key);
        return v == nullptr || v->is_null() ? nullptr : v;
    }

    Error missing(std::string_view key) const { return missing_text(wording_, key, context_); }

    // `found`, at `key` (or a `part` of the value at `key`), is not `expected`.
    Error wrong_type(std::string_view key, const Json& found, std::string_view expected,
                     std::string_view part = {}) const {
        return wrong_type_text(wording_, key, found, expected, part, context_);
    }

    std::expected<const Json*, Error> required(std::string_view key) const {
        const Json* v =
            wording_.required_null == RequiredNull::missing ? find_value(key) : find(key);
        if (v == nullptr) {
            return std::unexpected(missing(key));
        }
        return v;
    }

    std::expected<std::string, Error> text(std::string_view key) const {
        return required_kind<std::string>(key);
    }
    std::expected<bool, Error> boolean(std::string_view key) const {
        return required_kind<bool>(key);
    }
    std::expected<std::optional<std::string>, Error> optional_text(std::string_view key) const {
        return optional_kind<std::string>(key);
    }
    std::expected<std::optional<bool>, Error> optional_boolean(std::string_view key) const {
        return optional_kind<bool>(key);
    }

private:
    template <class T>
    std::expected<T, Error> read_kind(std::string_view key, const Json& v) const {
        if constexpr (std::is_same_v<T, bool>) {
            if (!v.is_boolean()) {
                return std::unexpected(wrong_type(key, v, "a boolean"));
            }
        } else {
            if (!v.is_string()) {
                return std::unexpected(wrong_type(key, v, "a string"));
            }
        }
        return v.template get<T>();
    }

    template <class T> std::expected<T, Error> required_kind(std::string_view key) const {
        auto v = required(key);
        if (!v) {
            return std::unexpected(std::move(v.error()));
        }
        return read_kind<T>(key, **v);
    }

    template <class T>
    std::expected<std::optional<T>, Error> optional_kind(std::string_view key) const {
        const Json* v = find_value(key);
        if (v == nullptr) {
            return std::optional<T>();
        }
        auto read = read_kind<T>(key, *v);
        if (!read) {
            return std::unexpected(std::move(read.error()));
        }
        return std::optional<T>(std::move(*read));
    }

    const Json& object_;
    const Wording<Json>& wording_;
    std::string_view context_;
};

} // namespace mirelo::json_fields
