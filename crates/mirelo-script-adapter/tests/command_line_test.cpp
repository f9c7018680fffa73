/*
 * Pins down what parse_command_line makes of an argument list: a setup or an exact error text.
 * Accepted lists run as a parameterised suite that compares mode, adapter name and runtime
 * version, while refused lists share one loop that compares the message. Both tables call the
 * parser directly, so no process is started and no path has to exist.
 */
#include "command_line.hpp"

#include <gtest/gtest.h>

namespace mirelo::script {
namespace {

using Args = std::vector<std::string>;

struct Case {
    // Doubles as the test's name once the lambda at the end of the table has rewritten it, so two
    // entries must differ in more than punctuation: "a-b" and "a b" would both become "a_b", and
    // GoogleTest wants unique names.
    const char* what;
    Args args;
    AdapterMode mode;
    // Holds the given or default name in brackets for the runtime and compile modes. The fixture
    // has a fixed name, and a --name given with it has no effect.
    std::string adapter_name;
    std::string runtime_version;
};

class CommandLineAccepted : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLineAccepted, YieldsModeAndNames) {
    const Case& c = GetParam();
    const auto setup = parse_command_line(c.args);
    // Must be an ASSERT: the lines after it dereference the setup, which has no value to read when
    // parsing failed.
    ASSERT_TRUE(setup.has_value()) << setup.error();
    EXPECT_EQ(setup->mode, c.mode);
    EXPECT_EQ(setup->adapter_name, c.adapter_name);
    EXPECT_EQ(setup->runtime_version, c.runtime_version);
}

// An option takes the next argument as its value whatever that looks like, so "--name
// --velo-fixture" gives a name and does not select the fixture. The last occurrence of an option
// counts even without a value: "--version 9 --version" ends as "unknown", not "9". A trailing
// --pre-arg just adds nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineAccepted,
    ::testing::Values(
        Case{"runtime defaults",
             {"--runtime", "/usr/bin/python3"},
             RuntimeMode{"/usr/bin/python3", {}, "script-runtime", "unknown"},
             "mirelo-script-adapter (script-runtime)",
             "unknown"},
        Case{"runtime with name and version",
             {"--name", "Python", "--runtime", "py", "--version", "3.11.2"},
             RuntimeMode{"py", {}, "Python", "3.11.2"},
             "mirelo-script-adapter (Python)",
             "3.11.2"},
        Case{"second runtime wins",
             {"--runtime", "a", "--runtime", "b"},
             RuntimeMode{"b", {}, "script-runtime", "unknown"},
             "mirelo-script-adapter (script-runtime)",
             "unknown"},
        Case{"pre-args keep their order",
             {"--pre-arg", "run", "--runtime", "go", "--pre-arg", "-v"},
             RuntimeMode{"go", {"run", "-v"}, "script-runtime", "unknown"},
             "mirelo-script-adapter (script-runtime)",
             "unknown"},
        Case{"trailing pre-arg appends nothing",
             {"--runtime", "node", "--pre-arg"},
             RuntimeMode{"node", {}, "script-runtime", "unknown"},
             "mirelo-script-adapter (script-runtime)",
             "unknown"},
        Case{"a value may look like an option",
             {"--runtime", "x", "--pre-arg", "--name"},
             RuntimeMode{"x", {"--name"}, "script-runtime", "unknown"},
             "mirelo-script-adapter (script-runtime)",
             "unknown"},
        Case{"trailing version counts as not given",
             {"--runtime", "x", "--version", "9", "--version"},
             RuntimeMode{"x", {}, "script-runtime", "unknown"},
             "mirelo-script-adapter (script-runtime)",
             "unknown"},
        Case{"compile-run defaults, runtime and pre-args ignored",
             {"--runtime", "python3", "--pre-arg", "-u", "--compile-run", "/usr/bin/gcc"},
             CompileRunMode{"/usr/bin/gcc", "compiler", "unknown"},
             "mirelo-script-adapter (compiler)",
             "unknown"},
        Case{"compile-run with name",
             {"--compile-run", "rustc", "--name", "Rust", "--version", "1.70"},
             CompileRunMode{"rustc", "Rust", "1.70"},
             "mirelo-script-adapter (Rust)",
             "1.70"},
        Case{"fixture wins over everything",
             {"--runtime", "python3", "--velo-fixture", "--name", "X", "--compile-run", "cc"},
             FixtureMode{},
             "mirelo-velo-fixture",
             "0.4.2-fixture"},
        Case{"--velo-fixture as the value of --name is a name",
             {"--runtime", "r", "--name", "--velo-fixture"},
             RuntimeMode{"r", {}, "--velo-fixture", "unknown"},
             "mirelo-script-adapter (--velo-fixture)",
             "unknown"}),
    [](const auto& info) {
        std::string name;
        for (const char ch : std::string(info.param.what)) {
            // The cast matters because isalnum is undefined for negative values, which a plain
            // char can hold.
            name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        }
        return name;
    });

TEST(CommandLineRefused, TableOfErrors) {
    const std::string missing =
        "Missing required --runtime <path>, --compile-run <path>, or --velo-fixture";
    // An unknown argument is reported ahead of a missing mode, and the first unknown one is named.
    // A trailing second --runtime also cancels the first, so "--runtime a --runtime" counts as
    // missing.
    const std::vector<std::pair<Args, std::string>> cases = {
        {{}, missing},
        {{"--runtime"}, missing},
        {{"--name", "x", "--version", "1"}, missing},
        {{"--runtime", "a", "--runtime"}, missing},
        {{"--pre-arg", "a"}, missing},
        {{"--runtime", "python3", "main.py"}, "Unknown argument: main.py"},
        {{"--velo-fixture", "stray"}, "Unknown argument: stray"},
        {{"--runtime=python3"}, "Unknown argument: --runtime=python3"},
        {{"--Runtime", "x"}, "Unknown argument: --Runtime"},
        {{"--run", "x"}, "Unknown argument: --run"},
        {{"-h", "--runtime"}, "Unknown argument: -h"},
        {{"--name", "n", "--bogus", "--also-bogus"}, "Unknown argument: --bogus"},
    };
    for (const auto& [args, message] : cases) {
        const auto setup = parse_command_line(args);
        ASSERT_FALSE(setup.has_value()) << "accepted: " << ::testing::PrintToString(args);
        EXPECT_EQ(setup.error(), message) << ::testing::PrintToString(args);
    }
}

} // namespace
} // namespace mirelo::script
