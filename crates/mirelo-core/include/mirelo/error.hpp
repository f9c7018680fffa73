// The error kind of every fallible core operation, and the Result alias built on it.
//
// Failures are values: every operation of the core returns either its result or a
// CoreError. Exceptions thrown by libraries are caught at the edge that called them and
// turned into a CoreError here; none crosses a module boundary.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace mirelo {

// Declaration order matters: it is the order the variants are documented and debugged in.
enum class ErrorKind {
    Io,
    Json,
    TomlDe,
    TomlSer,
    InvalidManifest,
    UnsupportedProtocol,
    NotFound,
    InvalidPath,
    FileTooLarge,
    AlreadyRunning,
    Adapter,
};

class CoreError {
public:
    // Io carries the operating system's text for the failure.
    static CoreError io(std::error_code ec);
    static CoreError io(std::string os_text);
    static CoreError from_errno(int err);
    static CoreError json(std::string text);
    static CoreError toml_de(std::string text);
    static CoreError toml_ser(std::string text);
    static CoreError invalid_manifest(std::string text);
    static CoreError unsupported_protocol(std::string text);
    static CoreError not_found(std::string text);
    static CoreError invalid_path(std::string text);
    static CoreError file_too_large(std::uint64_t size, std::uint64_t limit);
    static CoreError already_running();
    static CoreError adapter(std::string text);

    ErrorKind kind() const noexcept { return kind_; }
    // The payload text (the wrapped error's own text for Io, Json, TomlDe and TomlSer);
    // empty for FileTooLarge and AlreadyRunning.
    const std::string& text() const noexcept { return text_; }
    std::uint64_t size() const noexcept { return size_; }
    std::uint64_t limit() const noexcept { return limit_; }

    // What the user sees, e.g. "Not found: File not found: /x" or "Execution already running".
    std::string display() const;
    // The kind with its payload, e.g. NotFound("x") or FileTooLarge { size: 1, limit: 2 }.
    std::string debug() const;

    friend bool operator==(const CoreError&, const CoreError&) = default;

private:
    CoreError(ErrorKind kind, std::string text, std::uint64_t size = 0, std::uint64_t limit = 0)
        : kind_(kind), text_(std::move(text)), size_(size), limit_(limit) {}

    ErrorKind kind_;
    std::string text_;
    std::uint64_t size_;
    std::uint64_t limit_;
};

template <class T>
using Result = std::expected<T, CoreError>;

// Shorthand for returning a failure: `return fail(CoreError::not_found("..."));`
inline std::unexpected<CoreError> fail(CoreError e) { return std::unexpected<CoreError>(std::move(e)); }

std::string_view error_kind_name(ErrorKind kind) noexcept;

// The debug form of an error, as shown where a failure is reported with its kind.
inline std::string core_error_debug(const CoreError& e) { return e.debug(); }

// The one conversion of any failure into the text the page shows. Never fails.
inline std::string core_error_to_text(CoreError e) { return e.display(); }

} // namespace mirelo
