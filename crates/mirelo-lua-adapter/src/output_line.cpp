#include "mirelo/lua/output_line.hpp"

namespace mirelo::lua {

namespace {

// Bytes that the JSON writer escapes: the quote, the backslash and control characters.
constexpr bool needs_escape(unsigned char c) {
    return c < 0x20 || c == '"' || c == '\\';
}

std::string notification_head(std::string_view method, std::string_view run_id) {
    std::string head = "{\"jsonrpc\":\"2.0\",\"method\":\"";
    head += method;
    head += "\",\"params\":{\"run_id\":";
    append_json_string(head, run_id);
    head += ",\"text\":";
    return head;
}

} // namespace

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

OutputLines::OutputLines(std::string_view run_id)
    : stdout_head_(notification_head("execution/stdout", run_id)),
      stderr_head_(notification_head("execution/stderr", run_id)) {}

std::string_view OutputLines::line(const std::string& head, std::string_view text) {
    line_.assign(head);
    append_json_string(line_, text);
    line_ += "}}\n";
    return line_;
}

} // namespace mirelo::lua
