// The hot path of a Lua run's output: every `print` becomes one `execution/stdout` line,
// built into a buffer that is reused from call to call and written with one write.
#pragma once

#include <string>
#include <string_view>

namespace mirelo::lua {

// Builds the lines of one run's `execution/stdout` and `execution/stderr` notifications;
// the envelope around the text is made once.
class OutputLines {
public:
    explicit OutputLines(std::string_view run_id);

    // The whole line, line feed included; valid until the next call.
    std::string_view stdout_line(std::string_view text) { return line(stdout_head_, text); }
    std::string_view stderr_line(std::string_view text) { return line(stderr_head_, text); }

private:
    std::string_view line(const std::string& head, std::string_view text);

    std::string stdout_head_; // everything before the text's JSON string
    std::string stderr_head_;
    std::string line_;
};

} // namespace mirelo::lua
