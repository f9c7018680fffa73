// Tools on the PATH: the lookup, the version probes (fake tools on a private PATH,
// including one that hangs and one that floods) and the version word.
#include "mirelo/tools.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "mirelo/platform/process.hpp"
#include "mirelo/platform/tool_probe.hpp"
#include "mirelo_test.hpp"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(FirstVersionWordTest, TakesTheFirstWordThatStartsWithADigit) {
    // Leading letters are dropped ("vv1.0" gives "1.0", "go1.24.1" gives "1.24.1"), as are quotes,
    // and the word is cut at a bracket: "5.2.15(1)-release" gives "5.2.15". Letters inside stay,
    // as in "3.1.2p20". The literal with the Unicode space is split in two because a hex escape
    // would otherwise swallow the digit 7 that follows it.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"Python 3.12.4", "3.12.4"},
        {"v22.14.0", "22.14.0"},
        {"vv1.0", "1.0"},
        {"go version go1.24.1 linux/amd64", "1.24.1"},
        {"openjdk version \"17.0.2\" 2022-01-18", "17.0.2"},
        {"GNU bash, version 5.2.15(1)-release (x86_64-pc-linux-gnu)", "5.2.15"},
        {"rustc 1.85.0 (4d91de4e4 2025-02-17)", "1.85.0"},
        {"tsx v4.19.2\nnode v22.14.0", "4.19.2"},
        {"ruby 3.1.2p20 (2022-04-12 revision 4491bb740a)", "3.1.2p20"},
        {"\xE3\x80\x80"
         "7.5.0\xC2\xA0x",
         "7.5.0"}, // Unicode spaces separate words too
        {"version v", std::nullopt},
        {"no digits here", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(first_version_word(text), expected) << text;
    }
}

// Runs lookups and probes against shell scripts only. PATH holds no system folders, so a script
// that needs `sleep` or `head` has to call it by its full path.
class ToolProbeTest : public ::testing::Test {
protected:
    // A fake tool: a shell script in the private PATH folder.
    fs::path tool(const std::string& name, const std::string& body, const fs::path& dir = {}) {
        const fs::path folder = dir.empty() ? bin : dir;
        const fs::path path = folder / name;
        test::write_text(path, "#!/bin/sh\n" + body + "\n");
        // `write_text` creates a plain file; without the execute bit the lookup would pass it
        // over.
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    // Declared first because the folders and PATH below are built from it; PATH is also restored
    // before the folder is removed.
    test::TempDir tmp;
    fs::path bin = tmp / "bin";
    fs::path bin2 = tmp / "bin2";
    // The lookup must get past a folder that does not exist and an empty entry (the "::") before
    // it reaches `bin`, then `bin2`.
    test::EnvGuard path{"PATH",
                        (tmp / "empty").string() + "::" + bin.string() + ":" + bin2.string()};
};

TEST_F(ToolProbeTest, LookupTakesTheFirstExecutableFileInPathOrder) {
    tool("tool", "exit 0", bin2);
    EXPECT_EQ(platform::find_program_on_path("tool"), bin2 / "tool");
    // Earlier in PATH: a folder of that name and a file that cannot be run are passed over.
    fs::create_directories(bin / "tool");
    EXPECT_EQ(platform::find_program_on_path("tool"), bin2 / "tool");
    fs::remove(bin / "tool");
    test::write_text(bin / "tool", "not executable");
    EXPECT_EQ(platform::find_program_on_path("tool"), bin2 / "tool");
    fs::permissions(bin / "tool", fs::perms::owner_all);
    // The same file is found once it may be executed, so its mode was the only thing that kept it
    // out.
    EXPECT_EQ(platform::find_program_on_path("tool"), bin / "tool");
    EXPECT_EQ(platform::find_program_on_path("missing"), std::nullopt);
    EXPECT_EQ(platform::find_program_on_path("bin/tool"), std::nullopt);
    EXPECT_EQ(platform::find_program_on_path(""), std::nullopt);
}

TEST_F(ToolProbeTest, WhereLookupReadsTheVersionAndSkipsToolsThatFailTheirProbe) {
    tool("py-fails", "echo 'Python 9.9.9'; exit 3");
    tool("py-stderr", "echo 'Python 3.13.0' >&2");
    tool("py-words", "echo 'Python, the snake'");
    tool("py-args", "echo \"args: $*\"; echo 'Python 3.12.1'");

    // The first name is not on PATH, and the second prints a version but exits with 3, so its
    // 9.9.9 is not used. The third answers on the error stream, which is read as well.
    auto found = where_lookup({"missing", "py-fails", "py-stderr"}, {"--version"});
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->path, bin / "py-stderr");
    EXPECT_EQ(found->version, "3.13.0");

