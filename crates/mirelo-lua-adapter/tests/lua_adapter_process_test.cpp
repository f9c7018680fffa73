// The real mirelo-lua-adapter program, driven over its standard streams with protocol
// lines, as the desktop program drives it.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include "mirelo/platform/process.hpp"
#include "mirelo/wire.hpp"
#include "mirelo_test.hpp"

namespace mirelo {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

class LuaAdapter {
public:
    LuaAdapter() {
        platform::SpawnOptions options;
        options.argv = {MIRELO_LUA_ADAPTER};
        options.stderr_mode = platform::Stdio::Inherit;
        auto spawned = platform::spawn_process(options);
        if (!spawned) {
            throw std::runtime_error("cannot start the adapter: " + spawned.error().message());
        }
        process_ = std::move(*spawned);
    }

    void request(const json& id, const std::string& method, json params = json::object()) {
        json r{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
        ASSERT_TRUE(platform::write_all(process_.stdin_pipe().get(), r.dump() + "\n"));
    }

    // The next message; null at end of output or after 60 s.
    json message() {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        for (;;) {
            std::string_view l;
            if (buffer_.next_line(l) == LineBuffer::Status::Line) {
                longest_line_ = std::max(longest_line_, l.size());
                return json::parse(l);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{process_.stdout_pipe().get(), POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                ADD_FAILURE() << "no line from the adapter in time";
                return nullptr;
            }
            auto space = buffer_.prepare(1 << 20);
            const ssize_t n = ::read(process_.stdout_pipe().get(), space.data(), space.size());
            if (n <= 0) {
                return nullptr;
            }
            buffer_.commit(static_cast<std::size_t>(n));
        }
    }

    // The next message not looked at yet: first those kept while waiting for others.
    json next_message() {
        if (!seen_.empty()) {
            json m = std::move(seen_.front());
            seen_.erase(seen_.begin());
            return m;
        }
        return message();
    }

    // The response to request `id`, skipping (and keeping) everything else.
    json response(const json& id) {
        for (;;) {
            json m = message();
            if (m.is_null() || (m.contains("id") && m["id"] == id)) {
                return m;
            }
            seen_.push_back(std::move(m));
        }
    }

    // Waits for a notification of `run_id` with `method` (and `text` when given).
    // Messages already read while looking for something else count too.
    json wait_for(const std::string& run_id, const std::string& method,
                  std::optional<std::string> text = std::nullopt) {
        const auto matches = [&](const json& m) {
            return m.value("method", "") == method && m["params"]["run_id"] == run_id &&
                   (!text || m["params"]["text"] == *text);
        };
        for (const json& m : seen_) {
            if (matches(m)) {
                return m;
            }
        }
        for (;;) {
            json m = message();
            if (m.is_null()) {
                return m;
            }
            seen_.push_back(m);
            if (matches(m)) {
                return m;
            }
        }
    }

    struct RunLog {
        std::vector<std::string> stdout_texts;
        std::string stderr_text;
        json finished;
        std::vector<std::string> order; // methods in arrival order
    };
    // Everything of `run_id` up to its execution/finished (also what was already seen).
    RunLog run_log(const std::string& run_id) {
        RunLog log;
        std::vector<json> messages;
        std::erase_if(seen_, [&](json& m) {
            if (m.contains("params") && m["params"].is_object() &&
                m["params"].value("run_id", "") == run_id && m.contains("method")) {
                messages.push_back(m);
                return true;
            }
            return false;
        });
        while (messages.empty() || messages.back()["method"] != "execution/finished") {
            json m = message();
            if (m.is_null()) {
                ADD_FAILURE() << "adapter output ended before the run finished";
                return log;
            }
            if (m.contains("method") && m["params"].value("run_id", "") == run_id) {
                messages.push_back(std::move(m));
            } else {
                seen_.push_back(std::move(m));
            }
        }
        for (const json& m : messages) {
            const std::string method = m["method"];
            log.order.push_back(method);
            if (method == "execution/stdout") {
                log.stdout_texts.push_back(m["params"]["text"]);
            } else if (method == "execution/stderr") {
                log.stderr_text += m["params"]["text"].get<std::string>();
            } else if (method == "execution/finished") {
                log.finished = m["params"];
            }
        }
        return log;
    }

    std::string all_stdout(const RunLog& log) {
        std::string out;
        for (const auto& t : log.stdout_texts) {
            out += t;
        }
        return out;
    }

    void close_input() { process_.stdin_pipe().reset(); }
    // The longest line read so far, its line feed included.
    std::size_t longest_line() const noexcept { return longest_line_; }
    std::optional<int> exit_status() {
        auto status = process_.wait_for(30s);
        if (!status || !*status) {
            return std::nullopt;
        }
        return **status;
    }

private:
    platform::Process process_;
    LineBuffer buffer_;
    std::vector<json> seen_;
    std::size_t longest_line_ = 0;
};

class LuaAdapterTest : public ::testing::Test {
protected:
    std::string script(const std::string& name, const std::string& source) {
        test::write_text(dir_ / name, source);
        return (dir_ / name).string();
    }
    // Starts a runFile and checks its acceptance.
    void run_file(const std::string& run_id, const std::string& path, json extra = json::object()) {
        json params{{"run_id", run_id}, {"file_path", path}};
        params.update(extra);
        adapter_.request(run_id + "-req", "runFile", params);
        const json r = adapter_.response(run_id + "-req");
        ASSERT_EQ(r["result"], (json{{"accepted", true}, {"run_id", run_id}})) << r.dump();
    }
    // The adapter answers a request after whatever came before.
    void expect_still_serving() {
        adapter_.request("alive", "capabilities");
        EXPECT_EQ(adapter_.response("alive")["result"]["run_file"], true);
    }
    static void expect_finished(const json& finished, int exit_code, bool cancelled,
                                const json& reason) {
        EXPECT_EQ(finished["exit_code"], exit_code) << finished.dump();
        EXPECT_EQ(finished["cancelled"], cancelled) << finished.dump();
        EXPECT_EQ(finished["reason"], reason) << finished.dump();
        EXPECT_TRUE(finished["duration_ms"].is_number_unsigned()) << finished.dump();
    }

    test::TempDir dir_;
    LuaAdapter adapter_;
};

TEST_F(LuaAdapterTest, HelloWorldFromStartedToFinished) {
    run_file("r1", script("hello.lua", "print('Hello, world!')\nio.write('no newline')\n"));
    const auto log = adapter_.run_log("r1");
    EXPECT_EQ(log.order, (std::vector<std::string>{"execution/started", "execution/stdout",
                                                   "execution/stdout", "execution/finished"}));
    EXPECT_EQ(log.stdout_texts, (std::vector<std::string>{"Hello, world!\n", "no newline"}));
    expect_finished(log.finished, 0, false, nullptr);
    // The run is gone from the table once finished is written.
    adapter_.request(7, "stdin", {{"run_id", "r1"}, {"data", "x"}});
    EXPECT_EQ(adapter_.response(7)["result"], (json{{"written", false}}));
}

TEST_F(LuaAdapterTest, ArgumentsWorkingDirectoryAndProjectEntry) {
    const auto work = dir_ / "work";
    std::filesystem::create_directories(work);
    test::write_text(work / "data.txt", "from the working directory");
    test::write_text(dir_ / "proj" / "util.lua",
                     "return { twice = function(x) return 2 * x end }\n");
    const auto entry = script("proj/main.lua", R"(
local util = require('util')
print(#arg, arg[1], arg[2], util.twice(21))
print(io.open('data.txt'):read('a'))
)");
    run_file("r1", entry,
             {{"args", json::array({"a", 5, nullptr, "b"})}, {"working_dir", work.string()}});
    auto log = adapter_.run_log("r1");
    EXPECT_EQ(log.stdout_texts,
              (std::vector<std::string>{"2\ta\tb\t42\n", "from the working directory\n"}))
        << log.stderr_text;
    expect_finished(log.finished, 0, false, nullptr);

    // runProject: the working directory falls back to project_root.
    adapter_.request(2, "runProject",
                     {{"run_id", "p1"}, {"entry_file", entry}, {"project_root", work.string()}});
    EXPECT_EQ(adapter_.response(2)["result"]["accepted"], true);
    log = adapter_.run_log("p1");
    EXPECT_EQ(adapter_.all_stdout(log), "0\tnil\tnil\t42\nfrom the working directory\n");
}

TEST_F(LuaAdapterTest, EveryErrorKindEndsTheRunAndTheAdapterStaysUp) {
    const struct {
        std::string name;
        std::string source; // written as a file unless `path` is set
        std::string path;
        std::string stderr_start;
        std::string stderr_has;
        int exit_code;
        std::string reason;
    } cases[] = {
        {"syntax", "print('a'\n", "", "syntax error: ", "expected", 1, "runtime_error"},
        {"runtime", "local t = nil\nprint(t.x)\n", "",
         "runtime error: ", "attempt to index a nil value", 1, "runtime_error"},
        {"object", "error({code = 1})\n", "", "runtime error: table: 0x", "stack traceback:", 1,
         "runtime_error"},
        {"handler", "error(setmetatable({}, {__tostring = function() error('again') end}))\n", "",
         "runtime error: ", "", 1, "runtime_error"},
        {"overflow", "local function f() return 1 + f() end\nf()\n", "",
         "runtime error: ", "stack overflow", 1, "runtime_error"},
        {"huge", "local s = ('x'):rep(1 << 40)\n", "", "runtime error: ", "too large", 1,
         "runtime_error"},
        {"missing", "", (dir_ / "missing.lua").string(),
         "Failed to read script: No such file or directory (os error 2)", "", 1, "read_error"},
        {"binary", std::string("\x1bLua\x54\x00\x19\x93\r\n\x1a\n", 12), "",
         "Failed to read script: ", "stream did not contain valid UTF-8", 1, "read_error"},
        {"sentinel", "error('__MIRELO_CANCELLED__')\n", "", "Execution cancelled.\n", "", 130,
         "cancelled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.path.empty() ? script(c.name + ".lua", c.source) : c.path;
        run_file(c.name, path);
        const auto log = adapter_.run_log(c.name);
        EXPECT_THAT(log.stderr_text, StartsWith(c.stderr_start));
        EXPECT_THAT(log.stderr_text, HasSubstr(c.stderr_has));
        expect_finished(log.finished, c.exit_code, c.exit_code == 130, c.reason);
        EXPECT_EQ(std::count(log.order.begin(), log.order.end(), "execution/finished"), 1);
    }
    expect_still_serving();
}

TEST_F(LuaAdapterTest, InputRoundTripAndEndOfInput) {
    run_file("r1", script("greet.lua", R"(
io.write('Name? ')
local name = io.read()
local n = io.read('n')
print('Hello, ' .. name .. '! ' .. n * 2)
print(io.read('a'))
print(io.read(), io.read('n'), io.read(3))
)"));
    adapter_.wait_for("r1", "execution/stdout", "Name? ");
    adapter_.request(1, "stdin", {{"run_id", "r1"}, {"data", "Ada\n21\n"}});
    EXPECT_EQ(adapter_.response(1)["result"], (json{{"written", true}}));
    adapter_.request(2, "stdin", {{"run_id", "r1"}, {"data", "rest of "}});
    adapter_.response(2);
    adapter_.request(3, "run/stdin", {{"run_id", "r1"}, {"data", "input"}});
    adapter_.response(3);
    adapter_.request(4, "stdin", {{"run_id", "r1"}, {"eof", true}});
    EXPECT_EQ(adapter_.response(4)["result"], (json{{"written", true}}));
    const auto log = adapter_.run_log("r1");
    EXPECT_EQ(log.stdout_texts, (std::vector<std::string>{"Name? ", "Hello, Ada! 42.0\n",
                                                          "rest of input\n", "nil\tnil\tnil\n"}));
    expect_finished(log.finished, 0, false, nullptr);
}

TEST_F(LuaAdapterTest, CancelStopsABusyLoop) {
    run_file("busy",
             script("busy.lua", "print('spinning')\nlocal n = 0\nwhile true do n = n + 1 end\n"));
    adapter_.wait_for("busy", "execution/stdout", "spinning\n");
    adapter_.request(1, "cancel", {{"run_id", "busy"}});
    EXPECT_EQ(adapter_.response(1)["result"], (json{{"cancelled", true}}));
    const auto log = adapter_.run_log("busy");
    EXPECT_EQ(log.stderr_text, "Execution cancelled.\n");
    expect_finished(log.finished, 130, true, "cancelled");
    adapter_.request(2, "cancel", {{"run_id", "busy"}});
    EXPECT_EQ(adapter_.response(2)["result"], (json{{"cancelled", false}}));
}

TEST_F(LuaAdapterTest, CancelReleasesAScriptBlockedInRead) {
    run_file("reader", script("reader.lua", "print('waiting')\nlocal line = io.read()\n"
                                            "print('got ' .. line)\n"));
    adapter_.wait_for("reader", "execution/stdout", "waiting\n");
    adapter_.request(1, "cancel", {{"run_id", "reader"}});
    EXPECT_EQ(adapter_.response(1)["result"], (json{{"cancelled", true}}));
    const auto log = adapter_.run_log("reader");
    EXPECT_EQ(log.stdout_texts, std::vector<std::string>{"waiting\n"});
    EXPECT_EQ(log.stderr_text, "Execution cancelled.\n");
    expect_finished(log.finished, 130, true, "cancelled");
}

TEST_F(LuaAdapterTest, TwoRunsAtOnceAndCancelWithoutRunId) {
    run_file("a", script("a.lua", "print('a up')\nwhile true do end\n"));
    run_file("b", script("b.lua", "print('b up')\nlocal x = io.read()\nwhile true do end\n"));
    adapter_.wait_for("a", "execution/stdout", "a up\n");
    adapter_.wait_for("b", "execution/stdout", "b up\n");
    adapter_.request(1, "cancel", {{"run_id", "nobody"}});
    EXPECT_EQ(adapter_.response(1)["result"], (json{{"cancelled", false}}));
    adapter_.request(2, "cancel");
    EXPECT_EQ(adapter_.response(2)["result"], (json{{"cancelled", true}}));
    expect_finished(adapter_.run_log("a").finished, 130, true, "cancelled");
    expect_finished(adapter_.run_log("b").finished, 130, true, "cancelled");
    expect_still_serving();
}

TEST_F(LuaAdapterTest, ARunReplacedUnderItsIdLosesItsInput) {
    run_file("same", script("first.lua", "print('first waits')\nprint('first got', io.read())\n"));
    adapter_.wait_for("same", "execution/stdout", "first waits\n");
    run_file("same", script("second.lua", "print('second')\n"));
    // Both runs end: the first one's input ended when the second took its id.
    std::vector<std::string> texts;
    int finished = 0;
    while (finished < 2) {
        const json m = adapter_.next_message();
        ASSERT_FALSE(m.is_null());
        if (m.value("method", "") == "execution/stdout") {
            texts.push_back(m["params"]["text"]);
        } else if (m.value("method", "") == "execution/finished") {
            ++finished;
            EXPECT_EQ(m["params"]["exit_code"], 0);
        }
    }
    EXPECT_THAT(texts, ::testing::Contains("first got\tnil\n"));
    EXPECT_THAT(texts, ::testing::Contains("second\n"));
}

TEST_F(LuaAdapterTest, CModulesAreRefused) {
    test::write_text(dir_ / "native.so", "\x7f"
                                         "ELF not really");
    run_file("c", script("c.lua", "DIR = [[" + dir_.path().string() + R"(]]
package.cpath = DIR .. '/?.so'
local ok, err = pcall(require, 'native')
print(ok, err:find("can't load C modules in safe mode", 1, true) ~= nil)
package.loadlib(DIR .. '/native.so', 'luaopen_native')
)"));
    const auto log = adapter_.run_log("c");
    EXPECT_EQ(log.stdout_texts, std::vector<std::string>{"false\ttrue\n"});
    EXPECT_THAT(log.stderr_text, StartsWith("safety error: package.loadlib is disabled in safe "
                                            "mode\nstack traceback:\n"));
    expect_finished(log.finished, 1, false, "runtime_error");
}

TEST_F(LuaAdapterTest, ProtocolStreamsBelongToTheAdapter) {
    run_file("raw", script("raw.lua", R"(
io.stdout:write('raw ', 'bytes\n')
os.execute('echo from a child; echo to stderr >&2')
print(io.stdin:read('a') == '', io.read == io.stdin.read)
for line in io.lines() do print('stole', line) end
local p = io.popen('cat', 'w')
p:write('through popen\n')
print(p:close())
print(io.popen('echo read back'):read('l'))
io.stdout:write('\xC3')
io.stdout:write('\xA9\n')
print('done')
)"));
    // A request sent while the script reads the process's standard input still reaches
    // the adapter.
    adapter_.request(1, "capabilities");
    EXPECT_EQ(adapter_.response(1)["result"]["run_project"], true);
    const auto log = adapter_.run_log("raw");
    EXPECT_EQ(adapter_.all_stdout(log), "raw bytes\nfrom a child\ntrue\tfalse\nthrough popen\n"
                                        "true\texit\t0\nread back\n\xC3\xA9\ndone\n");
    expect_finished(log.finished, 0, false, nullptr);
}

TEST_F(LuaAdapterTest, TextsTooLongForOneLineArriveWhole) {
    // 1.5 MB of text, control characters and two-byte characters included: no line may
    // pass the reader's limit, and the pieces join up to the text printed.
    run_file("big", script("big.lua", "print(('ab\\1\\0\\xC3\\xA9'):rep(250000))\n"));
    const auto log = adapter_.run_log("big");
    std::string expected;
    for (int i = 0; i < 250000; ++i) {
        expected += std::string("ab\1\0\xC3\xA9", 6);
    }
    expected += '\n';
    EXPECT_GT(log.stdout_texts.size(), 1u);
    EXPECT_EQ(adapter_.all_stdout(log), expected);
    EXPECT_LE(adapter_.longest_line(), kMaxAdapterLineBytes);
    expect_finished(log.finished, 0, false, nullptr);
}

TEST_F(LuaAdapterTest, ConcurrentRunsKeepTheirOwnStdout) {
    const std::string source = R"(
for i = 1, 200 do io.stdout:write(NAME, ' ', i, '\n') end
)";
    run_file("x", script("x.lua", "NAME = 'x'" + source));
    run_file("y", script("y.lua", "NAME = 'y'" + source));
    for (const std::string name : {"x", "y"}) {
        const auto log = adapter_.run_log(name);
        std::string expected;
        for (int i = 1; i <= 200; ++i) {
            expected += name + " " + std::to_string(i) + "\n";
        }
        EXPECT_EQ(adapter_.all_stdout(log), expected);
    }
}

TEST_F(LuaAdapterTest, ShutdownAndEndOfInputEndTheAdapter) {
    adapter_.request(1, "shutdown");
    EXPECT_EQ(adapter_.response(1)["result"], (json{{"ok", true}}));
    EXPECT_EQ(adapter_.exit_status(), 0);
}

} // namespace
} // namespace mirelo
