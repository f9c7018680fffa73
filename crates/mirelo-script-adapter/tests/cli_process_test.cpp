// The adapter program's command line and its initialize answer, through the real binary.
#include "adapter_session.hpp"

namespace mirelo::script::test {
namespace {

// The status stays -1 when the adapter could not be started or waited for, which no expected exit
// code here equals.
struct Exit {
    int status = -1;
    std::string out;
    std::string err;
};

// Blocks until the other end closes the pipe; a read error ends the text in the same way as its
// end does.
std::string read_all(platform::UniqueFd& fd) {
    std::string all;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n <= 0) {
            return all;
        }
        all.append(buf, static_cast<std::size_t>(n));
    }
}

// For command lines on which the adapter exits by itself: its input is left open, so one that
// waits for requests would block the first read. Output is drained before the error stream, which
// suits the short messages expected here.
Exit run_adapter(const std::vector<std::string>& args) {
    platform::SpawnOptions options;
    options.argv.push_back(adapter_path());
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    auto p = platform::spawn_process(options);
    EXPECT_TRUE(p.has_value());
    if (!p) {
        return {};
    }
    Exit e;
    e.out = read_all(p->stdout_pipe());
    e.err = read_all(p->stderr_pipe());
    e.status = p->wait().value_or(-1);
    return e;
}

// An option without its value counts as a missing mode, as do name and version alone. In the
// fourth case python3 is taken as the runtime's value, so main.py is the argument refused; in the
// last, a valid mode after the unknown option does not rescue the command line.
TEST(ScriptAdapterCommandLine, BadCommandLinesExitWithTwo) {
    const std::string missing = "mirelo-script-adapter error: Missing required --runtime <path>, "
                                "--compile-run <path>, or --velo-fixture\n";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, missing},
        {{"--runtime"}, missing},
        {{"--name", "Python", "--version", "3"}, missing},
        {{"--runtime", "python3", "main.py"},
         "mirelo-script-adapter error: Unknown argument: main.py\n"},
        {{"--bogus", "--velo-fixture"}, "mirelo-script-adapter error: Unknown argument: --bogus\n"},
    };
    for (const auto& [args, err] : cases) {
        const Exit e = run_adapter(args);
        EXPECT_EQ(e.status, 2) << ::testing::PrintToString(args);
        EXPECT_EQ(e.err, err) << ::testing::PrintToString(args);
        EXPECT_EQ(e.out, "") << ::testing::PrintToString(args);
    }
}

// Answers are compared as whole lines of text, so the order of the keys counts as well as their
// values. The cases also cover the defaults, "compiler" without a name and "unknown" without a
// version, and that fixture mode wins over a runtime and name given with it.
TEST(ScriptAdapterCommandLine, EachModeAnswersInitialize) {
    const std::string caps =
        R"j("capabilities":{"build":false,"diagnostics":false,"format":false,)j"
        R"j("repl":false,"run_file":true,"run_project":true})j";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--runtime", "/usr/bin/python3", "--name", "Python", "--version", "3.11.2"},
         R"j({"jsonrpc":"2.0","id":1,"result":{"adapter_name":"mirelo-script-adapter (Python)",)j"
         R"j("adapter_version":"0.1.0",)j" +
             caps + R"j(,"protocol":"mirelo-language/1","runtime_version":"3.11.2"}})j"},
        {{"--compile-run", "/usr/bin/gcc"},
         R"j({"jsonrpc":"2.0","id":1,"result":{"adapter_name":"mirelo-script-adapter (compiler)",)j"
         R"j("adapter_version":"0.1.0",)j" +
             caps + R"j(,"protocol":"mirelo-language/1","runtime_version":"unknown"}})j"},
        {{"--velo-fixture", "--runtime", "x", "--name", "y"},
         R"j({"jsonrpc":"2.0","id":1,"result":{"adapter_name":"mirelo-velo-fixture",)j"
         R"j("adapter_version":"0.1.0",)j" +
             caps + R"j(,"protocol":"mirelo-language/1","runtime_version":"0.4.2-fixture"}})j"},
    };
    for (const auto& [args, answer] : cases) {
        AdapterSession adapter(args);
        adapter.send("initialize", {{"protocol", "mirelo-language/1"}}, 1);
        EXPECT_EQ(adapter.next_line(), answer);
        // Uses a string id after the numeric one, to check that the answer repeats the id with its
        // type. The refusal comes as an error response in the same session.
        adapter.send("initialize", {{"protocol", "mirelo-language/2"}}, "b");
        EXPECT_EQ(adapter.next_line(),
                  R"j({"jsonrpc":"2.0","id":"b","error":{"code":-32001,)j"
                  R"j("message":"Unsupported protocol 'mirelo-language/2'"}})j");
        // The end of input is what ends the adapter: no further line may follow, and the exit
        // status must be 0 even after a refused request.
        adapter.close_input();
        EXPECT_EQ(adapter.next_line(), std::nullopt);
        EXPECT_EQ(adapter.process().wait().value_or(-1), 0);
    }
}

} // namespace
} // namespace mirelo::script::test
