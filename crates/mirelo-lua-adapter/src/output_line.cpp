/*
 * Builds the JSON notification lines that carry a run's output text, with the part before the text
 * prepared once per stream.
 */
#include "mirelo/lua/output_line.hpp"

#include "mirelo/wire.hpp"

namespace mirelo::lua {

namespace {

std::string notification_head(std::string_view method, std::string_view run_id) {
    std::string head = "{\"jsonrpc\":\"2.0\",\"method\":\"";
    head += method;
    head += "\",\"params\":{\"run_id\":";
    append_json_string(head, run_id);
    head += ",\"text\":";
    return head;
}

} // namespace

OutputLines::OutputLines(std::string_view run_id)
    : stdout_head_(notification_head("execution/stdout", run_id)),
      stderr_head_(notification_head("execution/stderr", run_id)) {}

// The view points into line_, which the next call overwrites, so it must be used before then.
std::string_view OutputLines::line(const std::string& head, std::string_view text) {
    line_.assign(head);
    append_json_string(line_, text);
    line_ += "}}\n";
    return line_;
}

} // namespace mirelo::lua