    found = where_lookup({"py-words"}, {"--version"});
    ASSERT_TRUE(found.has_value());
    // A tool that runs successfully but prints no version word still counts as found.
    EXPECT_EQ(found->version, "unknown");

    // The script prints its arguments first. None of those words starts with a digit, so the
    // version comes from the second line.
    found = where_lookup({"py-args"}, {"-NoProfile", "-Command", "x y"});
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->version, "3.12.1"); // standard output wins over the error stream

    EXPECT_EQ(where_lookup({"missing", "py-fails"}, {"--version"}), std::nullopt);
}

TEST_F(ToolProbeTest, AHangingToolIsKilledWithItsChildrenAfterTheTimeLimit) {
    const fs::path pid_file = tmp / "child.pid";
    // The `wait` keeps the script itself running, and the file passes on the pid of its child.
    tool("hangs", "/bin/sleep 300 & echo $! > " + pid_file.string() + "; wait");
    tool("works", "echo 'v1.2.3'");
    const auto start = std::chrono::steady_clock::now();
    auto found = where_lookup({"hangs", "works"}, {"--version"}, {.time_limit = 500ms});
    // Far below the 300 s sleep: the hanging tool costs only its 500 ms, and then the next name is
    // tried.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->path, bin / "works");
    EXPECT_EQ(found->version, "1.2.3");
    const pid_t child = std::stoi(test::read_text(pid_file));
    // Killing only the script would leave the `sleep` running.
    EXPECT_FALSE(platform::process_alive(child));

    const auto probe = platform::run_probe({(bin / "hangs").string()}, {.time_limit = 300ms});
    ASSERT_TRUE(probe.has_value());
    EXPECT_TRUE(probe->timed_out);
    // A run cut off by the time limit has no exit code of its own and reports -1.
    EXPECT_EQ(probe->exit_code, -1);
}

TEST_F(ToolProbeTest, CapturedOutputIsCappedWhileTheToolRunsToItsEnd) {
    tool("floods",
         "/usr/bin/head -c 3000000 /dev/zero | /usr/bin/tr '\\0' 'x'; echo done >&2; exit 0");
    const auto probe =
        platform::run_probe({(bin / "floods").string()}, {.time_limit = 20s, .output_cap = 1000});
    ASSERT_TRUE(probe.has_value());
    EXPECT_FALSE(probe->timed_out);
    EXPECT_EQ(probe->exit_code, 0);
    // Only 1000 of the 3,000,000 bytes are kept, but the rest must still be read: a full pipe
    // would block the tool until the time limit. Exit code 0 and "done" show that it reached its
    // end.
    EXPECT_EQ(probe->out, std::string(1000, 'x'));
    EXPECT_EQ(probe->err, "done\n");
}

TEST_F(ToolProbeTest, AToolThatExitsLeavingAChildHoldingItsOutputIsNotWaitedFor) {
    // The `sleep` inherits the script's output, so end of file would come only after 30 s; the
    // exit of the script itself has to end the probe.
    tool("daemonizes", "/bin/sleep 30 & echo 'tool 4.5.6'");
    const auto start = std::chrono::steady_clock::now();
    auto found = where_lookup({"daemonizes"}, {"--version"}, {.time_limit = 20s});
    // 10 s is below both the time limit of 20 s and the sleep of 30 s, so passing means that
    // neither was waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->version, "4.5.6");
}

TEST_F(ToolProbeTest, ProbeVersionTriesItsThreeArgumentsWhateverTheExitCode) {
    const fs::path java = tool("java", "if [ \"$1\" = -version ]; then echo 'openjdk version "
                                       "\"17.0.2\"' >&2; exit 1; fi; echo 'unknown option'");
    // Only `-version` gets an answer, on the error stream and with exit code 1. Any other argument
    // succeeds with a text that has no version word, so the probe must go on to the next one.
    EXPECT_EQ(probe_version(java), "17.0.2");
    const fs::path go =
        tool("go", "if [ \"$1\" = version ]; then echo 'go version go1.24.1 linux/amd64'; fi");
    EXPECT_EQ(probe_version(go), "1.24.1");
    const fs::path silent = tool("silent", "exit 0");
    // With no version to read, the answer is nullopt and not the "unknown" that `where_lookup`
    // gives; a program that does not exist answers the same.
    EXPECT_EQ(probe_version(silent), std::nullopt);
    EXPECT_EQ(probe_version(tmp / "nothing-here"), std::nullopt);
}

} // namespace
} // namespace mirelo
