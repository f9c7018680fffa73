// The Lua run engine on its own: real scripts in temporary folders, real threads for
// input and cancellation.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mirelo/lua/run.hpp"
#include "mirelo_test.hpp"
#include "unprivileged.hpp"

namespace mirelo::lua {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// One entry is one write call, so the tests can check how output is split into calls and how the
// two streams interleave.
struct Line {
    std::string stream; // "stdout" or "stderr"
    std::string text;
    friend bool operator==(const Line&, const Line&) = default;
};

// PrintToString quotes and escapes the text, so a stray newline or raw byte shows up in a failure
// message.
std::ostream& operator<<(std::ostream& os, const Line& l) {
    return os << l.stream << ":" << ::testing::PrintToString(l.text);
}

// The thread running the script writes here while helper threads wait or read, so mutex_ guards
// lines_. on_stdout is not guarded and has to be set before the run starts.
class Recorder final : public ScriptOutput {
public:
    // Called on the thread that writes, inside the script's own print or io.write. That lets a
    // test act at an exact point of the script without a second thread.
    std::function<void(const std::string&)> on_stdout;

    void write_stdout(std::string_view text) noexcept override {
        add("stdout", text);
        // The callback runs after the text is recorded and the lock released, so it may query the
        // recorder without deadlock. It must not throw, because this method is noexcept and an
        // escaping exception would end the process.
        if (on_stdout) {
            on_stdout(std::string(text));
        }
    }
    void write_stderr(std::string_view text) noexcept override { add("stderr", text); }

    // Returns a copy, so callers can loop over it without holding the lock while the script goes
    // on writing.
    std::vector<Line> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::vector<std::string> stdout_texts() {
        std::vector<std::string> out;
        for (const Line& l : lines()) {
            if (l.stream == "stdout") {
                out.push_back(l.text);
            }
        }
        return out;
    }
    // Joins the stderr writes in order, so tests on error text do not depend on how many calls
    // delivered it.
    std::string stderr_text() {
        std::string out;
        for (const Line& l : lines()) {
            if (l.stream == "stderr") {
                out += l.text;
            }
        }
        return out;
    }
    // Waits until some stdout text equals `text`.
    bool wait_for_stdout(const std::string& text, std::chrono::seconds limit = 30s) {
        std::unique_lock lock(mutex_);
        // The predicate scans the whole history, so text written before the wait began still
        // counts. The match is exact, including the trailing newline that print adds. On timeout
        // the result is false.
        return changed_.wait_for(lock, limit, [&] {
            for (const Line& l : lines_) {
                if (l.stream == "stdout" && l.text == text) {
                    return true;
                }
            }
            return false;
        });
    }

private:
    void add(const char* stream, std::string_view text) {
        {
            // The inner scope releases the mutex before notify_all, so a woken waiter does not run
            // straight into a held lock.
            std::lock_guard lock(mutex_);
            // The view does not own its bytes, so the text is copied into the entry.
            lines_.push_back(Line{stream, std::string(text)});
        }
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Line> lines_;
};

// The outcome as the tests compare it.
struct Ended {
    std::int32_t exit_code;
    bool cancelled;
    std::optional<std::string> reason;
    Ended(std::int32_t e, bool c, std::optional<std::string> r)
        : exit_code(e), cancelled(c), reason(std::move(r)) {}
    // Left implicit on purpose of use: run_file can return the RunOutcome of run_lua_script
    // directly, and only these three values are kept for comparison.
    Ended(const RunOutcome& o) : Ended(o.exit_code, o.cancelled, o.reason) {}
    friend bool operator==(const Ended&, const Ended&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Ended& e) {
        // The flag prints as 0 or 1 and a missing reason as "null", for example 1/0/cwd_error. The
        // test that runs in a child process compares this text, so the format matters beyond
        // failure messages.
        return os << e.exit_code << "/" << e.cancelled << "/" << e.reason.value_or("null");
    }
};

// GoogleTest builds a new fixture for each test, so the folder, recorder, cancel flag and input
// channel start fresh. Within one test they are shared: output from several runs piles up in out_,
// and a cancel request stays set.
class LuaRunTest : public ::testing::Test {
protected:
    // The name may include a subfolder, as in "lib/main.lua". That decides which folder the module
    // search path starts with.
    std::string write_script(const std::string& source, const std::string& name = "main.lua") {
        const auto path = dir_ / name;
        test::write_text(path, source);
        return path.string();
    }

