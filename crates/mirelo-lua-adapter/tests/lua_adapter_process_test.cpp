// The real mirelo-lua-adapter program, driven over its standard streams with protocol
// lines, as the desktop program drives it.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <lua.hpp>

#include "mirelo/platform/process.hpp"
#include "mirelo/wire.hpp"
#include "mirelo_test.hpp"
#include "process_helpers.hpp"

namespace mirelo {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// Drives one adapter process: requests go out as JSON lines, and a single buffer collects what
// comes back. Messages read while looking for another one are kept in seen_, where wait_for(),
// run_log() and next_message() find them later; response() does not look there. The reading
// helpers are for one thread at a time, since they change buffer_ and seen_ without a lock.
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

    // Sends one request without waiting for its answer. A failed write ends only this helper,
    // since ASSERT_TRUE returns from the function it stands in; the calling test goes on.
    void request(const json& id, const std::string& method, json params = json::object()) {
        json r{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
        ASSERT_TRUE(platform::write_all(process_.stdin_pipe().get(), r.dump() + "\n"));
    }

    // The next message; null at end of output or after 60 s.
    json message() {
        // One deadline covers the whole call, so a line that trickles in piece by piece does not
        // get a fresh 60 s with each read.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        for (;;) {
            std::string_view l;
            // Buffered lines are used up before the pipe is polled: one read may bring several
            // lines, and poll() would not report those that were already taken out of the pipe.
            if (buffer_.next_line(l) == LineBuffer::Status::Line) {
                longest_line_ = std::max(longest_line_, l.size());
                return json::parse(l);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{process_.stdout_pipe().get(), POLLIN, 0};
            // The remaining time is tested first, because poll() takes a negative timeout as
            // waiting without end.
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                ADD_FAILURE() << "no line from the adapter in time";
                return nullptr;
            }
            auto space = buffer_.prepare(1 << 20);
            const ssize_t n = ::read(process_.stdout_pipe().get(), space.data(), space.size());
            // End of output gives null without recording a failure, unlike the timeout above; the
            // caller decides whether the end was expected.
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
            // Only new messages are read here. An answer that wait_for() or run_log() has already
            // put into seen_ would be missed and this would run into the time limit, so fetch an
            // answer before calling those.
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
            // The method is compared first: an answer has no method and may have no params, and
            // the const operator[] of the JSON library must not be used on a key that is absent.
            return m.value("method", "") == method && m["params"]["run_id"] == run_id &&
                   (!text || m["params"]["text"] == *text);
        };
        // The match stays in seen_ so that run_log() still finds it. A second wait for the same
        // method and text therefore returns the old message at once; a test that needs a new one
        // has to wait for a different text.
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

    // The same run seen in two ways: stdout_texts and order keep the single notifications apart,
    // while stderr_text and console join them. Checks of message borders need the former, checks
    // of the order between the streams the latter.
    struct RunLog {
        std::vector<std::string> stdout_texts;
        std::string stderr_text;
        json finished;
        std::vector<std::string> order; // methods in arrival order
        // ("stdout" or "stderr", text) in arrival order, neighbours of one stream joined
        std::vector<std::pair<std::string, std::string>> console;
    };
    // Everything of `run_id` up to its execution/finished (also what was already seen).
    RunLog run_log(const std::string& run_id) {
        RunLog log;
        std::vector<json> messages;
        // Messages of this run leave seen_ for good, so a second call for the same run id finds
        // only what came later.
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
            // The test for a method comes first, because an answer carries no params and value()
            // throws on anything but an object. Answers go to seen_, like the messages of other
            // runs.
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
            if (method == "execution/stdout" || method == "execution/stderr") {
                const std::string stream = method.substr(method.find('/') + 1);
                const std::string text = m["params"]["text"];
                // Joining neighbours makes the comparison independent of how the adapter cuts one
                // stream into messages.
                if (!log.console.empty() && log.console.back().first == stream) {
                    log.console.back().second += text;
                } else {
                    log.console.emplace_back(stream, text);
                }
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

    // Closes the writing end, which the adapter sees as end of input. No request may follow.
    void close_input() { process_.stdin_pipe().reset(); }
    pid_t pid() const noexcept { return process_.pid(); }
    // The longest line read so far, its line feed included.
    std::size_t longest_line() const noexcept { return longest_line_; }
    std::optional<int> exit_status() {
        auto status = process_.wait_for(30s);
        // Both a failed wait and a wait without a status give an empty result, so a comparison
        // with 0 fails in either case.
        if (!status || !*status) {
            return std::nullopt;
        }
        return **status;
    }

private:
    platform::Process process_;
    // Lives as long as the process, since a read may end in the middle of a line whose rest comes
    // with the next call.
    LineBuffer buffer_;
    std::vector<json> seen_;
    std::size_t longest_line_ = 0;
};

// googletest builds this fixture anew for each test, so each has its own adapter process, and run
// ids and request ids can repeat between tests. dir_ is declared before adapter_ and so outlives
// it, as members are destroyed in reverse order.
class LuaAdapterTest : public ::testing::Test {
protected:
    std::string script(const std::string& name, const std::string& source) {
        test::write_text(dir_ / name, source);
        return (dir_ / name).string();
    }
    // Starts a runFile and checks its acceptance.
    void run_file(const std::string& run_id, const std::string& path, json extra = json::object()) {
        json params{{"run_id", run_id}, {"file_path", path}};
        // Entries of extra win over the two set above, as update() overwrites equal keys.
        params.update(extra);
        // The request id is derived from the run id, so the answers of several runs stay apart
        // from each other and from the numbered requests of the tests.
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
    // A number serves as the id here: response() compares JSON values, so 7 matches the number 7
    // but not the text 7.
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
    // Only the texts among the arguments reach the script: 5 and null are dropped, so #arg is 2
    // and arg[2] is b. The module util is found beside the entry file although the working folder
    // is elsewhere.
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

// Each run resolves relative paths, and starts its programs, in its own working folder,
// while another run in another folder lives beside it.
TEST_F(LuaAdapterTest, TwoRunsAtOnceEachKeepTheirOwnWorkingFolder) {
    const auto first = dir_ / "first";
    const auto second = dir_ / "second";
    for (const auto& [folder, name] : {std::pair{first, "first"}, std::pair{second, "second"}}) {
        std::filesystem::create_directories(folder);
        test::write_text(folder / "name.txt", name);
    }
    const auto reader = script("where.lua", R"(
local function name() local f = assert(io.open('name.txt')); local t = f:read('a'); f:close(); return t end
print('before', name())
io.read()
local p = io.popen('cat name.txt')
print('after', name(), p:read('a'))
p:close()
)");
    run_file("a", reader, {{"working_dir", first.string()}});
    adapter_.wait_for("a", "execution/stdout", "before\tfirst\n");
    // The second run enters its folder while the first waits for input in its own.
    run_file("b", reader, {{"working_dir", second.string()}});
    adapter_.wait_for("b", "execution/stdout", "before\tsecond\n");
    // The first run goes on only now, after the second has entered its folder. With one working
    // folder for the whole process it would print second, both from io.open and from the program
    // started by io.popen.
    adapter_.request(1, "stdin", {{"run_id", "a"}, {"data", "\n"}});
    EXPECT_EQ(adapter_.response(1)["result"], (json{{"written", true}}));
    const auto a = adapter_.run_log("a");
    EXPECT_EQ(adapter_.all_stdout(a), "before\tfirst\nafter\tfirst\tfirst\n") << a.stderr_text;
    expect_finished(a.finished, 0, false, nullptr);
    adapter_.request(2, "stdin", {{"run_id", "b"}, {"data", "\n"}});
    EXPECT_EQ(adapter_.response(2)["result"], (json{{"written", true}}));
    const auto b = adapter_.run_log("b");
    EXPECT_EQ(adapter_.all_stdout(b), "before\tsecond\nafter\tsecond\tsecond\n") << b.stderr_text;
    expect_finished(b.finished, 0, false, nullptr);

    // A run without a folder of its own is where the adapter was started, not where an
    // earlier run went.
    const auto here = script("here.lua", "print(io.open('name.txt') == nil)\n");
    run_file("c", here);
    // The test writes name.txt only into the two run folders, so io.open is expected to give nil
    // where the adapter was started.
    EXPECT_EQ(adapter_.all_stdout(adapter_.run_log("c")), "true\n");
}

TEST_F(LuaAdapterTest, EveryErrorKindEndsTheRunAndTheAdapterStaysUp) {
    // Each row is one way for a script to fail. The row missing sets a path that is never written,
    // so the file cannot be opened. The row binary gives its length as 12, because the literal
    // holds a zero byte that would otherwise end it, and its byte 0x93 cannot follow 0x19 in
    // UTF-8. The row sentinel raises the marker text itself and is then reported as cancelled,
    // though no cancel was sent.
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
    // The expected 42.0 shows that read('n') gives a float even for 21. It also takes the line
    // feed after the number: the next read('a') starts with rest and not with an empty line. At
    // the end of input the last three reads give nil.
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
    // run/stdin has to act like stdin: its text is appended to the same input, so the two chunks
    // come out as one text.
    adapter_.request(3, "run/stdin", {{"run_id", "r1"}, {"data", "input"}});
    adapter_.response(3);
    adapter_.request(4, "stdin", {{"run_id", "r1"}, {"eof", true}});
    EXPECT_EQ(adapter_.response(4)["result"], (json{{"written", true}}));
    const auto log = adapter_.run_log("r1");
    EXPECT_EQ(log.stdout_texts, (std::vector<std::string>{"Name? ", "Hello, Ada! 42.0\n",
                                                          "rest of input\n", "nil\tnil\tnil\n"}));
    expect_finished(log.finished, 0, false, nullptr);
}

// The adapter says when a script waits in a read with nothing typed for it, and when it
// no longer does: the desktop program's time limit stands still meanwhile. A read that
// finds its input already there says nothing.
TEST_F(LuaAdapterTest, AReadThatWaitsForTypedInputSaysSoUntilItIsAnswered) {
    run_file("r1", script("ask.lua", "io.write('Name? ')\nlocal a = io.read()\n"
                                     "local b = io.read()\nprint(a .. b)\n"));
    adapter_.wait_for("r1", "execution/stdout", "Name? ");
    const json waiting = adapter_.wait_for("r1", std::string(kInputWaitMethod));
    ASSERT_TRUE(waiting.is_object());
    EXPECT_EQ(waiting["params"], (json{{"run_id", "r1"}, {"waiting", true}}));
    // Both lines at once: the second read finds its line waiting.
    adapter_.request(1, "stdin", {{"run_id", "r1"}, {"data", "Ada\nLovelace\n"}});
    adapter_.response(1);
    const auto log = adapter_.run_log("r1");
    EXPECT_EQ(adapter_.all_stdout(log), "Name? AdaLovelace\n");
    std::vector<std::string> notices;
    // order still holds the notice that wait_for() found, since that one stayed in seen_. The
    // first read gives one notice at its start and one when the input comes; the second read would
    // raise the count if it reported a wait as well.
    for (const auto& method : log.order) {
        if (method == kInputWaitMethod) {
            notices.push_back(method);
        }
    }
    EXPECT_EQ(notices.size(), 2u) << "one wait, told when it began and when it ended";
    expect_finished(log.finished, 0, false, nullptr);
}

TEST_F(LuaAdapterTest, InitializeNamesTheEmbeddedLuaRelease) {
    adapter_.request(1, "initialize", {{"protocol", "mirelo-language/1"}});
    const json r = adapter_.response(1);
    // LUA_RELEASE comes from the Lua headers this test is built with, so headers and embedded
    // library have to be of the same release.
    EXPECT_EQ(r["result"]["runtime_version"], LUA_RELEASE) << r.dump();
    EXPECT_EQ(r["result"]["adapter_name"], "mirelo-lua-adapter");
}

TEST_F(LuaAdapterTest, CancelStopsABusyLoop) {
    run_file("busy",
             script("busy.lua", "print('spinning')\nlocal n = 0\nwhile true do n = n + 1 end\n"));
    // Waiting for the text first makes sure that the cancel meets a running script and not one
    // that is still being loaded.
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
    // The line after the read must not run: a cancel ends the script there instead of giving it an
    // empty line to go on with.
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
    // A cancel without params has to reach both runs, the one spinning and the one waiting in a
    // read. The unknown id before it must have stopped neither.
    adapter_.request(2, "cancel");
    EXPECT_EQ(adapter_.response(2)["result"], (json{{"cancelled", true}}));
    expect_finished(adapter_.run_log("a").finished, 130, true, "cancelled");
    expect_finished(adapter_.run_log("b").finished, 130, true, "cancelled");
    expect_still_serving();
}

TEST_F(LuaAdapterTest, ARunReplacedUnderItsIdIsCancelledAndTheIdStaysWithTheNewOne) {
    run_file("same", script("first.lua", "print('first spins')\nwhile true do end\n"));
    adapter_.wait_for("same", "execution/stdout", "first spins\n");
    // The id is still in use by the first run, which is spinning. The request is accepted all the
    // same and takes the id over.
    run_file("same", script("second.lua", "print('second waits')\n"
                                          "print('second got', io.read())\n"));
    // The first run, which nothing could reach any more, is stopped.
    std::vector<std::string> texts;
    std::string stderr_text;
    // run_log() sorts by run id and cannot tell these two runs apart, so this takes messages one
    // by one up to the next execution/finished. next_message() begins with those kept in seen_,
    // which is why texts also holds the line of the first run.
    const auto next_finished = [&] {
        for (;;) {
            const json m = adapter_.next_message();
            if (m.is_null()) {
                return json();
            }
            const std::string method = m.value("method", "");
            if (method == "execution/stdout") {
                texts.push_back(m["params"]["text"]);
            } else if (method == "execution/stderr") {
                stderr_text += m["params"]["text"].get<std::string>();
            } else if (method == "execution/finished") {
                return m["params"];
            }
        }
    };
    // The second run is waiting in a read, so the first end to arrive has to be that of the
    // replaced run.
    const json first = next_finished();
    expect_finished(first, 130, true, "cancelled");
    EXPECT_EQ(stderr_text, "Execution cancelled.\n");
    // Its end left the id registered for the second run, which input still reaches.
    adapter_.request(1, "stdin", {{"run_id", "same"}, {"data", "hello\n"}});
    EXPECT_EQ(adapter_.response(1)["result"], (json{{"written", true}}));
    const json second = next_finished();
    expect_finished(second, 0, false, nullptr);
    EXPECT_EQ(texts,
              (std::vector<std::string>{"first spins\n", "second waits\n", "second got\thello\n"}));
    adapter_.request(2, "cancel", {{"run_id", "same"}});
    EXPECT_EQ(adapter_.response(2)["result"], (json{{"cancelled", false}}));
}

TEST_F(LuaAdapterTest, CModulesAreRefused) {
    // The literal is split because E is a hexadecimal digit and would otherwise be taken into the
    // escape before it.
    test::write_text(dir_ / "native.so", "\x7f"
                                         "ELF not really");
    // Both ways to native code are tried. The error of require is caught by pcall and compared
    // inside the script; the one of package.loadlib is not caught, so it ends the run and appears
    // with its own prefix on stderr.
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
    // The script uses the standard streams directly and through child programs. Text written by
    // the script, by os.execute and by io.popen has to come back as notifications of this run, in
    // the order of the calls. The two bytes of one character are written separately and must
    // arrive joined, since neither is valid UTF-8 alone.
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
    // A request sent while the script reads its standard input still reaches the
    // adapter; the script's reads wait for the run's own input, here at its end.
    adapter_.request(1, "capabilities");
    EXPECT_EQ(adapter_.response(1)["result"]["run_project"], true);
    adapter_.request(2, "stdin", {{"run_id", "raw"}, {"eof", true}});
    EXPECT_EQ(adapter_.response(2)["result"], (json{{"written", true}}));
    const auto log = adapter_.run_log("raw");
    // The end of input was sent before, so read('a') gives an empty text and io.lines() yields no
    // line: stole must not appear.
    EXPECT_EQ(adapter_.all_stdout(log), "raw bytes\nfrom a child\ntrue\tfalse\nthrough popen\n"
                                        "true\texit\t0\nread back\n\xC3\xA9\ndone\n");
    expect_finished(log.finished, 0, false, nullptr);
}

TEST_F(LuaAdapterTest, TextsTooLongForOneLineArriveWhole) {
    // 1.5 MB of text, control characters and two-byte characters included: no line may
    // pass the reader's limit, and the pieces join up to the text printed.
    run_file("big", script("big.lua", "print(('ab\\1\\0\\xC3\\xA9'):rep(250000))\n"));
    // The doubled backslashes leave the escapes to Lua, which makes 6 bytes of them, 250000 times.
    // JSON has to escape the two control characters as six bytes each, so the encoded text grows
    // to at least 4 MB; the limit below applies to encoded lines.
    const auto log = adapter_.run_log("big");
    std::string expected;
    for (int i = 0; i < 250000; ++i) {
        // The length is given because the literal holds a zero byte.
        expected += std::string("ab\1\0\xC3\xA9", 6);
    }
    expected += '\n';
    // Without this check the test would also pass if the limit were larger than the whole text and
    // nothing was cut.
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
    // The first round puts whatever belongs to y into seen_, and the second takes it from there.
    // Exact equality then shows that no line was lost, doubled, reordered or handed to the wrong
    // run.
    for (const std::string name : {"x", "y"}) {
        const auto log = adapter_.run_log(name);
        std::string expected;
        for (int i = 1; i <= 200; ++i) {
            expected += name + " " + std::to_string(i) + "\n";
        }
        EXPECT_EQ(adapter_.all_stdout(log), expected);
    }
}

TEST_F(LuaAdapterTest, IoStderrReachesTheRunInOrderWithItsOutput) {
    run_file("err", script("err.lua", R"(
io.write('out 1\n')
io.stderr:write('err line\n')
print('out 2')
io.stderr:write('\xC3')
io.stderr:write('\xA9 split\n')
io.stdout:write('out 3\n')
io.stderr:write('bad \xFF byte', '\n')
print('out 4')
)"));
    const auto log = adapter_.run_log("err");
    using Console = std::vector<std::pair<std::string, std::string>>;
    // Each change of stream has to keep its place among the others. C3 and A9 are written apart
    // and expected as one character, while FF can begin none and becomes U+FFFD, the bytes EF BF
    // BD.
    EXPECT_EQ(log.console, (Console{{"stdout", "out 1\n"},
                                    {"stderr", "err line\n"},
                                    {"stdout", "out 2\n"},
                                    {"stderr", "\xC3\xA9 split\n"},
                                    {"stdout", "out 3\n"},
                                    {"stderr", "bad \xEF\xBF\xBD byte\n"},
                                    {"stdout", "out 4\n"}}));
    expect_finished(log.finished, 0, false, nullptr);
}

TEST_F(LuaAdapterTest, ConcurrentRunsKeepTheirOwnStderr) {
    const std::string source = R"(
for i = 1, 200 do
  io.stderr:write(NAME, ' e', i, '\n')
  io.write(NAME, ' o', i, '\n')
end
)";
    run_file("x", script("x.lua", "NAME = 'x'" + source));
    run_file("y", script("y.lua", "NAME = 'y'" + source));
    for (const std::string name : {"x", "y"}) {
        const auto log = adapter_.run_log(name);
        std::vector<std::pair<std::string, std::string>> expected;
        for (int i = 1; i <= 200; ++i) {
            expected.emplace_back("stderr", name + " e" + std::to_string(i) + "\n");
            expected.emplace_back("stdout", name + " o" + std::to_string(i) + "\n");
        }
        // The streams alternate, so joining neighbours changes nothing and the log holds 400
        // entries. One stderr text sent late would merge two stdout texts and break the
        // comparison.
        EXPECT_EQ(log.console, expected) << name;
        expect_finished(log.finished, 0, false, nullptr);
    }
}

TEST_F(LuaAdapterTest, IoLinesWaitsForEachTypedLine) {
    run_file("lines", script("lines.lua", R"(
io.write('> ')
for line in io.lines() do
  print('got ' .. line)
  io.write('> ')
end
print('bye')
)"));
    adapter_.wait_for("lines", "execution/stdout", "> ");
    // Each line is handed over as soon as it is typed, without waiting for the end.
    adapter_.request(1, "stdin", {{"run_id", "lines"}, {"data", "one\n"}});
    EXPECT_EQ(adapter_.response(1)["result"], (json{{"written", true}}));
    adapter_.wait_for("lines", "execution/stdout", "got one\n");
    // This chunk completes one line and begins another. The carriage return goes away with the
    // line feed, and thr stays in the buffer until ee and a line feed follow.
    adapter_.request(2, "stdin", {{"run_id", "lines"}, {"data", "two\r\nthr"}});
    adapter_.response(2);
    adapter_.wait_for("lines", "execution/stdout", "got two\n");
    adapter_.request(3, "stdin", {{"run_id", "lines"}, {"data", "ee\nno line feed"}});
    adapter_.response(3);
    adapter_.wait_for("lines", "execution/stdout", "got three\n");
    // The end of input turns the rest without a line feed into a last line; after it io.lines()
    // stops and bye is printed.
    adapter_.request(4, "stdin", {{"run_id", "lines"}, {"eof", true}});
    adapter_.response(4);
    const auto log = adapter_.run_log("lines");
    EXPECT_EQ(adapter_.all_stdout(log),
              "> got one\n> got two\n> got three\n> got no line feed\n> bye\n");
    expect_finished(log.finished, 0, false, nullptr);
}

TEST_F(LuaAdapterTest, EveryStandardInputReaderSharesTheRunsInput) {
    test::write_text(dir_ / "data.txt", "file line 1\nfile line 2\n");
    // The outputs fix details of the reads. read(2) on h and a two-byte character gives only h, so
    // the character is not cut in half. CRLF comes out as a line feed even with the format L.
    // io.lines(nil, 'n') stops at x, which is no number, and 3 is not printed. In other-input,
    // io.lines() follows the file set by io.input(), while io.read() afterwards takes the typed
    // line. In named-file the second line feed is the one print adds.
    const struct {
        std::string name;
        std::string source;
        std::vector<std::string> chunks; // typed, then the end of input
        std::string output;
    } cases[] = {
        {"stdin-read",
         "print(io.stdin:read()) print(io.stdin:read('n')) print(io.stdin:read('a'))",
         {"x y\r\n", "42\n", "rest ", "of it"},
         "x y\n42\nrest of it\n"},
        {"stdin-lines",
         "for l in io.stdin:lines('L') do io.write('<', l, '>') end print('end')",
         {"a\r\nb\n", "c"},
         "<a\n><b\n><c>end\n"},
        {"input-read",
         "local f = io.input() print(f == io.stdin, f:read(2), f:read('l'))",
         {"h\xC3\xA9llo\n"},
         "true\th\t\xC3\xA9llo\n"},
        {"input-lines",
         "for l in io.input():lines() do print('[' .. l .. ']') end",
         {"p\nq\n"},
         "[p]\n[q]\n"},
        {"lines-number",
         "for n in io.lines(nil, 'n') do print(n) end print('stop')",
         {"1.5\n2\nx\n3\n"},
         "1.5\n2\nstop\n"},
        // One buffer behind every reader: none of them loses what another left.
        {"shared",
         "print(io.read(1), io.stdin:read(1), io.input():read('l'), io.lines()())",
         {"abc\nnext\n"},
         "a\tb\tc\tnext\n"},
        {"at-end",
         "print(io.stdin:read(), io.stdin:read('a'), io.lines()(), io.input():read(1))",
         {},
         "nil\t\tnil\tnil\n"},
        // A file chosen as the default input is read as a file, as before.
        {"other-input",
         "io.input('" + (dir_ / "data.txt").string() +
             "') for l in io.lines() do print(l) end print(io.read())",
         {"typed\n"},
         "file line 1\nfile line 2\ntyped\n"},
        {"named-file",
         "for l in io.lines('" + (dir_ / "data.txt").string() +
             "') do print(l) end print(io.stdin:read('L'))",
         {"typed\n"},
         "file line 1\nfile line 2\ntyped\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run_file(c.name, script(c.name + ".lua", c.source));
        // Ids start again at 1 for each case. That works because each answer is fetched before the
        // next request, so none is left over.
        int id = 0;
        for (const auto& chunk : c.chunks) {
            adapter_.request(++id, "stdin", {{"run_id", c.name}, {"data", chunk}});
            EXPECT_EQ(adapter_.response(id)["result"], (json{{"written", true}}));
        }
        adapter_.request(++id, "stdin", {{"run_id", c.name}, {"eof", true}});
        adapter_.response(id);
        const auto log = adapter_.run_log(c.name);
        EXPECT_EQ(adapter_.all_stdout(log), c.output) << log.stderr_text;
        expect_finished(log.finished, 0, false, nullptr);
    }
}

TEST_F(LuaAdapterTest, CancelReleasesEveryStandardInputReader) {
    const std::pair<std::string, std::string> cases[] = {
        {"lines", "for l in io.lines() do print(l) end"},
        {"stdin-read", "print(io.stdin:read('a'))"},
        {"stdin-lines", "for l in io.stdin:lines() do end"},
        {"input-read", "print(io.input():read(10))"},
    };
    for (const auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        // The reader waits; after the cancel the script gets 1024 more instructions at most.
        run_file(name, script(name + ".lua",
                              "print('ready')\n" + body + "\nprint('after')\nwhile true do end\n"));
        adapter_.wait_for(name, "execution/stdout", "ready\n");
        adapter_.request(name, "cancel", {{"run_id", name}});
        EXPECT_EQ(adapter_.response(name)["result"], (json{{"cancelled", true}}));
        const auto log = adapter_.run_log(name);
        // What follows ready on stdout is left unchecked, since the script may still get as far as
        // the second print.
        EXPECT_EQ(log.stderr_text, "Execution cancelled.\n");
        expect_finished(log.finished, 130, true, "cancelled");
    }
}

TEST_F(LuaAdapterTest, BinaryChunksAreRefusedByEveryLoader) {
    const std::string dir = dir_.path().string();
    // The raw string has the delimiter lua because the script itself contains a bracket followed
    // by a quote, which would end a plain one. The flipped bytes lie at 13 or later, counted from
    // 1, so the signature at the start stays and each copy is still seen as a binary chunk. A copy
    // that got through would be counted in loaded and then run by fn(2).
    run_file("bin", script("bin.lua", "DIR = [[" + dir + R"lua(]]
package.path = DIR .. '/?.lua;' .. package.path
local function f(a) local t = {} for i = 1, 20 do t[i] = a * i end return t end
local dumped = string.dump(f)
local out = io.open(DIR .. '/dumped.lua', 'wb')
out:write(dumped)
out:close()
local text = io.open(DIR .. '/text.lua', 'w')
text:write("return (...) or 'none'")
text:close()

-- Damaged copies, three bytes flipped each, loaded and called under pcall.
local loaded, refused = 0, 0
for seed = 1, 300 do
  local b = { dumped:byte(1, -1) }
  for k = 0, 2 do
    local i = 13 + (seed * 7919 + k * 104729) % (#b - 13)
    b[i] = b[i] ~ 0xFF
  end
  local ok, err = pcall(function()
    local fn, msg = load(string.char(table.unpack(b)))
    if fn then loaded = loaded + 1; fn(2) end
    return msg
  end)
  if ok and err == "attempt to load a binary chunk (mode is 't')" then refused = refused + 1 end
end
print('damaged', loaded, refused)

local function pieces() local done = false
  return function() if done then return nil end done = true return dumped end end
print('load', load(dumped))
print('load b', load(dumped, 'x', 'b'))
print('load env', load(dumped, 'x', 'bt', {}))
print('load reader', load(pieces()))
print('loadfile', loadfile(DIR .. '/dumped.lua'))
print('loadfile b', loadfile(DIR .. '/dumped.lua', 'b'))
print('dofile', pcall(dofile, DIR .. '/dumped.lua'))
local ok, err = pcall(require, 'dumped')
print('require', ok, (err:gsub('from file .-:', 'from file F:')))
-- Text goes on loading as before.
print('text', load('return 1 + 1')(), load('return x', 'c', 't', { x = 5 })(),
      loadfile(DIR .. '/text.lua')(7), dofile(DIR .. '/text.lua'), (require('text')))
)lua"));
    const auto log = adapter_.run_log("bin");
    const std::string refused = "attempt to load a binary chunk (mode is 't')";
    // The refusal names mode t even where the script asks for b or bt, so the caller's mode does
    // not open the way. In the last line require passes the module name to the file, hence text,
    // while dofile passes nothing, hence none.
    EXPECT_EQ(log.stdout_texts,
              (std::vector<std::string>{
                  "damaged\t0\t300\n",
                  "load\tnil\t" + refused + "\n",
                  "load b\tnil\t" + refused + "\n",
                  "load env\tnil\t" + refused + "\n",
                  "load reader\tnil\t" + refused + "\n",
                  "loadfile\tnil\t" + refused + "\n",
                  "loadfile b\tnil\t" + refused + "\n",
                  "dofile\tfalse\t" + refused + "\n",
                  "require\tfalse\terror loading module 'dumped' from file F:\n\t" + refused + "\n",
                  "text\t2\t5\t7\tnone\ttext\n",
              }))
        << log.stderr_text;
    expect_finished(log.finished, 0, false, nullptr);
    expect_still_serving();
}

TEST_F(LuaAdapterTest, QueuedInputIsBounded) {
    const auto flag = dir_ / "go";
    // Two files let the test steer the script: it spins until go1 exists, then takes 2 MiB, and
    // spins again until go2 exists. In between nothing is read, so the amount queued is known
    // exactly.
    run_file("deaf", script("deaf.lua", "FLAG = [[" + flag.string() + R"(]]
print('not reading')
while not io.open(FLAG .. 1) do end
print('took', #io.read(2 * 1048576))
while not io.open(FLAG .. 2) do end
print('rest', #io.read('a'))
)"));
    adapter_.wait_for("deaf", "execution/stdout", "not reading\n");
    const std::string mib(1048576, 'x');
    int id = 100;
    const auto send = [&](const std::string& data) {
        adapter_.request(++id, "stdin", {{"run_id", "deaf"}, {"data", data}});
        return adapter_.response(id)["result"]["written"].get<bool>();
    };
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(send(mib)) << i;
    }
    // 8 MiB wait for the script: nothing more is taken, not even a byte.
    EXPECT_FALSE(send(mib));
    EXPECT_FALSE(send("y"));
    // Empty data adds nothing to the queue and is accepted even when it is full.
    EXPECT_TRUE(send(""));
    test::write_text(flag.string() + "1", "");
    adapter_.wait_for("deaf", "execution/stdout", "took\t2097152\n");
    // What the script took makes room again, up to the same bound.
    EXPECT_TRUE(send(mib));
    // 8 MiB less the 2 MiB taken leaves 6, so two more fit and then not one byte.
    EXPECT_TRUE(send(mib));
    EXPECT_FALSE(send("y"));
    test::write_text(flag.string() + "2", "");
    adapter_.request(1, "stdin", {{"run_id", "deaf"}, {"eof", true}});
    adapter_.response(1);
    const auto log = adapter_.run_log("deaf");
    // Refused data must not turn up later: 10 chunks of 1 MiB were accepted, 2 MiB came out first,
    // and 8 MiB or 8388608 bytes are the rest.
    EXPECT_EQ(adapter_.all_stdout(log), "not reading\ntook\t2097152\nrest\t8388608\n");
    expect_finished(log.finished, 0, false, nullptr);
}

TEST_F(LuaAdapterTest, ProgramOutputGoesToTheRunThatStartedIt) {
    // The first run starts its programs while a later run is active.
    run_file("early", script("early.lua", R"(
print('early up')
io.read()
os.execute('echo child of early')
local p = io.popen('cat', 'w')
p:write('popen of early\n')
p:close()
os.execute('(sleep 0.3; echo after the end of early) &')
print('early done')
)"));
    adapter_.wait_for("early", "execution/stdout", "early up\n");
    run_file("late", script("late.lua", "print('late up')\nio.read()\n"
                                        "os.execute('echo child of late')\n"));
    adapter_.wait_for("late", "execution/stdout", "late up\n");
    // early starts its programs only after late has printed, so a rule that gives output to the
    // run started last would send it to late.
    adapter_.request(1, "stdin", {{"run_id", "early"}, {"data", "go\n"}});
    adapter_.response(1);
    const auto early = adapter_.run_log("early");
    EXPECT_EQ(adapter_.all_stdout(early), "early up\nchild of early\npopen of early\nearly done\n");
    expect_finished(early.finished, 0, false, nullptr);
    // The background job ends with its run: nothing of it reaches another run.
    std::this_thread::sleep_for(800ms);
    adapter_.request(2, "stdin", {{"run_id", "late"}, {"data", "go\n"}});
    adapter_.response(2);
    const auto late = adapter_.run_log("late");
    EXPECT_EQ(adapter_.all_stdout(late), "late up\nchild of late\n");
    expect_finished(late.finished, 0, false, nullptr);
}

TEST_F(LuaAdapterTest, ProgramsReportHowTheyEnded) {
    // kill with $$ makes the shell end itself by a signal, which is reported as signal and its
    // number instead of exit and a code. What a program printed before it was killed is still
    // read, as the text a b shows. os.execute() without a command only asks whether there is a
    // shell.
    run_file("status", script("status.lua", R"(
print(os.execute())
print(os.execute('exit 3'))
print(os.execute('kill -9 $$'))
print(os.execute('true'))
print(io.popen('exit 5'):close())
print(io.popen('printf "%s" "a b"; kill -15 $$'):read('a'))
local p = io.popen('kill -15 $$')
print(p:close())
)"));
    const auto log = adapter_.run_log("status");
    EXPECT_EQ(
        log.stdout_texts,
        (std::vector<std::string>{"true\n", "nil\texit\t3\n", "nil\tsignal\t9\n", "true\texit\t0\n",
                                  "nil\texit\t5\n", "a b\n", "nil\tsignal\t15\n"}))
        << log.stderr_text;
    expect_finished(log.finished, 0, false, nullptr);
}

TEST_F(LuaAdapterTest, ShutdownAndEndOfInputEndTheAdapter) {
    adapter_.request(1, "shutdown");
    // The answer has to be written before the process ends; afterwards exit_status() waits up to
    // 30 s.
    EXPECT_EQ(adapter_.response(1)["result"], (json{{"ok", true}}));
    EXPECT_EQ(adapter_.exit_status(), 0);
}

TEST_F(LuaAdapterTest, CancelEndsWhatTheScriptStartedHoweverItDetached) {
    // exec keeps the shell's pid for sleep, so the numbers written to the file are those of the
    // lasting processes. setsid puts a process into a session and process group of its own, where
    // a signal to the group it came from does not reach it.
    struct Case {
        const char* name;
        const char* commands; // run by os.execute; each writes its shell's pid to PIDS
        std::size_t pids;
    };
    const Case cases[] = {
        {"a background job that left its session",
         "setsid sh -c 'echo $$ >> PIDS; exec sleep 600' > /dev/null 2>&1 &", 1},
        {"a background job and a daemon of its own",
         "sh -c 'echo $$ >> PIDS; exec sleep 600' > /dev/null 2>&1 & "
         "(setsid sh -c 'echo $$ >> PIDS; exec sleep 600' > /dev/null 2>&1 &)",
         2},
        {"a command the script waits for", "sh -c 'echo $$ >> PIDS; exec sleep 600'", 1},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "detached-" + std::to_string(n++);
        const auto pid_file = dir_ / (id + ".pids");
        std::string command = c.commands;
        // The search starts from the beginning each time, so the path put in must not contain PIDS
        // itself; the file name made above ends in lower-case .pids.
        for (std::size_t at; (at = command.find("PIDS")) != std::string::npos;) {
            command.replace(at, 4, pid_file.string());
        }
        run_file(id, script(id + ".lua", "print('starting')\nos.execute([[" + command +
                                             "]])\nwhile true do end\n"));
        adapter_.wait_for(id, "execution/stdout", "starting\n");
        const auto started = test::pids_in(pid_file, c.pids);
        // Without this the check for surviving processes below would pass when none had started.
        ASSERT_EQ(started.size(), c.pids);

        const auto cancelled_at = std::chrono::steady_clock::now();
        adapter_.request(id, "cancel", {{"run_id", id}});
        const auto log = adapter_.run_log(id);
        EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 1s);
        expect_finished(log.finished, 130, true, "cancelled");
        // There is no waiting here: once execution/finished has been read, the processes have to
        // be gone already.
        for (const pid_t pid : started) {
            EXPECT_FALSE(platform::process_alive(pid)) << pid;
        }
        expect_still_serving();
    }
}

TEST_F(LuaAdapterTest, CancellingOneRunSparesTheProcessesOfAnother) {
    const auto pid_file = dir_ / "kept.pid";
    run_file("doomed", script("doomed.lua", "print('doomed up')\nos.execute('sleep 300')\n"
                                            "while true do end\n"));
    run_file("kept",
             script("kept.lua", "os.execute([[setsid sh -c 'echo $$ > " + pid_file.string() +
                                    "; exec sleep 300' > /dev/null 2>&1 &]])\n"
                                    "print('kept up')\nprint(os.execute('sleep 2'))\n"));
    adapter_.wait_for("doomed", "execution/stdout", "doomed up\n");
    adapter_.wait_for("kept", "execution/stdout", "kept up\n");
    const auto daemon = test::pids_in(pid_file, 1);
    ASSERT_EQ(daemon.size(), 1u);

    // kept should still be inside its sleep of 2 s now, so a cancel that struck too widely would
    // show in the result of its os.execute.
    adapter_.request(1, "cancel", {{"run_id", "doomed"}});
    expect_finished(adapter_.run_log("doomed").finished, 130, true, "cancelled");
    // The other run's daemon lives on, and its command runs to its end.
    EXPECT_TRUE(platform::process_alive(daemon[0]));
    const auto kept = adapter_.run_log("kept");
    EXPECT_EQ(kept.stdout_texts, (std::vector<std::string>{"kept up\n", "true\texit\t0\n"}));
    expect_finished(kept.finished, 0, false, nullptr);
    // Its run has ended, and so has everything the run started.
    EXPECT_FALSE(platform::process_alive(daemon[0]));
}

TEST_F(LuaAdapterTest, CommandsErrorOutputReachesTheRunInOrder) {
    run_file("errors", script("errors.lua", R"(
os.execute('ls /no/such/dir')
print('after ls')
print(io.popen('echo read-out; echo read-err 1>&2'):read('a'))
local p = io.popen('cat; echo write-err 1>&2', 'w')
p:write('write-out\n')
p:close()
print('end')
)"));
    const auto log = adapter_.run_log("errors");
    expect_finished(log.finished, 0, false, nullptr);
    // The count is asserted first because the lines below index the log. The text of ls differs
    // between systems and languages, so only the path in it is checked.
    ASSERT_EQ(log.console.size(), 6u) << ::testing::PrintToString(log.console);
    EXPECT_EQ(log.console[0].first, "stderr");
    EXPECT_THAT(log.console[0].second, HasSubstr("/no/such/dir"));
    const std::vector<std::pair<std::string, std::string>> rest(log.console.begin() + 1,
                                                                log.console.end());
    // read-err comes before read-out: the error text is passed on as it comes, while the output is
    // first collected by read('a') and then printed. The empty line is the one print adds to a
    // text that already ends in a line feed.
    EXPECT_EQ(rest, (std::vector<std::pair<std::string, std::string>>{
                        {"stdout", "after ls\n"},
                        {"stderr", "read-err\n"},
                        {"stdout", "read-out\n\nwrite-out\n"},
                        {"stderr", "write-err\n"},
                        {"stdout", "end\n"},
                    }));
}

// The zombies among the children of `pid` now.
std::size_t zombie_children(pid_t pid) {
    // Reads the list of children of the main thread, whose number equals pid, and then the state
    // of each, from the Linux /proc files. A file that cannot be read counts as no zombie, since
    // the process may have ended in the meantime.
    std::string listed;
    try {
        const auto task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid);
        listed = test::read_text(task + "/children");
    } catch (...) {
        return 0;
    }
    std::size_t zombies = 0;
    std::istringstream children(listed);
    for (pid_t child; children >> child;) {
        std::string stat;
        try {
            stat = test::read_text("/proc/" + std::to_string(child) + "/stat");
        } catch (...) {
            continue;
        }
        // The program name stands in brackets and may contain brackets and spaces itself, so the
        // state is looked up behind the last one: 123 (true) Z gives a match.
        const auto close_paren = stat.rfind(')');
        if (close_paren != std::string::npos && stat.compare(close_paren, 3, ") Z") == 0) {
            ++zombies;
        }
    }
    return zombies;
}

TEST_F(LuaAdapterTest, BackgroundJobsOfCommandsAreReapedAsTheyEnd) {
    run_file("jobs", script("jobs.lua", "for i = 1, 400 do os.execute('true &') end\n"
                                        "print('looped')\nio.read()\n"));
    // looped is shared by both threads and therefore atomic. most is written by the watching
    // thread alone and read after join(), which orders the two accesses.
    std::atomic<bool> looped{false};
    std::size_t most = 0;
    // The thread must use nothing of adapter_ but pid(), because the main thread is reading
    // messages through it at the same time.
    std::thread watch([&] {
        while (!looped.load()) {
            most = std::max(most, zombie_children(adapter_.pid()));
            std::this_thread::sleep_for(2ms);
        }
    });
    adapter_.wait_for("jobs", "execution/stdout", "looped\n");
    looped.store(true);
    watch.join();
    // Samples come about every 2 ms, so a short peak can be missed. Had the 400 jobs been left
    // until the run ended, the count would have climbed far above 20.
    EXPECT_LT(most, 20u);
    // The run still goes on: none is left once the last jobs have ended.
    EXPECT_TRUE(test::eventually([&] { return zombie_children(adapter_.pid()) == 0; }, 5s));
    adapter_.request(1, "stdin", {{"run_id", "jobs"}, {"eof", true}});
    expect_finished(adapter_.run_log("jobs").finished, 0, false, nullptr);
}

// The spare descriptor must be open before the adapter starts, as a child inherits only what
// exists at that moment. The fixture would build its adapter before the test body, so this test
// does without it.
TEST(LuaAdapterDescriptors, ProgramsAScriptStartsInheritOnlyTheirThreeStreams) {
    // Inheritable here: neither the adapter nor what it starts may get it.
    const platform::UniqueFd leaked(::open("/dev/null", O_RDONLY));
    ASSERT_TRUE(leaked);
    test::TempDir dir;
    LuaAdapter adapter;
    // The trailing true keeps the shell from replacing itself with ls, so $$ still names the shell
    // and the descriptor that ls opens for the folder is not listed.
    test::write_text(dir / "fds.lua", "os.execute([[ls /proc/$$/fd; true]])\n");
    adapter.request(1, "runFile", {{"run_id", "fds"}, {"file_path", (dir / "fds.lua").string()}});
    const auto log = adapter.run_log("fds");
    EXPECT_EQ(log.finished["exit_code"], 0) << log.stderr_text;
    // The shell's own descriptors, as ls sees them from outside.
    EXPECT_EQ(adapter.all_stdout(log), "0\n1\n2\n");
}

TEST(LuaAdapterInput, InputEndingMidRunEndsWhatTheScriptStarted) {
    test::TempDir dir;
    LuaAdapter adapter;
    const auto pid_file = dir / "pids";
    test::write_text(dir / "busy.lua", "os.execute([[setsid sh -c 'echo $$ >> " +
                                           pid_file.string() +
                                           "; exec sleep 600' > /dev/null 2>&1 &]])\nprint('up')\n"
                                           "while true do end\n");
    adapter.request(1, "runFile", {{"run_id", "busy"}, {"file_path", (dir / "busy.lua").string()}});
    adapter.wait_for("busy", "execution/stdout", "up\n");
    const auto started = test::pids_in(pid_file, 1);
    ASSERT_EQ(started.size(), 1u);
    adapter.close_input();
    // The script loops without end and no cancel is sent, so the end of input alone has to stop
    // it, and the exit code is still 0.
    EXPECT_EQ(adapter.exit_status(), 0);
    // setsid took the process out of the session it was started in, so it would go on sleeping
    // after the adapter's end unless it was ended on purpose.
    EXPECT_FALSE(platform::process_alive(started[0]));
}

} // namespace
} // namespace mirelo
