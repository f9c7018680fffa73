/*
 * Builds each stdout and stderr line twice, through OutputLines and through encode_notification
 * with the same run_id and text, and compares the two strings exactly.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mirelo/lua/command_output.hpp"
#include "mirelo/lua/output_line.hpp"
#include "mirelo/wire.hpp"

namespace mirelo::lua {
namespace {

// The fast line must be byte for byte what the protocol's own encoder writes.
TEST(OutputLines, SameBytesAsTheProtocolEncoder) {
    std::string every_byte;
    // Starts at 1 because NUL has its own case below, and stops at 0x7F because a lone byte from
    // 0x80 up is not valid UTF-8.
    for (int c = 1; c < 0x80; ++c) {
        every_byte += static_cast<char>(c);
    }
    const std::vector<std::string> texts = {"",
                                            "plain",
                                            "tab\there\nnew line",
                                            "quote \" backslash \\ slash /",
                                            "\x01\x1f\x7f",
                                            "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80",
                                            std::string("nul\0byte", 8),
                                            every_byte};
    // The second id needs escaping itself. One OutputLines serves all the texts, so anything left
    // over from one line would show in the next.
    for (const std::string run_id : {"run-1", "we\"ird\\id\n"}) {
        OutputLines lines(run_id);
        for (const auto& text : texts) {
            const nlohmann::json params{{"run_id", run_id}, {"text", text}};
            EXPECT_EQ(lines.stdout_line(text), encode_notification("execution/stdout", params));
            EXPECT_EQ(lines.stderr_line(text), encode_notification("execution/stderr", params));
        }
    }
}

} // namespace
} // namespace mirelo::lua