    // Runs the script on the calling thread and returns when it has ended, so anything that must
    // happen during the run needs a helper thread or on_stdout. input_ stays open unless a test
    // closes it, so a script that reads needs a sender, a close or a cancel.
    Ended run_file(const std::string& path, std::vector<std::string> args = {},
                   std::optional<std::string> working_dir = std::nullopt) {
        LuaScript script;
        script.target_path = path;
        script.working_dir = std::move(working_dir);
        script.args = std::move(args);
        script.memory_limit = memory_limit_;
        return run_lua_script(script, out_, cancel_, input_);
    }
    Ended run(const std::string& source) { return run_file(write_script(source)); }

    test::TempDir dir_;
    Recorder out_;
    // The flag is stored before the hook is armed, so whatever arming sets off can already see the
    // request.
    void request_cancel() {
        cancel_flag_.store(true);
        cancel_.arm();
    }

    // Must stay declared before cancel_, which is built from it. Members are initialised in
    // declaration order, and an atomic cannot be copied, so the hook works on this very object.
    std::atomic<bool> cancel_flag_{false};
    CancelHook cancel_{cancel_flag_};
    InputChannel input_;
    // 256 << 20 bytes, which is 256 MiB.
    std::size_t memory_limit_ = 256u << 20;
};

const Ended kSuccess{0, false, std::nullopt};
const Ended kRuntimeError{1, false, "runtime_error"};
// 130 follows the shell convention for an interrupted program: 128 plus signal number 2.
const Ended kCancelled{130, true, "cancelled"};

// ---- output -----------------------------------------------------------------------

TEST_F(LuaRunTest, PrintAndWriteSendOneTextPerCall) {
    // print drops the ".0" of a whole float, while tostring(3.0) hands it the finished string
    // "3.0". The invalid byte FF comes out as the UTF-8 replacement character EF BF BD. io.write()
    // and io.write('') leave no entry at all, whereas print() sends a newline.
    const auto outcome = run(R"(
print()
print('a', 1, nil, true)
print(3.0, tostring(3.0))
print(0.1 + 0.2)
print(1/0, -1/0)
print(0/0)
print(2^53)
print(2^63)
print(math.mininteger)
print(1e21, 1.5e-7, -0.0)
print('\xFF')
io.write()
io.write('')
io.write('a', 2, 'b')
io.write(nil)
print(io.write('x'), io.flush())
print(pcall(function() return io.write('x'):write('y') end))
local t = setmetatable({}, {__tostring = function() return 'T!' end})
print(t, setmetatable({}, {__tostring = function() return 7 end}),
      setmetatable({}, {__tostring = function() error('no') end}))
tostring = nil
print({})
)");
    EXPECT_EQ(outcome, kSuccess);
    // Arguments are evaluated before print writes, so "x" comes ahead of "true\ttrue". The last
    // "x" comes from the pcall line: io.write returns true, not a file, so the chained :write
    // fails only after the first write went out.
    const std::vector<std::string> expected = {
        "\n",
        "a\t1\tnil\ttrue\n",
        "3\t3.0\n",
        "0.30000000000000004\n",
        "inf\t-inf\n",
        "NaN\n",
        "9007199254740992\n",
        "9223372036854776000\n",
        "-9223372036854775808\n",
        "1000000000000000000000\t0.00000015\t-0\n",
        "\xEF\xBF\xBD\n",
        "a2b",
        "nil",
        "x",
        "true\ttrue\n",
        "x",
    };
    const auto texts = out_.stdout_texts();
    // 16 listed entries plus 3 checked by hand make 19, so index 18 is the last one used. The
    // ASSERT ends the test before a short vector could be indexed past its end.
    ASSERT_GE(texts.size(), expected.size() + 3);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(texts[i], expected[i]) << "call " << i;
    }
    EXPECT_THAT(texts[16], StartsWith("false\t"));
    EXPECT_THAT(texts[16], HasSubstr("attempt to index a boolean value"));
    // A __tostring that returns the number 7 is shown as 7, and one that raises is shown as
    // <value> without failing the print. Once the script has cleared the global tostring, a plain
    // table also prints as <value>.
    EXPECT_EQ(texts[17], "T!\t7\t<value>\n");
    EXPECT_EQ(texts[18], "<value>\n");
}

// ---- the environment -----------------------------------------------------------------

TEST_F(LuaRunTest, LibrariesArgumentsAndChunk) {
    const auto path = write_script(R"(
print(debug == nil, type(coroutine), type(table), type(io), type(os), type(string),
      type(utf8), type(math), type(package), _G == _ENV)
print(arg[1], arg[2], #arg, select('#', ...))
)");
    // The two arguments arrive through the arg table only. The chunk itself receives no varargs,
    // hence the final 0, and the debug library is absent.
    EXPECT_EQ(run_file(path, {"one", "two"}), kSuccess);
    EXPECT_EQ(out_.stdout_texts(),
              (std::vector<std::string>{
                  "true\ttable\ttable\ttable\ttable\ttable\ttable\ttable\ttable\ttrue\n",
                  "one\ttwo\t2\t0\n"}));
}

TEST_F(LuaRunTest, ArgZeroIsTheTargetPathAsGiven) {
    const auto path = write_script("print(arg[0])\n");
    ASSERT_EQ(run_file(path), kSuccess);
    EXPECT_EQ(out_.stdout_texts(), std::vector<std::string>{path + "\n"});
}

TEST_F(LuaRunTest, WorkingDirectoryAndModuleSearchPath) {
    test::write_text(dir_ / "lib" / "helper.lua", "return { name = 'helper' }\n");
    test::write_text(dir_ / "work" / "fromwd.lua", "return 'from working dir'\n");
    test::write_text(dir_ / "work" / "pkg" / "init.lua", "return 'package init'\n");
    // Each module is reachable by a different pattern: helper beside the script, fromwd in the
    // working directory, pkg through ?/init.lua. The extra parentheses cut require to one value,
    // so a second result cannot appear in the output. marker.txt is a relative path and opens only
    // if the working directory was really entered.
    const auto path = write_script(R"(
local h = require('helper')
print(h.name, (require('fromwd')), (require('pkg')))
print(io.open('marker.txt') ~= nil)
print(package.path:sub(1, #PREFIX) == PREFIX)
)",
                                   "lib/main.lua");
    test::write_text(dir_ / "work" / "marker.txt", "x");
    const std::string lib = (dir_ / "lib").string();
    const std::string work = (dir_ / "work").string();
    // The prefix is checked by the script against a global the path's text predicts.
    const std::string prefix =
        lib + "/?.lua;" + lib + "/?/init.lua;" + work + "/?.lua;" + work + "/?/init.lua;";
    // Puts the PREFIX line in front of the script in the same file. The old text is read while the
    // arguments are evaluated, before the write replaces it. Long brackets keep the path free of
    // Lua escapes.
    test::write_text(dir_ / "lib" / "main.lua",
                     "PREFIX = [[" + prefix + "]]\n" + test::read_text(path));
    EXPECT_EQ(run_file(path, {}, work), kSuccess) << out_.stderr_text();
    EXPECT_EQ(
        out_.stdout_texts(),
        (std::vector<std::string>{"helper\tfrom working dir\tpackage init\n", "true\n", "true\n"}));
    // The run changes the working directory of the whole process and leaves it changed. A test
    // that depends on the current folder has to set it first, as the next one does.
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(work));
}

TEST_F(LuaRunTest, MissingWorkingDirectoryIsIgnoredButStillSearched) {
    std::filesystem::current_path(dir_.path());
    const auto before = std::filesystem::current_path();
    const auto path = write_script("print(package.path)\n");
    EXPECT_EQ(run_file(path, {}, "/nonexistent/wd"), kSuccess);
    EXPECT_EQ(std::filesystem::current_path(), before);
    ASSERT_EQ(out_.stdout_texts().size(), 1u);
    // The missing folder still contributes its two patterns, after those of the script's folder,
    // and no warning reaches stderr.
    EXPECT_THAT(out_.stdout_texts()[0],
                StartsWith(dir_.path().string() + "/?.lua;" + dir_.path().string() +
                           "/?/init.lua;/nonexistent/wd/?.lua;/nonexistent/wd/?/init.lua;"));
    EXPECT_EQ(out_.stderr_text(), "");
}

TEST(ModuleSearchPath, FoldersOfTheTargetAndTheWorkingDirectory) {
    // A bare file name has the empty folder as parent, and "" plus "/?.lua" gives "/?.lua". The
    // old path is appended after a semicolon; when it is empty, no trailing semicolon is left.
    EXPECT_EQ(module_search_path("main.lua", std::nullopt, "P"), "/?.lua;/?/init.lua;P");
    EXPECT_EQ(module_search_path("/w/p/main.lua", std::string("/w"), "P"),
              "/w/p/?.lua;/w/p/?/init.lua;/w/?.lua;/w/?/init.lua;P");
    // The parent of "/b.lua" is "/", and the join adds its own slash, so the pattern starts with
    // two.
    EXPECT_EQ(module_search_path("/b.lua", std::nullopt, ""), "//?.lua;//?/init.lua");
    // Backslashes in the working directory become forward slashes: a\b turns into a/b.
    EXPECT_EQ(module_search_path("x/m.lua", std::string("a\\b"), ""),
              "x/?.lua;x/?/init.lua;a/b/?.lua;a/b/?/init.lua");
    // "/" has no parent, so only the working directory adds patterns. This differs from the bare
    // file name above, whose empty parent still adds two.
    EXPECT_EQ(module_search_path("/", std::string("/w"), "P"), "/w/?.lua;/w/?/init.lua;P");
    EXPECT_EQ(script_parent_folder("a/b/c.lua"), "a/b");
    EXPECT_EQ(script_parent_folder("c.lua"), "");
    EXPECT_EQ(script_parent_folder("/"), std::nullopt);
    EXPECT_EQ(script_parent_folder(""), std::nullopt);
}

TEST_F(LuaRunTest, CModulesCannotLoad) {
    // A module that exists only as a shared object next to the script.
    test::write_text(dir_ / "native.so", "not really a library");
    // cpath is pointed at the file so that a failure cannot be put down to the module not being
    // found. Two routes are tried, require and package.loadlib. The last match keeps only the
    // first line of the error, leaving out any traceback.
    const auto path = write_script(R"(
package.cpath = DIR .. '/?.so;' .. package.cpath
print(#package.searchers, package.searchers[4])
local ok, err = pcall(require, 'native')
print(ok, err:find("can't load C modules in safe mode", 1, true) ~= nil)
local ok2, err2 = pcall(package.loadlib, DIR .. '/native.so', 'luaopen_native')
print(ok2, tostring(err2):match('^[^\n]*'))
)");
    test::write_text(path, "DIR = [[" + dir_.path().string() + "]]\n" + test::read_text(path));
    EXPECT_EQ(run_file(path), kSuccess) << out_.stderr_text();
    EXPECT_EQ(out_.stdout_texts(),
              (std::vector<std::string>{
                  "3\tnil\n", "false\ttrue\n",
                  "false\tsafety error: package.loadlib is disabled in safe mode\n"}));
}

TEST_F(LuaRunTest, StandardFunctionsKeepTheirNamesInErrors) {
    // select(2, pcall(...)) drops the false and keeps the message, so each line prints one text.
    // Library functions are named with their table, as in 'os.execute', while file methods carry
    // the bare name, as in 'write'.
    EXPECT_EQ(run(R"(
print(select(2, pcall(os.execute, {})))
print(select(2, pcall(io.popen, 'true', 'x')))
print(select(2, pcall(function() io.stdout:write({}) end)))
print(select(2, pcall(load, {})))
print(select(2, pcall(loadfile, {})))
print(select(2, pcall(function() io.stdout:read({}) end)))
print(select(2, pcall(io.lines, {})))
)"),
              kSuccess);
    const auto texts = out_.stdout_texts();
    ASSERT_EQ(texts.size(), 7u);
    EXPECT_THAT(texts[0], HasSubstr("bad argument #1 to 'os.execute' (string expected"));
    EXPECT_THAT(texts[1], HasSubstr("bad argument #2 to 'io.popen' (invalid mode)"));
    EXPECT_THAT(texts[2], HasSubstr("bad argument #1 to 'write' (string expected"));
    EXPECT_THAT(texts[3], HasSubstr("bad argument #1 to 'load' (function expected"));
    EXPECT_THAT(texts[4], HasSubstr("bad argument #1 to 'loadfile' (string expected"));
    EXPECT_THAT(texts[5], HasSubstr("bad argument #1 to 'read' (string expected"));
    EXPECT_THAT(texts[6], HasSubstr("bad argument #1 to 'io.lines' (string expected"));
}

TEST_F(LuaRunTest, LoadlibErrorEndsTheRunWithItsOwnText) {
    // Uncaught, this error keeps its own "safety error:" start and gets no "runtime error:" in
    // front, though the outcome's reason is still runtime_error.
    EXPECT_EQ(run("package.loadlib('x', 'y')\n"), kRuntimeError);
    EXPECT_THAT(out_.stderr_text(),
                StartsWith("safety error: package.loadlib is disabled in safe mode\n"
                           "stack traceback:\n"));
}

// ---- failures -------------------------------------------------------------------------

TEST_F(LuaRunTest, ReadErrors) {
    EXPECT_EQ(run_file((dir_ / "missing.lua").string()), (Ended{1, false, "read_error"}));
    EXPECT_EQ(out_.stderr_text(),
              "Failed to read script: No such file or directory (os error 2)\n");

    // A separate recorder, because out_ already holds the message of the first failure.
    Recorder second;
    // C3 opens a two-byte UTF-8 sequence, but 28 is not a continuation byte. The file is rejected
    // while being read, so the print never runs.
    const auto bad = write_script("print('\xC3\x28')\n", "bad.lua");
    LuaScript script{bad, std::nullopt, {}};
    EXPECT_EQ(Ended(run_lua_script(script, second, cancel_, input_)),
              (Ended{1, false, "read_error"}));
    EXPECT_EQ(second.stderr_text(), "Failed to read script: stream did not contain valid UTF-8\n");
}

TEST_F(LuaRunTest, WorkingDirectoryThatCannotBeEntered) {
    // Root enters any folder, so the run happens as an ordinary user in a child.
    const auto user = test::unprivileged_user();
    if (!user) {
        GTEST_SKIP() << test::kNoUnprivilegedUser;
    }
    test::open_to_all(dir_.path());
    const auto locked = dir_ / "locked";
    std::filesystem::create_directories(locked);
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    const std::string script = write_script("print(1)\n");
    ::chmod(script.c_str(), 0644);
    // What the child process records in its copy of out_ does not reach this process, so the
    // outcome and the stderr text travel back as one string.
    const std::string answer = test::run_as(*user, {}, 022, [&] {
        std::ostringstream text;
        text << Ended(run_file(script, {}, locked.string())) << "|" << out_.stderr_text();
        return text.str();
    });
    EXPECT_EQ(answer, "1/0/cwd_error|"
                      "Failed to set working directory: Permission denied (os error 13)\n");
    // The same folder, entered, runs the script: the refusal came from the folder's mode.
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all |
                                             std::filesystem::perms::others_exec);
    const std::string entered = test::run_as(*user, {}, 022, [&] {
        std::ostringstream text;
        text << Ended(run_file(script, {}, locked.string()));
        return text.str();
    });
    // Exit code 0, not cancelled, no reason. Others were given the execute bit alone, which is
    // enough to enter a folder without being able to list it.
    EXPECT_EQ(entered, "0/0/null");
}

TEST_F(LuaRunTest, RuntimeErrorNamesFileLineAndTraceback) {
    const auto path = write_script("local x = 1\nlocal y = 2\nerror('boom')\n");
    EXPECT_EQ(run_file(path), kRuntimeError);
    const std::string err = out_.stderr_text();
    EXPECT_THAT(err, StartsWith("runtime error: " + path + ":3: boom\nstack traceback:\n"));
    EXPECT_THAT(err, HasSubstr("in main chunk"));
    EXPECT_EQ(err.back(), '\n');
}

TEST_F(LuaRunTest, SyntaxErrors) {
    // The first line is not skipped as the lua command would do; the parser gets it and stops at
    // '#'. A syntax error shares the runtime_error outcome and differs only in its stderr text.
    const auto path = write_script("#!/usr/bin/lua\nprint(1)\n");
    EXPECT_EQ(run_file(path), kRuntimeError);
    EXPECT_THAT(out_.stderr_text(), StartsWith("syntax error: "));
    EXPECT_THAT(out_.stderr_text(), HasSubstr(":1: unexpected symbol near '#'"));
}

TEST_F(LuaRunTest, ErrorValuesOfEveryKind) {
    // Every case ends with the same outcome, memory errors included, so only stderr tells them
    // apart. An empty contains matches any text.
    const struct {
        const char* source;
        const char* starts;
        const char* contains;
        // The default leaves room for the ordinary cases. With 64 MiB, a string of 1 << 30 bytes
        // (1 GiB) passes string.rep's own size check but cannot be allocated. A string of 1 << 40
        // bytes is refused by that check, which makes it a runtime error instead.
        std::size_t memory_limit = 256u << 20;
    } cases[] = {
        {"error({})", "runtime error: table: 0x", "stack traceback:"},
        {"error(setmetatable({}, {__tostring = function() return 'custom' end}))",
         "runtime error: custom\nstack traceback:", "in main chunk"},
        {"error(setmetatable({}, {__name = 'Thing'}))", "runtime error: Thing: 0x", ""},
        {"error()", "runtime error: nil\nstack traceback:", ""},
        {"error(42)", "runtime error: 42\nstack traceback:", ""},
        // The message handler itself fails on this value's __tostring.
        {"error(setmetatable({}, {__tostring = function() error('inner') end}))",
         "runtime error: ", ""},
        {"local function f() return f() + 1 end f()", "runtime error: ", "stack overflow"},
        {"local s = string.rep('x', 1 << 40)", "runtime error: ", "resulting string too large"},
        {"local s = string.rep('x', 1 << 30)", "memory error: not enough memory", "", 64u << 20},
        {"local t = {} for i = 1, 1e9 do t[i] = ('x'):rep(100) .. i end", "memory error: ", "",
         64u << 20},
    };
    // In the recursion case, the "+ 1" matters: a plain return f() would be a tail call, which
    // uses no extra stack and would loop forever.
    for (const auto& c : cases) {
        Recorder out;
        LuaScript script{
            write_script(std::string(c.source) + "\n"), std::nullopt, {}, c.memory_limit};
        EXPECT_EQ(Ended(run_lua_script(script, out, cancel_, input_)), kRuntimeError) << c.source;
        EXPECT_THAT(out.stderr_text(), StartsWith(c.starts)) << c.source;
        EXPECT_THAT(out.stderr_text(), HasSubstr(c.contains)) << c.source;
    }
}

TEST_F(LuaRunTest, SentinelInAnErrorMeansCancelled) {
    // Nobody requests a cancel here. The marker anywhere in the error message is enough for the
    // cancelled outcome, and the fixed line replaces the message and traceback.
    EXPECT_EQ(run("error('stop __MIRELO_CANCELLED__ now')\n"), kCancelled);
    EXPECT_EQ(out_.stderr_text(), "Execution cancelled.\n");
}

TEST_F(LuaRunTest, FinalizersRunAtCloseAndMayPrint) {
    // The global KEEP holds the table reachable until the Lua state closes, so its finalizer
    // cannot run earlier. The error is reported first and "bye" follows, which means output must
    // still be accepted during the close.
    EXPECT_EQ(run("KEEP = setmetatable({}, {__gc = function() print('bye') end})\nerror('x')\n"),
              kRuntimeError);
    const auto lines = out_.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].stream, "stderr");
    EXPECT_EQ(lines[1], (Line{"stdout", "bye\n"}));
}

