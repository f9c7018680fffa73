// The system's own JSON record files: reading their bytes, writing optional values as
// null, and reading records field by field with the strict rules they share:
// a required key that is absent is an error, an optional one takes its default, a value
// of the wrong JSON type (null for a text or list, a fraction or a negative number for
// an unsigned integer, a number too large for its width) is an error, and keys that the
// record does not know are skipped. Repeated keys, a byte-order mark and trailing text
// are refused earlier, by parse_json_strict.
//
// The readers throw RecordError (or the JSON library's own exceptions from nested
// from_json functions); the parse functions of each record catch both at their edge.
#pragma once

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "mirelo/json_fields.hpp"
#include "mirelo/platform/descriptor.hpp"

namespace mirelo::record_json {

using Json = nlohmann::json;

// The whole file as bytes; nullopt when it cannot be opened or read (a folder, for
// one). Opened close-on-exec, as every descriptor of this program is.
inline std::optional<std::string> read_record_file(const std::filesystem::path& path) {
    const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return std::nullopt;
    }
    try {
        std::string bytes;
        char buf[16384];
        for (;;) {
            const ssize_t n = ::read(fd.get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                return std::nullopt;
            }
            if (n == 0) {
                return bytes;
            }
            bytes.append(buf, static_cast<std::size_t>(n));
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// An optional value as itself, or null.
template <class T> nlohmann::ordered_json nullable(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

struct RecordError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline std::string type_of(const Json& v) {
    return v.is_number_float() ? "floating point number" : v.type_name();
}

// A value's refusal names no key: `required` adds where it was.
inline const json_fields::Wording<Json> kWording{
    .missing = "missing field `{key}`",
    .wrong_type = "invalid type: {found}, expected {expected}",
    .name = type_of,
};

[[noreturn]] inline void wrong_type(const Json& v, std::string_view expected) {
    throw RecordError(json_fields::wrong_type_text(kWording, {}, v, expected));
}

inline void read_value(const Json& v, std::string& out) {
    if (!v.is_string()) {
        wrong_type(v, "a string");
    }
    out = v.get_ref<const std::string&>();
}

inline void read_value(const Json& v, bool& out) {
    if (!v.is_boolean()) {
        wrong_type(v, "a boolean");
    }
    out = v.get<bool>();
}

template <class T>
requires(std::is_unsigned_v<T> && !std::is_same_v<T, bool>) void read_value(const Json& v, T& out) {
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        throw RecordError(fmt::format("invalid value: integer `{}`, expected an unsigned integer",
                                      v.get<std::int64_t>()));
    }
    if (!v.is_number_unsigned()) {
        wrong_type(v, "an unsigned integer");
    }
    const auto value = v.get<std::uint64_t>();
    if (value > std::numeric_limits<T>::max()) {
        throw RecordError(
            fmt::format("invalid value: integer `{}`, expected u{}", value, sizeof(T) * 8));
    }
    out = static_cast<T>(value);
}

inline void read_value(const Json& v, double& out) {
    if (!v.is_number()) {
        wrong_type(v, "a number");
    }
    out = v.get<double>();
}

template <class T> void read_value(const Json& v, std::optional<T>& out);

template <class T> void read_value(const Json& v, std::vector<T>& out);

// Records: their own from_json.
template <class T>
requires(std::is_class_v<T>) void read_value(const Json& v, T& out) {
    from_json(v, out);
}

template <class T> void read_value(const Json& v, std::optional<T>& out) {
    if (v.is_null()) {
        out.reset();
        return;
    }
    T value{};
    read_value(v, value);
    out = std::move(value);
}

template <class T> void read_value(const Json& v, std::vector<T>& out) {
    if (!v.is_array()) {
        wrong_type(v, "a sequence");
    }
    out.clear();
    out.reserve(v.size());
    for (const auto& item : v) {
        T value{};
        read_value(item, value);
        out.push_back(std::move(value));
    }
}

// `v` must be an object; `record` names it in the error.
inline void expect_object(const Json& v, std::string_view record) {
    if (!v.is_object()) {
        wrong_type(v, fmt::format("struct {}", record));
    }
}

// A key that must be present.
template <class T> void required(const Json& object, const char* key, T& out) {
    const auto value = json_fields::FieldReader<Json>(object, kWording).required(key);
    if (!value) {
        throw RecordError(value.error());
    }
    try {
        read_value(**value, out);
    } catch (const RecordError& e) {
        throw RecordError(fmt::format("{} at field `{}`", e.what(), key));
    }
}

// A key that may be absent; `out` keeps its default then.
template <class T> void optional(const Json& object, const char* key, T& out) {
    if (object.contains(key)) {
        required(object, key, out);
    }
}

} // namespace mirelo::record_json
