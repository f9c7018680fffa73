/*
 * Builds error values and turns them into text. The factories pair a kind with the payload it
 * needs: two numbers for a file that is too large, nothing for an execution already running, a
 * text for the rest. display() words the error as a message, while debug() shows the kind's name
 * with its payload quoted. A new kind needs a case in error_kind_name and display(), and one in
 * debug() too if its payload is not a text.
 */
#include "mirelo/error.hpp"

#include <cstring>
#include <fmt/format.h>

namespace mirelo {

// Keeps the message and drops the number, so a caller cannot test later for a particular system
// error.
CoreError CoreError::io(std::error_code ec) { return {ErrorKind::Io, ec.message()}; }
CoreError CoreError::io(std::string os_text) { return {ErrorKind::Io, std::move(os_text)}; }
// The generic category reads the number as a POSIX errno, so ENOENT becomes the system's text for
// a missing file.
CoreError CoreError::from_errno(int err) { return io(std::error_code(err, std::generic_category())); }
CoreError CoreError::json(std::string text) { return {ErrorKind::Json, std::move(text)}; }
CoreError CoreError::toml_de(std::string text) { return {ErrorKind::TomlDe, std::move(text)}; }
CoreError CoreError::toml_ser(std::string text) { return {ErrorKind::TomlSer, std::move(text)}; }
CoreError CoreError::invalid_manifest(std::string text) {
    return {ErrorKind::InvalidManifest, std::move(text)};
}
CoreError CoreError::unsupported_protocol(std::string text) {
    return {ErrorKind::UnsupportedProtocol, std::move(text)};
}
CoreError CoreError::not_found(std::string text) { return {ErrorKind::NotFound, std::move(text)}; }
CoreError CoreError::invalid_path(std::string text) {
    return {ErrorKind::InvalidPath, std::move(text)};
}
CoreError CoreError::file_too_large(std::uint64_t size, std::uint64_t limit) {
    // The text stays empty; display() and debug() work from the two numbers, given as size and
    // then limit.
    return {ErrorKind::FileTooLarge, {}, size, limit};
}
CoreError CoreError::already_running() { return {ErrorKind::AlreadyRunning, {}}; }
CoreError CoreError::adapter(std::string text) { return {ErrorKind::Adapter, std::move(text)}; }

// The views point at string literals, so they stay valid for the whole run.
std::string_view error_kind_name(ErrorKind kind) noexcept {
    switch (kind) {
    case ErrorKind::Io: return "Io";
    case ErrorKind::Json: return "Json";
    case ErrorKind::TomlDe: return "TomlDe";
    case ErrorKind::TomlSer: return "TomlSer";
    case ErrorKind::InvalidManifest: return "InvalidManifest";
    case ErrorKind::UnsupportedProtocol: return "UnsupportedProtocol";
    case ErrorKind::NotFound: return "NotFound";
    case ErrorKind::InvalidPath: return "InvalidPath";
    case ErrorKind::FileTooLarge: return "FileTooLarge";
    case ErrorKind::AlreadyRunning: return "AlreadyRunning";
    case ErrorKind::Adapter: return "Adapter";
    }
    // Reached by a value outside the enumeration. With no default label above, compilers can warn
    // about a kind that has no case.
    return "Unknown";
}

std::string CoreError::display() const {
    switch (kind_) {
    case ErrorKind::Io: return fmt::format("I/O error: {}", text_);
    case ErrorKind::Json: return fmt::format("JSON error: {}", text_);
    case ErrorKind::TomlDe: return fmt::format("TOML parse error: {}", text_);
    case ErrorKind::TomlSer: return fmt::format("TOML serialize error: {}", text_);
    case ErrorKind::InvalidManifest: return fmt::format("Invalid manifest: {}", text_);
    case ErrorKind::UnsupportedProtocol: return fmt::format("Unsupported protocol: {}", text_);
    case ErrorKind::NotFound: return fmt::format("Not found: {}", text_);
    case ErrorKind::InvalidPath: return fmt::format("Invalid path: {}", text_);
    case ErrorKind::FileTooLarge:
        return fmt::format("File too large ({} bytes, limit {} bytes)", size_, limit_);
    case ErrorKind::AlreadyRunning: return "Execution already running";
    case ErrorKind::Adapter: return fmt::format("Adapter error: {}", text_);
    }
    return text_;
}

namespace {
// Quotes a payload the way a debug form shows text: in double quotes, with quotes,
// backslashes and control characters escaped.
std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}
} // namespace

std::string CoreError::debug() const {
    auto name = error_kind_name(kind_);
    switch (kind_) {
    case ErrorKind::FileTooLarge:
        // Doubled braces print as single ones: FileTooLarge { size: 20, limit: 10 }.
        return fmt::format("{} {{ size: {}, limit: {} }}", name, size_, limit_);
    case ErrorKind::AlreadyRunning: return std::string(name);
    // A not-found error for the text a"b shows as NotFound("a\"b").
    default: return fmt::format("{}({})", name, quoted(text_));
    }
}

} // namespace mirelo
