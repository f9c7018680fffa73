/*
 * Encodes and decodes JSON-RPC 2.0 messages that travel one per line, and cuts a byte stream into
 * such lines. The encoders return a line with its line feed. Full decoding goes through
 * parse_object, which builds the JSON value under a watch for repeated fields, and then reads the
 * fields; output notifications have a shorter path that compares fixed text and is tried first by
 * decode_adapter_line. LineBuffer is filled through prepare and drained with next_line, whose
 * views last until the next prepare.
 */
#include "mirelo/wire.hpp"

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include <fmt/format.h>

#include "mirelo/json_fields.hpp"
#include "mirelo/unicode.hpp"

namespace mirelo {

using nlohmann::json;

std::string_view software_version() noexcept {
    return MIRELO_PROTOCOL_VERSION;
}

namespace {

std::string type_word(const json& v) {
    switch (v.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return "a boolean";
    case json::value_t::string:
        return "a string";
    case json::value_t::array:
        return "an array";
    case json::value_t::object:
        return "an object";
    case json::value_t::number_float:
        return "a floating-point number";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
        return "an integer";
    default:
        return "an unknown value";
    }
}

const json_fields::Wording<json> kWireWording{
    .missing = "missing field `{key}`",
    .wrong_type = "invalid type for `{key}`: {found}, expected {expected}",
    .name = type_word,
};

// Uses the field reader's own wording, so that type checks made by hand in this code report errors
// in the same form.
std::string invalid_type(std::string_view field, const json& v, std::string_view expected) {
    return json_fields::wrong_type_text(kWireWording, field, v, expected);
}

json_fields::FieldReader<json> fields_of(const json& object) {
    return json_fields::FieldReader<json>(object, kWireWording);
}

// Invalid UTF-8 inside strings is replaced instead of throwing, so one bad byte does not stop a
// response or notification from being sent.
std::string dump_compact(const json& v) {
    return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Fields of the record being read whose repetition makes a line unreadable: the
// top-level keys `top`, and inside the object under the top-level key `nested_in`, the
// keys `nested`. Keys of free-form values (params, results) may repeat; the last wins.
struct GuardedFields {
    // The position of a name in its list is also its bit number in GuardedSax's masks, so a list
    // must not have more entries than an unsigned has bits.
    std::initializer_list<std::string_view> top;
    std::string_view nested_in;
    std::initializer_list<std::string_view> nested;
};

int field_index(std::initializer_list<std::string_view> fields, std::string_view key) {
    int i = 0;
    for (auto f : fields) {
        if (f == key) {
            return i;
        }
        ++i;
    }
    return -1;
}

// The stock DOM builder with a watch on repeated fields; sax_parse calls these members
// statically, so only the key and nesting events pass through here first.
class GuardedSax : public nlohmann::detail::json_sax_dom_parser<json> {
public:
    // Keeps a reference to fields, which must outlive this object. The true lets the base class
    // throw on errors, and parse_guarded turns those exceptions into error text.
    GuardedSax(json& out, const GuardedFields& fields)
        : json_sax_dom_parser(out, true), fields_(fields) {}

    bool start_object(std::size_t n) {
        ++depth_;
        // An object is watched when it sits directly under the guarded top-level key. With
        // kMessageFields, "error" has index 4, so {"error":{"code":1,"code":2}} is refused, while
        // the same object under "params" has index 2 and passes.
        in_nested_ = depth_ == 2 && top_key_ == nested_index();
        nested_seen_ = 0;
        return json_sax_dom_parser::start_object(n);
    }
    bool end_object() {
        if (depth_ == 2) {
            in_nested_ = false;
        }
        --depth_;
        return json_sax_dom_parser::end_object();
    }
    bool start_array(std::size_t n) {
        ++depth_;
        in_nested_ = false;
        return json_sax_dom_parser::start_array(n);
    }
    bool end_array() {
        --depth_;
        return json_sax_dom_parser::end_array();
    }
    bool key(std::string& k) {
        if (depth_ == 1) {
            top_key_ = field_index(fields_.top, k);
            note(top_seen_, top_key_, k);
        } else if (depth_ == 2 && in_nested_) {
            note(nested_seen_, field_index(fields_.nested, k), k);
        }
        return json_sax_dom_parser::key(k);
    }

    const std::optional<std::string>& duplicate() const noexcept { return duplicate_; }

private:
    int nested_index() const {
        // top_key_ is -1 for an unlisted key, so "no nested field" needs a different number; with
        // -1 here, objects under unlisted keys would count as guarded.
        return fields_.nested_in.empty() ? -2 : field_index(fields_.top, fields_.nested_in);
    }
    // Unlisted keys arrive as -1 and must leave before the shift. For a request, "method" has
    // index 1 and sets the bit of value 2; a second "method" finds it set. The first repeated key
    // is kept for the error text.
    void note(unsigned& seen, int index, const std::string& k) {
        if (index < 0) {
            return;
        }
        if ((seen & (1u << index)) != 0 && !duplicate_) {
            duplicate_ = k;
        }
        seen |= 1u << index;
    }

    const GuardedFields& fields_;
    int depth_ = 0;
    int top_key_ = -1;
    bool in_nested_ = false;
    unsigned top_seen_ = 0;
    unsigned nested_seen_ = 0;
    std::optional<std::string> duplicate_;
};

// Parses one JSON text strictly (nothing but white space after the value) and refuses a
// repeated guarded field.
std::expected<json, std::string> parse_guarded(std::string_view text, const GuardedFields& fields) {
    json value;
    GuardedSax sax(value, fields);
    try {
        json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json,
                        true, false);
    } catch (const json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    // Looked at after the whole text has been parsed, so a syntax error is reported in preference
    // to a repeated field.
    if (sax.duplicate()) {
        return std::unexpected(fmt::format("duplicate field `{}`", *sax.duplicate()));
    }
    return value;
}

// "jsonrpc" is not listed here, so a message may repeat it; parse_rpc_message does not read that
// field.
const GuardedFields kMessageFields{
    {"id", "method", "params", "result", "error"}, "error", {"code", "message"}};
const GuardedFields kRequestFields{{"jsonrpc", "id", "method", "params"}, {}, {}};

std::expected<RpcErrorObj, std::string> error_obj_from_json(const json& v) {
    if (!v.is_object()) {
        return std::unexpected(invalid_type("error", v, "an object"));
    }
    const auto fields = fields_of(v);
    RpcErrorObj out;
    auto found = fields.required("code");
    if (!found) {
        return std::unexpected(std::move(found.error()));
    }
    const json& code = **found;
    if (!code.is_number_integer()) {
        return std::unexpected(invalid_type("code", code, "a 32-bit integer"));
    }
    // The parser stores non-negative integers as unsigned and negative ones as signed, so the
    // range is checked in both forms before narrowing: 2147483648 is refused here, and -32601 goes
    // through the other branch. A number written as 1.0 is a float and was refused above.
    if (code.is_number_unsigned()) {
        const auto c = code.get<std::uint64_t>();
        if (c > static_cast<std::uint64_t>(INT32_MAX)) {
            return std::unexpected(
                fmt::format("invalid value for `code`: {} does not fit in 32 bits", c));
        }
        out.code = static_cast<std::int32_t>(c);
    } else {
        const auto c = code.get<std::int64_t>();
        if (c < INT32_MIN || c > INT32_MAX) {
            return std::unexpected(
                fmt::format("invalid value for `code`: {} does not fit in 32 bits", c));
        }
        out.code = static_cast<std::int32_t>(c);
    }
    auto message = fields.text("message");
    if (!message) {
        return std::unexpected(std::move(message.error()));
    }
    out.message = std::move(*message);
    return out;
}

} // namespace

// ---- records ---------------------------------------------------------------------------

std::expected<Capabilities, std::string> capabilities_from_json(const json& v) {
    try {
        return v.get<Capabilities>();
    } catch (const json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

std::expected<InitializeResult, std::string> initialize_result_from_json(const json& v) {
    if (!v.is_object()) {
        return std::unexpected(invalid_type("result", v, "an object"));
    }
    const auto fields = fields_of(v);
    InitializeResult out;
    // Fields are read in this order, and the first that cannot be read ends the function with its
    // error, so a caller sees one problem at a time.
    for (auto [name, member] : {std::pair{"protocol", &InitializeResult::protocol},
                                std::pair{"adapter_name", &InitializeResult::adapter_name},
                                std::pair{"adapter_version", &InitializeResult::adapter_version},
                                std::pair{"runtime_version", &InitializeResult::runtime_version}}) {
        auto text = fields.text(name);
        if (!text) {
            return std::unexpected(text.error());
        }
        out.*member = std::move(*text);
    }
    auto caps = fields.required("capabilities");
    if (!caps) {
        return std::unexpected(std::move(caps.error()));
    }
    auto parsed = capabilities_from_json(**caps);
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    out.capabilities = *parsed;
    return out;
}

// The keys must stay the same as those initialize_result_from_json reads, or the other side can no
// longer decode the reply.
json initialize_result_object(const InitializeResult& r) {
    return json{{"protocol", r.protocol},
                {"adapter_name", r.adapter_name},
                {"adapter_version", r.adapter_version},
                {"runtime_version", r.runtime_version},
                {"capabilities", json(r.capabilities)}};
}

// ---- encoding --------------------------------------------------------------------------

std::expected<std::string, std::string> encode_request(std::uint64_t id, std::string_view method,
                                                       const json& params) {
    // The line is put together as text around the dumped params, which spares a copy of them into
    // an enclosing object. Unlike the response encoders, this uses the plain dump, which throws on
    // invalid UTF-8; the caller then gets an error instead of altered text.
    std::string line;
    line.reserve(128);
    try {
        line += fmt::format("{{\"id\":{},\"jsonrpc\":\"2.0\",\"method\":", id);
        line += json(method).dump();
        line += ",\"params\":";
        line += params.dump();
    } catch (const json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    line += "}\n";
    return line;
}

std::string encode_result_response(const json& id, const json& result) {
    std::string line = "{\"jsonrpc\":\"2.0\",\"id\":";
    line += dump_compact(id);
    line += ",\"result\":";
    line += dump_compact(result);
    line += "}\n";
    return line;
}

std::string encode_error_response(const json& id, const RpcErrorObj& error) {
    std::string line = "{\"jsonrpc\":\"2.0\",\"id\":";
    line += dump_compact(id);
    // In the format string a doubled brace stands for one. The plain literal that ends the line
    // has two real braces, closing the error object and the message.
    line += fmt::format(",\"error\":{{\"code\":{},\"message\":", error.code);
    line += dump_compact(json(error.message));
    line += "}}\n";
    return line;
}

std::string encode_notification(std::string_view method, const json& params) {
    std::string line = "{\"jsonrpc\":\"2.0\",\"method\":";
    line += dump_compact(json(method));
    line += ",\"params\":";
    line += dump_compact(params);
    line += "}\n";
    return line;
}

namespace {

// Bytes that the JSON writer escapes: the quote, the backslash and control characters.
constexpr bool needs_escape(unsigned char c) {
    return c < 0x20 || c == '"' || c == '\\';
}

} // namespace

// Appends text as a quoted JSON string, copying the stretches between escaped bytes in one piece.
// For a"b it copies a, writes the escaped quote, moves run to index 2 and copies b after the loop.
// UTF-8 is not checked here, so callers have to pass valid text.
void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0; // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!needs_escape(c)) {
            continue;
        }
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default: {
            const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
            out.append(esc, sizeof esc);
            break;
        }
        }
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

std::string encode_output_notification(std::string_view method, std::string_view run_id,
                                       std::string_view text) {
    // The quick path below copies bytes unchecked. Invalid text takes the general encoder instead,
    // which puts replacement characters in place of the bad bytes.
    if (!is_valid_utf8(run_id) || !is_valid_utf8(text)) {
        return encode_notification(method, json{{"run_id", run_id}, {"text", text}});
    }
    std::string line;
    // Room for the fixed parts plus an eighth of the text for escapes. It is an estimate, and the
    // string grows if more is needed.
    line.reserve(64 + method.size() + run_id.size() + text.size() + text.size() / 8);
    // Spelling, spacing and key order must match kOutputHead, kOutputParams and kOutputText byte
    // for byte; otherwise decode_output_notification rejects the line and the slower full parse
    // has to handle it.
    line += "{\"jsonrpc\":\"2.0\",\"method\":";
    append_json_string(line, method);
    line += ",\"params\":{\"run_id\":";
    append_json_string(line, run_id);
    line += ",\"text\":";
    append_json_string(line, text);
    line += "}}\n";
    return line;
}

// ---- decoding --------------------------------------------------------------------------

// A line that must hold one object: `what` names it in the error text.
std::expected<json, std::string> parse_object(std::string_view text, const GuardedFields& fields,
                                              std::string_view what) {
    auto parsed = parse_guarded(text, fields);
    // Valid JSON of another kind is an error too: [1] gives "invalid type: an array, expected a
    // message object".
    if (parsed && !parsed->is_object()) {
        return std::unexpected(
            fmt::format("invalid type: {}, expected {}", type_word(*parsed), what));
    }
    return parsed;
}

std::expected<RpcMessage, std::string> parse_rpc_message(std::string_view text) {
    auto parsed = parse_object(text, kMessageFields, "a message object");
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    json& v = *parsed;
    RpcMessage msg;
    // A null id, result or error counts as absent. A null params is kept, because its branch tests
    // just for presence.
    if (auto it = v.find("id"); it != v.end() && !it->is_null()) {
        msg.id = std::move(*it);
    }
    auto method = fields_of(v).optional_text("method");
    if (!method) {
        return std::unexpected(std::move(method.error()));
    }
    msg.method = std::move(*method);
    if (auto it = v.find("params"); it != v.end()) {
        msg.params = std::move(*it);
    }
    if (auto it = v.find("result"); it != v.end() && !it->is_null()) {
        msg.result = std::move(*it);
    }
    if (auto it = v.find("error"); it != v.end() && !it->is_null()) {
        auto err = error_obj_from_json(*it);
        if (!err) {
            return std::unexpected(err.error());
        }
        msg.error = std::move(*err);
    }
    return msg;
}

std::expected<RpcRequest, std::string> parse_rpc_request(std::string_view text) {
    // A request is read more tightly than a message: method is required here. An id is taken over
    // even when it is null.
    auto parsed = parse_object(text, kRequestFields, "a request object");
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    json& v = *parsed;
    const auto fields = fields_of(v);
    RpcRequest req;
    auto jsonrpc = fields.optional_text("jsonrpc");
    if (!jsonrpc) {
        return std::unexpected(std::move(jsonrpc.error()));
    }
    req.jsonrpc = std::move(*jsonrpc);
    auto method = fields.text("method");
    if (!method) {
        return std::unexpected(std::move(method.error()));
    }
    req.method = std::move(*method);
    if (auto it = v.find("id"); it != v.end()) {
        req.id = std::move(*it);
    }
    if (auto it = v.find("params"); it != v.end()) {
        req.params = std::move(*it);
    }
    return req;
}

namespace {

int hex_digit(char c) noexcept {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Decodes the JSON string that starts at `at` (its opening quote) into `out`; the position
// after its closing quote, or npos for text the strict reader refuses (a raw control
// character, a bad escape) and for surrogate escapes, which are left to that reader.
std::size_t decode_json_string(std::string_view s, std::size_t at, std::string& out) {
    // Text is appended to out, so callers clear it first. After npos, out may hold the part
    // decoded so far.
    if (at >= s.size() || s[at] != '"') {
        return std::string_view::npos;
    }
    std::size_t i = at + 1;
    for (;;) {
        std::size_t run = i;
        while (i < s.size()) {
            const auto c = static_cast<unsigned char>(s[i]);
            if (c == '"' || c == '\\' || c < 0x20) {
                break;
            }
            ++i;
        }
        out.append(s.data() + run, i - run);
        // The scan stopped at the end of the input, a raw control character, a quote or a
        // backslash; the first two mean there is no valid string here.
        if (i >= s.size() || static_cast<unsigned char>(s[i]) < 0x20) {
            return std::string_view::npos;
        }
        if (s[i] == '"') {
            return i + 1;
        }
        if (i + 1 >= s.size()) {
            return std::string_view::npos;
        }
        const char e = s[i + 1];
        // Steps over the backslash and the letter after it, so in the u case i is already at the
        // first of the four digits.
        i += 2;
        switch (e) {
        case '"':
        case '\\':
        case '/':
            out += e;
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'u': {
            if (i + 4 > s.size()) {
                return std::string_view::npos;
            }
            char32_t cp = 0;
            for (std::size_t k = 0; k < 4; ++k) {
                const int d = hex_digit(s[i + k]);
                if (d < 0) {
                    return std::string_view::npos;
                }
                cp = (cp << 4) | static_cast<char32_t>(d);
            }
            if (cp >= 0xD800 && cp <= 0xDFFF) {
                return std::string_view::npos;
            }
            append_utf8(out, cp);
            i += 4;
            break;
        }
        default:
            return std::string_view::npos;
        }
    }
}

// The fixed stretches of an output notification as encode_output_notification writes it. The first
// ends inside the method name, where the next three letters tell the two streams apart.
constexpr std::string_view kOutputHead = R"({"jsonrpc":"2.0","method":"execution/std)";
constexpr std::string_view kOutputParams = R"(","params":{"run_id":)";
constexpr std::string_view kOutputText = R"(,"text":)";

} // namespace

// Recognises one exact spelling without building a JSON value. False means that the line is not in
// that form, not that it is malformed, so a full parse may still accept it. On false, stream, text
// and run_id may already have been changed.
bool decode_output_notification(std::string_view line, OutputStream& stream, std::string& text,
                                std::string* run_id) {
    if (!line.starts_with(kOutputHead)) {
        return false;
    }
    std::size_t at = kOutputHead.size();
    const std::string_view rest = line.substr(at);
    if (rest.starts_with("out")) {
        stream = OutputStream::Stdout;
    } else if (rest.starts_with("err")) {
        stream = OutputStream::Stderr;
    } else {
        return false;
    }
    at += 3;
    // substr cuts a line that is too short, so the comparison fails instead of reading past the
    // end.
    if (line.substr(at, kOutputParams.size()) != kOutputParams) {
        return false;
    }
    at += kOutputParams.size();
    std::string ignored;
    std::string& id = run_id != nullptr ? *run_id : ignored;
    id.clear();
    at = decode_json_string(line, at, id);
    // npos must be tested before substr, which throws for a start beyond the end of the line.
    if (at == std::string_view::npos || line.substr(at, kOutputText.size()) != kOutputText) {
        return false;
    }
    at += kOutputText.size();
    text.clear();
    at = decode_json_string(line, at, text);
    // Nothing may follow the two closing braces, so the caller has to trim the line feed first,
    // and a notification with further fields is left to the full parse.
    return at != std::string_view::npos && line.substr(at) == "}}";
}

bool decode_adapter_output(std::string_view raw, OutputStream& stream, std::string& text,
                           std::string& scratch) {
    // scratch is written when raw holds invalid UTF-8 and then carries the repaired copy that view
    // points into. text receives decoded bytes of its own and does not depend on either.
    std::string_view view = raw;
    if (!is_valid_utf8(raw)) {
        scratch = utf8_lossy(raw);
        view = scratch;
    }
    return decode_output_notification(trim_unicode_space(view), stream, text);
}

// Turns whatever arrives into a message and reports no failure through a separate path: a blank
// line becomes kNoopMethod, an output line is rebuilt as the full parser would give it, and a line
// that cannot be parsed becomes a warning under kLogMethod with the reason also in malformed.
DecodedLine decode_adapter_line(std::string_view raw) {
    DecodedLine out;
    std::string text;
    // Points into raw or into the repaired copy in text, so text has to live as long as view is
    // used.
    std::string_view view;
    if (is_valid_utf8(raw)) {
        view = raw;
    } else {
        text = utf8_lossy(raw);
        view = text;
    }
    view = trim_unicode_space(view);
    if (view.empty()) {
        out.message.method = std::string(kNoopMethod);
        return out;
    }
    OutputStream stream;
    std::string output;
    std::string run_id;
    if (decode_output_notification(view, stream, output, &run_id)) {
        out.message.method =
            stream == OutputStream::Stdout ? "execution/stdout" : "execution/stderr";
        out.message.params = json::object();
        out.message.params["run_id"] = std::move(run_id);
        out.message.params["text"] = std::move(output);
        return out;
    }
    auto parsed = parse_rpc_message(view);
    if (parsed) {
        out.message = std::move(*parsed);
        return out;
    }
    out.message.method = std::string(kLogMethod);
    out.message.params = json{{"level", "warn"},
                              {"message", "Malformed JSON-RPC message skipped: " + parsed.error()}};
    // Moved out last, because the warning text above still needs the error.
    out.malformed = std::move(parsed.error());
    return out;
}

bool response_id_matches(const std::optional<json>& id, std::uint64_t expected) noexcept {
    if (!id) {
        return false;
    }
    if (id->is_number_unsigned()) {
        return id->get<std::uint64_t>() == expected;
    }
    if (id->is_number_integer()) {
        const auto v = id->get<std::int64_t>();
        // The sign is tested before the cast; otherwise -1 would turn into the largest 64-bit
        // value and could match it. Ids that are strings or floats, such as "7" or 7.0, do not
        // match 7.
        return v >= 0 && static_cast<std::uint64_t>(v) == expected;
    }
    return false;
}

// ---- framing ---------------------------------------------------------------------------

std::span<char> LineBuffer::prepare(std::size_t min_free) {
    // Unread bytes lie between begin_ and end_. When there are none, both go back to the front and
    // the space is reused without copying.
    if (begin_ == end_) {
        begin_ = end_ = 0;
        scanned_ = 0;
    } else if (begin_ > 0 && data_.size() - end_ < min_free) {
        // The ranges may overlap, hence memmove. scanned_ counts from begin_, so it stays right
        // after the move.
        std::memmove(data_.data(), data_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (data_.size() - end_ < min_free) {
        // Doubling keeps repeated growth cheap for a long line. With 10 unread bytes at the front
        // of 65536 and 65536 wanted, the size becomes 131072, and the span returned is larger than
        // the request.
        data_.resize(std::max(end_ + min_free, data_.size() * 2));
    }
    return {data_.data() + end_, data_.size() - end_};
}

// The line handed out includes its line feed, and limit counts it: with a limit of 5, "abcd" and
// its line feed pass, and one more byte gives TooLong. A limit of 0 means none. TooLong leaves
// begin_ where it is, so the bytes stay in the buffer.
LineBuffer::Status LineBuffer::next_line(std::string_view& line, std::size_t limit) {
    const char* base = data_.data();
    const auto* found = static_cast<const char*>(
        std::memchr(base + begin_ + scanned_, '\n', end_ - begin_ - scanned_));
    if (found == nullptr) {
        // Remembers how much was searched without finding a line feed, so the next call looks at
        // new bytes alone and a long line arriving in small pieces is not searched again from its
        // start.
        scanned_ = end_ - begin_;
        return limit != 0 && scanned_ > limit ? Status::TooLong : Status::NeedMore;
    }
    const std::size_t stop = static_cast<std::size_t>(found - base) + 1;
    if (limit != 0 && stop - begin_ > limit) {
        return Status::TooLong;
    }
    line = std::string_view(base + begin_, stop - begin_);
    begin_ = stop;
    scanned_ = 0;
    return Status::Line;
}

// Gives up the bytes after the last line taken, for use once the input has ended. The view stays
// valid until the next prepare, though the buffer already counts as empty.
std::string_view LineBuffer::take_rest() noexcept {
    std::string_view rest(data_.data() + begin_, end_ - begin_);
    begin_ = end_;
    scanned_ = 0;
    return rest;
}

} // namespace mirelo