// ---- input ----------------------------------------------------------------------------

TEST_F(LuaRunTest, ReadFormats) {
    // 'n' takes a whole line and converts all of it: "12 apples" gives nil, and the next read
    // starts at "  1e3 ". Hexadecimal is refused, and 42 comes back as a float. An unknown format,
    // a float count such as 3.0 or a boolean reads a line.
    const struct {
        // The pieces are sent separately. A byte count does not split a character: with
        // "h\xC3\xA9llo", read(2) returns only "h" because the next character needs two bytes,
        // read(1) then returns "", and 'a' still gets the whole rest.
        std::vector<std::string> chunks;
        const char* source;
        const char* printed;
    } cases[] = {
        {{"abc\r\ndef\n", "x"}, "print(io.read(), io.read('L'), io.read('a'))", "abc\tdef\n\tx\n"},
        {{"12 apples\n  1e3 \n0x10\n42\n"},
         "print(io.read('n'), io.read('*n'), io.read('n'), math.type(io.read('n')))",
         "nil\t1000\tnil\tfloat\n"},
        {{"h\xC3\xA9llo"},
         "print(io.read(2), io.read(1) == '', io.read('a'))",
         "h\ttrue\t\xC3\xA9llo\n"},
        {{"l1\nl2\nl3\nl4\nrest"},
         "print(io.read('x'), io.read('*l'), io.read(3.0), io.read(true), io.read())",
         "l1\tl2\tl3\tl4\trest\n"},
        {{"A\n"}, "print(io.read('A'))", "A\n"},
        {{"ab"},
         "print(io.read(5), io.read(5), io.read(), io.read('a') == '')",
         "ab\tnil\tnil\ttrue\n"},
        {{},
         "print(io.read(0), io.read('a') == '', io.read('n'), io.read('L'))",
         "nil\ttrue\tnil\tnil\n"},
        // A count of 0 or less looks at the buffer only: "y" is buffered, "z" is not yet.
        {{"xy", "z"},
         "print(io.read(1), io.read(0) == '', io.read(-1) == '', io.read(1), io.read(0))",
         "x\ttrue\ttrue\ty\tnil\n"},
        {{" inf \n", "-Infinity\n", "nan\n", "+.5\n", "5.\n", "1e\n", "1_0\n"},
         "for i = 1, 7 do io.write(tostring(io.read('n')), ' ') end",
         "inf -inf nan 0.5 5.0 nil nil "},
    };
    for (const auto& c : cases) {
        Recorder out;
        // Each case has its own channel, filled and closed before the script starts. Text already
        // sent can still be read after the close, and no read has to wait.
        InputChannel input;
        for (const auto& chunk : c.chunks) {
            input.send(chunk);
        }
        input.close();
        LuaScript script{write_script(std::string(c.source) + "\n"), std::nullopt, {}};
        EXPECT_EQ(Ended(run_lua_script(script, out, cancel_, input)), kSuccess)
            << c.source << out.stderr_text();
        // Joined, because some cases write once and the last one writes in a loop.
        std::string printed;
        for (const auto& t : out.stdout_texts()) {
            printed += t;
        }
        EXPECT_EQ(printed, c.printed) << c.source;
    }
}

