// The wire format of the adapter protocol "mirelo-language/1", shared by the desktop
// side's client and by both adapter programs, so that neither end can drift from the
// other.
//
// A message is one compact JSON object followed by one line feed. Envelopes keep a fixed
// key order (built here by hand, never by a JSON map); the objects inside them (request
// params, results, notification params) are key-sorted `nlohmann::json` values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mirelo/capabilities.hpp"
#include "mirelo/unicode.hpp"

namespace mirelo {

inline constexpr std::string_view kProtocolId = "mirelo-language/1";
// The most a client accepts for one incoming line, its line feed included.
inline constexpr std::size_t kMaxAdapterLineBytes = 1048576;

// The version this build reports as client and adapter version.
std::string_view software_version() noexcept;

namespace rpc_code {
inline constexpr std::int32_t kMethodNotFound = -32601;
inline constexpr std::int32_t kInvalidParams = -32602;
inline constexpr std::int32_t kUnsupportedProtocol = -32001;
} // namespace rpc_code

// An adapter's notice that a run's program is blocked reading its standard input with
// nothing queued for it (params `run_id`, `waiting` true), or no longer is (`waiting`
// false). The run's time limit stands still while it waits.
inline constexpr std::string_view kInputWaitMethod = "execution/input_wait";

// Synthetic methods of the client's reader: never on the wire.
inline constexpr std::string_view kNoopMethod = "adapter/noop";
inline constexpr std::string_view kLogMethod = "adapter/log";

struct RpcErrorObj {
    std::int32_t code = 0;
    std::string message;

    friend bool operator==(const RpcErrorObj&, const RpcErrorObj&) = default;
};

struct InitializeResult {
    std::string protocol;
    std::string adapter_name;
    std::string adapter_version;
    std::string runtime_version;
    Capabilities capabilities;

    friend bool operator==(const InitializeResult&, const InitializeResult&) = default;
};

// Any line from an adapter as the client reads it.
struct RpcMessage {
    std::optional<nlohmann::json> id;
    std::optional<std::string> method;
    nlohmann::json params; // null when absent
    std::optional<nlohmann::json> result;
    std::optional<RpcErrorObj> error;
};

// A request line as an adapter reads it.
struct RpcRequest {
    std::optional<std::string> jsonrpc;
    nlohmann::json id; // null when absent
    std::string method;
    nlohmann::json params; // null when absent
};

// ---- records to and from JSON -------------------------------------------------------

// Capabilities (mirelo/capabilities.hpp) read without exceptions: absent keys read as
// false, unknown keys are ignored, a non-boolean value fails.
std::expected<Capabilities, std::string> capabilities_from_json(const nlohmann::json& value);
std::expected<InitializeResult, std::string>
initialize_result_from_json(const nlohmann::json& value);
// The key-sorted form, as the adapters send it.
nlohmann::json initialize_result_object(const InitializeResult& result);

// ---- encoding (each result is one whole line, line feed included) -------------------

// Client request: {"id":N,"jsonrpc":"2.0","method":...,"params":...}. Fails with the
// JSON writer's text (a string that is not valid UTF-8, for instance).
std::expected<std::string, std::string> encode_request(std::uint64_t id, std::string_view method,
                                                       const nlohmann::json& params);
// Adapter response and notification lines. Invalid UTF-8 in texts is replaced.
std::string encode_result_response(const nlohmann::json& id, const nlohmann::json& result);
std::string encode_error_response(const nlohmann::json& id, const RpcErrorObj& error);
std::string encode_notification(std::string_view method, const nlohmann::json& params);
// Appends `text` (valid UTF-8) as a JSON string, quotes included, escaped exactly as the
// JSON writer escapes it: \" \\ \b \f \n \r \t, other control characters as \u00XX,
// everything else as it is.
void append_json_string(std::string& out, std::string_view text);
// The line of an output notification ("execution/stdout", "execution/stderr") with
// params {run_id, text}: the bytes encode_notification writes, built without a JSON value.
std::string encode_output_notification(std::string_view method, std::string_view run_id,
                                       std::string_view text);

// ---- decoding ------------------------------------------------------------------------

std::expected<RpcMessage, std::string> parse_rpc_message(std::string_view text);
std::expected<RpcRequest, std::string> parse_rpc_request(std::string_view text);

// One raw client line (line feed optional) turned into a message: blank lines give the
// "adapter/noop" message, malformed ones the "adapter/log" message, with the reader's
// error text in `malformed` so the caller can log it.
struct DecodedLine {
    RpcMessage message;
    std::optional<std::string> malformed;
};
DecodedLine decode_adapter_line(std::string_view raw);

// ---- output notifications on their fast road -------------------------------------------

enum class OutputStream : std::uint8_t { Stdout, Stderr };

// Reads a trimmed line of valid UTF-8 when it is an output notification in the form both
// adapters write, {"jsonrpc":"2.0","method":"execution/stdout" (or "execution/stderr"),
// "params":{"run_id":"...","text":"..."}}, decoding its text into `text` (replaced).
// Any other line, and the rare string this does not decode itself (a \u escape of a
// surrogate), answers false and is left to parse_rpc_message, which reads every line
// accepted here to the same method and text.
bool decode_output_notification(std::string_view line, OutputStream& stream, std::string& text,
                                std::string* run_id = nullptr);

// decode_adapter_line's road for output notifications: true with the stream and the text
// when `raw` is one in the form above. `scratch` holds a repaired copy of a line that is
// not valid UTF-8. Both buffers keep their capacity from line to line.
bool decode_adapter_output(std::string_view raw, OutputStream& stream, std::string& text,
                           std::string& scratch);

// Receives the lines of one read of an adapter's output, in order. Each call answers
// false to stop there: the lines after it stay unread.
class AdapterLineVisitor {
public:
    virtual ~AdapterLineVisitor() = default;
    // An output notification read on the fast road; `text` lasts until the call returns.
    virtual bool output(OutputStream stream, std::string_view text) = 0;
    // Any other line, as decode_adapter_line gives it.
    virtual bool message(RpcMessage&& message) = 0;
};

// What one read of lines came to.
enum class AdapterLines {
    Read,    // one or more lines were handed out
    NoneYet, // nothing complete is there yet (only when the caller would not wait)
    Ended,   // the output has ended and every line has been handed out
    Stopped, // the visitor stopped
};

// True when `id` is a non-negative JSON integer equal to `expected`.
bool response_id_matches(const std::optional<nlohmann::json>& id, std::uint64_t expected) noexcept;

// ---- line framing ---------------------------------------------------------------------

// Accumulates bytes and hands out whole lines; the line end is found with memchr over
// the bytes not yet scanned, so every byte is looked at once.
class LineBuffer {
public:
    enum class Status { Line, NeedMore, TooLong };

    // Free space of at least `min_free` bytes to read into; commit() what was read.
    std::span<char> prepare(std::size_t min_free);
    void commit(std::size_t n) noexcept { end_ += n; }

    // The next line, line feed included, valid until the next call. With a limit, a
    // line that would exceed `limit` bytes (line feed included) is TooLong.
    Status next_line(std::string_view& line, std::size_t limit = 0);
    // At end of input: the rest without a line feed (empty when nothing is left).
    std::string_view take_rest() noexcept;
    std::size_t buffered() const noexcept { return end_ - begin_; }

private:
    std::string data_;
    std::size_t begin_ = 0;   // first byte of the current line
    std::size_t scanned_ = 0; // bytes from begin_ already known to hold no line feed
    std::size_t end_ = 0;     // end of valid bytes
};

} // namespace mirelo
