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
    for (const std::string run_id : {"run-1", "we\"ird\\id\n"}) {
        OutputLines lines(run_id);
        for (const auto& text : texts) {
            const nlohmann::json params{{"run_id", run_id}, {"text", text}};
            EXPECT_EQ(lines.stdout_line(text), encode_notification("execution/stdout", params));
            EXPECT_EQ(lines.stderr_line(text), encode_notification("execution/stderr", params));
        }
    }
}

TEST(CompleteUtf8Prefix, KeepsAnUnfinishedSequenceForTheNextRead) {
    const struct {
        std::string bytes;
        std::size_t complete;
    } cases[] = {
        {"abc", 3},
        {"ab\xC3", 2},            // first byte of a two-byte sequence
        {"ab\xC3\xA9", 4},        // whole
        {"a\xE2\x82", 1},         // two of three
        {"a\xF0\x9F\x98", 1},     // three of four
        {"a\xF0\x9F\x98\x80", 5}, // whole
        {"\x80\x80\x80\x80", 4},  // stray continuation bytes: nothing to wait for
        {"", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(complete_utf8_prefix(c.bytes), c.complete) << c.bytes.size();
    }
}

} // namespace
} // namespace mirelo::lua