TEST_F(LuaRunTest, ReadWaitsForInputFromAnotherThread) {
    // The feeder waits for each printed line before going on, so the script has started before any
    // input is sent and has taken the name before the channel closes.
    std::thread feeder([&] {
        ASSERT_TRUE(out_.wait_for_stdout("ready\n"));
        input_.send("Ada\n");
        // The number arrives in two parts. The read must wait for the newline in "3\n" and see
        // 123, which gives 124; acting on the first part would give 13.
        input_.send("12");
        input_.send("3\n");
        ASSERT_TRUE(out_.wait_for_stdout("name Ada\n"));
        input_.close();
    });
    const auto outcome = run(R"(
print('ready')
print('name ' .. io.read())
print(io.read('n') + 1)
print(io.read())
)");
    // Joined before the checks, since the thread uses fixture members and a std::thread destroyed
    // while joinable terminates the process.
    feeder.join();
    EXPECT_EQ(outcome, kSuccess) << out_.stderr_text();
    EXPECT_EQ(out_.stdout_texts(),
              (std::vector<std::string>{"ready\n", "name Ada\n", "124\n", "nil\n"}));
}

// ---- cancellation ----------------------------------------------------------------------

TEST_F(LuaRunTest, CancelStopsABusyLoopFromAnotherThread) {
    // Waiting for the printed line places the request inside the loop. The empty loop calls
    // nothing, so the script can only be stopped from within the running Lua code.
    std::thread canceller([&] {
        ASSERT_TRUE(out_.wait_for_stdout("looping\n"));
        request_cancel();
    });
    const auto outcome = run("print('looping')\nwhile true do end\n");
    canceller.join();
    EXPECT_EQ(outcome, kCancelled);
    EXPECT_EQ(out_.stderr_text(), "Execution cancelled.\n");
}

TEST_F(LuaRunTest, CancelLandsWithin1024InstructionsAndPcallCatchesItOnce) {
    // The request is made during print, on the script's own thread, so the count of loop passes
    // starts right at the cancel and does not depend on thread timing.
    out_.on_stdout = [&](const std::string& text) {
        if (text == "go\n") {
            request_cancel();
        }
    };
    // Each pass takes more than one instruction, so a stop within 1024 instructions keeps n at or
    // below 1024. pcall catches that first error and the two prints still run. The flag stays set,
    // so the final loop is stopped again, this time with nothing to catch it.
    const auto outcome = run(R"(
local n = 0
local ok, err = pcall(function() print('go') while true do n = n + 1 end end)
print(ok, n <= 1024, tostring(err):find('__MIRELO_CANCELLED__', 1, true) ~= nil)
print(n > 0)
while true do end
)");
    EXPECT_EQ(outcome, kCancelled);
    EXPECT_EQ(out_.stdout_texts(),
              (std::vector<std::string>{"go\n", "false\ttrue\ttrue\n", "true\n"}));
}

TEST_F(LuaRunTest, ChunkThatEndsAfterACaughtCancelIsANormalRun) {
    out_.on_stdout = [&](const std::string& text) {
        if (text == "go\n") {
            request_cancel();
        }
    };
    // pcall swallows the cancel error, and the few instructions left finish before another one is
    // raised. The outcome follows how the chunk ended, not whether a cancel was requested.
    EXPECT_EQ(run("pcall(function() print('go') while true do end end)\nprint('after')\n"),
              kSuccess);
    EXPECT_EQ(out_.stdout_texts(), (std::vector<std::string>{"go\n", "after\n"}));
}

TEST_F(LuaRunTest, CoroutinesRunUncheckedUntilTheMainThreadRunsAgain) {
    out_.on_stdout = [&](const std::string& text) {
        if (text == "ready\n") {
            request_cancel();
        }
    };
    // The request comes while the coroutine runs, yet its 100000 passes, far beyond 1024
    // instructions, all complete. Only the loop after co() returns, on the main thread, is
    // stopped.
    const auto outcome = run(R"(
local co = coroutine.wrap(function()
  print('ready')
  local n = 0
  for i = 1, 100000 do n = n + 1 end
  print('coroutine done', n)
end)
co()
while true do end
)");
    EXPECT_EQ(outcome, kCancelled);
    EXPECT_EQ(out_.stdout_texts(),
              (std::vector<std::string>{"ready\n", "coroutine done\t100000\n"}));
}

TEST_F(LuaRunTest, CancelBeforeTheRunStartsStopsItAtOnce) {
    // The hook is armed before the script exists, so the request has to be kept until the run
    // begins.
    request_cancel();
    EXPECT_EQ(run("while true do end\n"), kCancelled);
}

TEST_F(LuaRunTest, CancelWhileBlockedInReadRaisesWhenTheFlagIsSeenFirst) {
    std::thread canceller([&] {
        ASSERT_TRUE(out_.wait_for_stdout("waiting\n"));
        request_cancel(); // the channel stays open: the read's next poll sees the flag
    });
    // The error is raised out of io.read itself, so the line after it never prints.
    const auto outcome = run("print('waiting')\nlocal line = io.read()\nprint('not reached')\n");
    canceller.join();
    EXPECT_EQ(outcome, kCancelled);
    EXPECT_EQ(out_.stdout_texts(), std::vector<std::string>{"waiting\n"});
}

TEST_F(LuaRunTest, CancelWhileBlockedInReadEndsInputAndTheHookStopsTheScript) {
    std::thread canceller([&] {
        ASSERT_TRUE(out_.wait_for_stdout("waiting\n"));
        // What the request loop does: the flag first, then the end of input.
        request_cancel();
        input_.close();
    });
    // The blocked read may notice the flag and raise, or notice the close and return. The endless
    // loop covers the second case, so both paths end as cancelled whichever comes first.
    const auto outcome = run("print('waiting')\nlocal line = io.read()\nwhile true do end\n");
    canceller.join();
    EXPECT_EQ(outcome, kCancelled);
}

TEST_F(LuaRunTest, ClosedInputEndsABlockedRead) {
    std::thread closer([&] {
        ASSERT_TRUE(out_.wait_for_stdout("waiting\n"));
        // No newline follows, so the close is what completes this line: the first read returns
        // "partial" and the second, with nothing left, returns nil.
        input_.send("partial");
        input_.close();
    });
    const auto outcome = run("print('waiting')\nprint(io.read(), io.read())\n");
    closer.join();
    EXPECT_EQ(outcome, kSuccess);
    EXPECT_EQ(out_.stdout_texts(), (std::vector<std::string>{"waiting\n", "partial\tnil\n"}));
}

} // namespace
} // namespace mirelo::lua
