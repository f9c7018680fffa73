// The run session end to end: real adapter processes (the Lua adapter, the script adapter
// with python3, and small shell-script adapters that misbehave on purpose), started from
// a RunRequest through the packages of a temporary data folder.
#include "mirelo/runner.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <lua.hpp>

#include "async_test.hpp"
#include "c_sources.hpp"
#include "mirelo/core.hpp"
#include "mirelo/platform/process.hpp"
#include "runtime_fixture.hpp"

namespace mirelo {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

using Events = std::vector<test::RecordedEvent>;

// The "state" events of one run's end.
bool is_final_state(const test::RecordedEvent& e, const std::string& run_id) {
    // The kind is tested first because only "state" events are sure to carry a state, and
    // operator[] on a const json needs the key to exist.
    const auto& p = e.payload;
    return p["kind"] == "state" && p["run_id"] == run_id &&
           (p["state"] == "completed" || p["state"] == "failed");
}

// Gives a run's shape as one string, such as "state:preparing state:running stdout finished
// state:completed ". A space follows every item, including the last, so expected strings must end
// with one too.
std::string kinds(const Events& events) {
    std::string out;
    for (const auto& e : events) {
        out += e.payload["kind"].get<std::string>();
        if (e.payload["kind"] == "state") {
            out += ":" + e.payload["state"].get<std::string>();
        }
        out += " ";
    }
    return out;
}

// All stdout text of a run.
std::string stdout_text(const Events& events) {
    std::string out;
    // Does not look at run_id: the text of every run in the list is joined. Pass the result of
    // wait_end to get one run alone.
    for (const auto& e : events) {
        if (e.payload["kind"] == "stdout") {
            out += e.payload["text"].get<std::string>();
        }
    }
    return out;
}

// Drives runs from the test thread while the coroutines work on the io threads. A test installs a
// package, calls start, follows the run through the events the sink records, and reads them back
// with wait_end. The core has a single run slot, so a second run in the same test normally needs
// wait_slot_free first.
class RunSessionTest : public test::RuntimeFixture {
protected:
    // The core is built from the fixture's data folder, then the fixture's runtimes are swapped
    // for the core's own, so packages added later are the ones a run looks up. The old runtimes
    // supply program_dir and must be read before the swap.
    RunSessionTest() {
        core = core_from_data(layout, runtimes->program_dir).value();
        runtimes = core->runtimes;
        fs::create_directories(tmp / "bin");

        // No test installs a package for "lua"; the Lua tests start straight away with this link
        // in place.
        fs::create_symlink(MIRELO_LUA_ADAPTER, tmp / "bin" / "mirelo-lua-adapter");
    }

    // A run still shutting its adapter down holds coroutines that the io threads must
    // see to their end before they stop.
    void TearDown() override { wait_slot_free(); }

    // A package of `language_id` whose adapter is `program` with `args`.
    void install(const std::string& language_id, const std::string& program,
                 std::vector<std::string> args,
                 Capabilities caps = Capabilities{.run_file = true, .run_project = true}) {
        // The capabilities stored here are the package's record. What an adapter answers to
        // `initialize` is separate, and the two can differ.
        auto r = record(language_id, language_id, "1.0");
        r.adapter_path = program;
        r.adapter_args = std::move(args);
        r.capabilities = caps;
        put_package(r);
    }
    // C / C++ as the PATH install finds it: the C++ driver first.
    void install_cpp() {
        // Only the C++ driver is named, yet the tests expect .c files to be compiled by
        // /usr/bin/gcc, so the adapter has to find the C driver itself.
        install("cpp", MIRELO_SCRIPT_ADAPTER,
                {"--compile-run", "/usr/bin/g++", "--name", "cpp", "--version", "12"});
    }
    void install_python() {
        install("python", MIRELO_SCRIPT_ADAPTER,
                {"--runtime", "/usr/bin/python3", "--name", "python", "--version", "3"});
    }
    // A shell script speaking just enough of the protocol: it answers `initialize`
    // (request 1) with `caps`, then runs `body` with the run request (request 2) read.
    void
    install_script_adapter(const std::string& language_id, const std::string& body,
                           const std::string& caps = R"({"run_file":true,"run_project":true})") {
        // The reply is built in advance with id 1, so the adapter need not parse the request.
        // `caps` must be a whole JSON object; the two braces after it close the result and the
        // reply.
        const std::string init =
            R"({"jsonrpc":"2.0","id":1,"result":{"protocol":"mirelo-language/1","adapter_name":"sh-adapter",)"
            R"("adapter_version":"0.1.0","runtime_version":"sh","capabilities":)" +
            caps + "}}";
        // The reply sits inside single quotes in the shell text, so neither it nor `caps` may
        // contain one. Printing it through %s keeps printf from interpreting it. The second read
        // leaves the run request in $line, where `body` can use it.
        install(language_id, "/bin/sh",
                {"-c", "read line; printf '%s\\n' '" + init + "'; read line; " + body});
    }

    fs::path script(const std::string& name, const std::string& text) {
        auto path = tmp / "src" / name;
        test::write_text(path, text);
        return path;
    }

    // Sets no time limit, project root or working folder; tests that need them fill them in on the
    // returned request.
    RunRequest file_request(const std::string& language_id, const fs::path& file) {
        RunRequest r;
        r.language_id = language_id;
        r.target = "file";
        r.file_path = file.string();
        return r;
    }

    // Blocks the calling thread until an io thread has finished the coroutine, so it belongs on
    // the test thread. On a time-out there is no T to return and the coroutine may still be using
    // the fixture, hence the abort instead of a plain test failure.
    template <class T> T sync(asio::awaitable<T> task) {
        auto future = asio::co_spawn(io.io(), std::move(task), asio::use_future);
        if (future.wait_for(60s) != std::future_status::ready) {
            ADD_FAILURE() << "task did not finish";
            std::abort();
        }
        return future.get();
    }

    // Returns once the run has been started or refused. The run then goes on in the background and
    // is visible only through the sink, so success here says nothing about how the program ends.
    Result<std::string> start(RunRequest request) {
        return sync(start_run(core, io.executor(), sink, std::move(request)));
    }
    bool stop() { return sync(stop_run(core, io.executor())); }
    // The bool tells whether a run took the request: with no started run the answer is false, not
    // an error.
    Result<bool> input(std::string data, bool eof) {
        return sync(send_run_stdin(core, std::move(data), eof));
    }

    // The events of `run_id` once its final state has arrived.
    Events wait_end(const std::string& run_id, std::chrono::milliseconds limit = 30s) {
        // The final state is the run's last event (looked at alone: a flood of output
        // must not make every wake-up scan the whole record).
        const bool ended = sink->wait_until(
            [&](const Events& events) {
                // Because only the newest event is examined, another run must not be started until
                // this wait has returned; its events would hide the final state being looked for.
                return !events.empty() && is_final_state(events.back(), run_id);
            },
            limit);
        // A time-out is recorded but does not end the helper, so the caller still gets the events
        // that did arrive.
        EXPECT_TRUE(ended) << "run " << run_id << " did not end: " << kinds(sink->events());
        Events mine;
        for (const auto& e : sink->events()) {
            EXPECT_EQ(e.name, "runner:event");
            // The record covers the whole test, so events of earlier runs are filtered out here,
            // after their name has been checked too.
            if (e.payload["run_id"] == run_id) {
                mine.push_back(e);
            }
        }
        return mine;
    }
    // Waits until some stdout of the run holds `text`.
    void wait_output(const std::string& text) {
        // Searches the joined text, not single events, since one line of output may be split over
        // several of them.
        ASSERT_TRUE(sink->wait_until([&](const Events& events) {
            return stdout_text(events).find(text) != std::string::npos;
        })) << kinds(sink->events());
    }
    // Waits until the slot is free again (the adapter has been shut down).
    void wait_slot_free() {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            // The slot is passed as a parameter, so the coroutine's frame holds its own reference
            // for as long as it runs. The lock is released when the coroutine ends, which lets the
            // run take it between two looks.
            bool empty = sync([](std::shared_ptr<RunSlot> slot) -> asio::awaitable<bool> {
                auto guard = co_await slot->lock();
                co_return !guard->has_value();
            }(core->run));
            if (empty) {
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "the run slot was never freed";
    }

    // The process id a run writes as its first output.
    pid_t first_output_pid() {
        // Reads the start of the whole record, so it is right only for the first run of a test.
        // std::stoi stops at the newline after the digits.
        EXPECT_TRUE(sink->wait_until([](const Events& e) { return !stdout_text(e).empty(); }));
        return std::stoi(stdout_text(sink->events()));
    }

    static json last_finished(const Events& events) {
        for (auto it = events.rbegin(); it != events.rend(); ++it) {
            if (it->payload["kind"] == "finished") {
                return it->payload;
            }
        }
        // Becomes a JSON null, which is why callers check is_object() before reading fields.
        return nullptr;
    }

    // Declared first and so destroyed last: the fixture's references to the sink and the core are
    // dropped while the io threads still exist.
    test::IoThreads io{3};
    std::shared_ptr<test::RecordingSink> sink = std::make_shared<test::RecordingSink>();
    std::shared_ptr<MireloCore> core;
};

// ---- the script adapter with python3 --------------------------------------------------

TEST_F(RunSessionTest, PythonFileRunsThroughTheScriptAdapter) {
    install_python();
    auto file = script(
        "main.py",
        "import sys\nprint('hello', sys.argv[1:])\nsys.stderr.write('warn\\n')\nsys.exit(3)\n");
    // The padded, capitalised id must still find the "python" package, while the preparing message
    // below quotes it as it was typed.
    auto request = file_request("  Python ", file);
    // The argument with a space must reach the program as one item of sys.argv, so nothing on the
    // way may split it like a shell.
    request.args = {"a b", "c"};
    auto id = start(request);
    ASSERT_TRUE(id) << id.error().display();
    auto events = wait_end(*id);
    // Six is the least possible: preparing, running, one piece of each stream, finished and the
    // final state.
    ASSERT_GE(events.size(), 6u) << kinds(events);
    EXPECT_EQ(
        events[0].payload.dump(),
        fmt::format(
            R"({{"kind":"state","run_id":"{}","state":"preparing","message":"Resolving '  Python ' adapter..."}})",
            *id));
    // The last bracket is the runtime version, in the place where the shell adapters show "sh". It
    // is not the exit code, which is not known yet.
    EXPECT_EQ(events[1].payload["message"],
              "Running main.py via mirelo-script-adapter (python) (3)");
    // The two streams travel apart, so their order is not fixed, and a line may come in
    // more than one piece.
    std::map<std::string, std::string> output;
    // Skips the two opening states and stops before finished and the final state: with six events
    // it reads indexes 2 and 3. Adding 2 to i avoids subtracting from an unsigned size.
    for (std::size_t i = 2; i + 2 < events.size(); ++i) {
        output[events[i].payload["kind"]] += events[i].payload["text"].get<std::string>();
    }
    EXPECT_EQ(output, (std::map<std::string, std::string>{{"stdout", "hello ['a b', 'c']\n"},
                                                          {"stderr", "warn\n"}}));
    const auto& fin = events[events.size() - 2].payload;
    EXPECT_EQ(fin["kind"], "finished");
    EXPECT_EQ(fin["exit_code"], 3);
    EXPECT_EQ(fin["cancelled"], false);
    EXPECT_TRUE(fin["duration_ms"].is_number_unsigned());
    // Exit code 3 makes the run "failed", but the message is null because the adapter worked.
    // After an adapter error the final state repeats the error text instead.
    EXPECT_EQ(
        events.back().payload.dump(),
        fmt::format(R"({{"kind":"state","run_id":"{}","state":"failed","message":null}})", *id));
}

TEST_F(RunSessionTest, InputRoundTripAndEndOfInput) {
    install_python();
    auto file = script("echo.py", "import sys\nprint('Name?')\nname = input()\nprint('Hello, ' + "
                                  "name + '!')\nrest = sys.stdin.read()\n"
                                  "print('rest=' + repr(rest))\n");
    auto id = start(file_request("python", file));
    ASSERT_TRUE(id) << id.error().display();
    wait_output("Name?\n"); // the program is running and reads its input now
    auto sent = input("Ada\n", false);
    ASSERT_TRUE(sent) << sent.error().display();
    EXPECT_TRUE(*sent);
    wait_output("Hello, Ada!\n");
    // With eof the data is not delivered and the input closes.
    EXPECT_EQ(input("ignored", true).value_or(false), true);
    auto events = wait_end(*id);
    // The empty rest shows two things at once: "ignored" never reached the program, and its read()
    // returned because the input was closed.
    EXPECT_EQ(stdout_text(events), "Name?\nHello, Ada!\nrest=''\n");
    EXPECT_EQ(events.back().payload["state"], "completed");
}

TEST_F(RunSessionTest, StopEndsASleepingPythonProgramAndItsProcesses) {
    install_python();
    // The flush matters: Python buffers output that goes to a pipe, so without it the pid would
    // stay unseen during the long sleep.
    auto file =
        script("sleep.py", "import os, time\nprint(os.getpid(), flush=True)\ntime.sleep(120)\n");
    auto id = start(file_request("python", file));
    ASSERT_TRUE(id) << id.error().display();
    const pid_t child = first_output_pid();
    EXPECT_TRUE(platform::process_alive(child));

    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(stop());
    auto events = wait_end(*id, 10s);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
    auto fin = last_finished(events);
    ASSERT_TRUE(fin.is_object()) << kinds(events);
    // Two endings are accepted. Either the adapter confirms the cancel in time, or it is killed
    // and the run ends with reason "error", where cancelled is not checked.
    if (fin["reason"] != "error") { // the adapter reported the cancelled run itself
        EXPECT_EQ(fin["cancelled"], true);
    }
    EXPECT_EQ(events.back().payload["state"], "failed");
    // The final state can arrive before the adapter has been shut down, so the process is checked
    // only once the slot is free.
    wait_slot_free();
    EXPECT_FALSE(platform::process_alive(child));
}

// ---- the script adapter compiling C and C++ ----------------------------------------------

TEST_F(RunSessionTest, CAndCxxFilesCompileAsTheirOwnLanguage) {
    install_cpp();
    // The compile step reports itself as a line of the run's stdout, so it is part of each
    // expected text. In the last case __cplusplus / 100 prints 2017, from 201703 / 100, which pins
    // the language standard to C++17.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"alloc.c", test::kCOnlySource, "[Compile] /usr/bin/gcc\nnew=6\n"},
        {"root.c", test::kCMathSource,
         std::string("[Compile] /usr/bin/gcc\n") + test::kCMathOutput},
        {"hello.cpp",
         "#include <iostream>\n#include <string>\n"
         "int main() { std::string s = \"C++\"; std::cout << s << \" \" << __cplusplus / 100 "
         "<< \"\\n\"; }\n",
         "[Compile] /usr/bin/g++\nC++ 2017\n"},
    };
    for (const auto& [name, source, expected] : cases) {
        auto id = start(file_request("cpp", script(name, source)));
        ASSERT_TRUE(id) << id.error().display();
        auto events = wait_end(*id);
        EXPECT_EQ(stdout_text(events), expected) << name;
        EXPECT_EQ(events.back().payload["state"], "completed") << name << " " << kinds(events);
        // Without this the next start could be refused with "Execution already running".
        wait_slot_free();
    }
}

TEST_F(RunSessionTest, ACompiledProgramsPromptShowsBeforeItReads) {
    install_cpp();
    auto file = script("name.c", test::kCPromptSource);
    auto id = start(file_request("cpp", file));
    ASSERT_TRUE(id) << id.error().display();
    // The prompt does not end in a newline, so output passed on only line by line would never
    // satisfy this wait, and the program would sit waiting for an answer.
    wait_output("Enter your name: "); // before anything was typed
    auto sent = input("Ada\n", false);
    ASSERT_TRUE(sent) << sent.error().display();
    EXPECT_TRUE(*sent);
    auto events = wait_end(*id);
    EXPECT_EQ(stdout_text(events), "[Compile] /usr/bin/gcc\nEnter your name: Hello, Ada!\n");
    EXPECT_EQ(events.back().payload["state"], "completed");
}

// ---- the time limit and typed input ------------------------------------------------------

// A program that asks and is answered only after more than its whole limit: the limit
// counts only the time it does not wait for its input, in every way a program reads.
TEST_F(RunSessionTest, TheTimeLimitStandsStillWhileTheProgramWaitsForInput) {
    struct Case {
        std::string language, file, source, prompt, answer;
    };
    // Four ways of reading: Python's input(), Lua's io.read(), a C program and std::cin. Each has
    // to be recognised as waiting.
    const Case cases[] = {
        {"python", "ask.py", "name = input('Name? ')\nprint('Hello, ' + name + '!')\n", "Name? ",
         "Hello, Ada!\n"},
        {"lua", "ask.lua", "io.write('Name? ')\nprint('Hello, ' .. io.read() .. '!')\n", "Name? ",
         "Hello, Ada!\n"},
        {"cpp", "ask.c", test::kCPromptSource, "Enter your name: ", "Hello, Ada!\n"},
        {"cpp", "ask.cpp",
         "#include <iostream>\n#include <string>\nint main() { std::string n; std::cout << "
         "\"Name? \" << std::flush; std::cin >> n; std::cout << \"Hello, \" << n << \"!\\n\"; }\n",
         "Name? ", "Hello, Ada!\n"},
    };
    install_python();
    install_cpp();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto request = file_request(c.language, script(c.file, c.source));
        // The answer comes after a pause of 8 s against a limit of 5 s. If waiting counted, the
        // run would be over before the input was sent, and the send would answer false.
        request.timeout_secs = 5;
        auto id = start(request);
        ASSERT_TRUE(id) << id.error().display();
        wait_output(c.prompt);
        std::this_thread::sleep_for(8s); // the learner reads the question
        auto sent = input("Ada\n", false);
        ASSERT_TRUE(sent) << sent.error().display();
        EXPECT_TRUE(*sent);
        auto events = wait_end(*id);
        // Looks for the prompt and answer inside the output, since the C and C++ cases print a
        // compile line first.
        EXPECT_NE(stdout_text(events).find(c.prompt + c.answer), std::string::npos)
            << stdout_text(events);
        EXPECT_EQ(events.back().payload["state"], "completed") << kinds(events);
        EXPECT_EQ(last_finished(events)["exit_code"], 0);
        wait_slot_free();
    }
}

// A busy loop is ended on time, with the time-out's events; and time the program spent
// waiting for input before it began to spin is not counted.
TEST_F(RunSessionTest, ABusyLoopIsEndedOnTimeAfterAWaitForInput) {
    install_python();
    struct Case {
        std::string name, source;
        std::chrono::seconds answer_after; // 0: the program asks nothing
        // The wait is seen by sampling, a little after it begins: up to half a second of
        // it may count as running.
        std::chrono::milliseconds earliest_end;
    };
    // Without a question the run may not end before its limit, 5000 ms. With one, 3 s of waiting
    // and 5 s of running make 8 s, less the half second of sampling delay: 7500 ms.
    const Case cases[] = {
        {"spin.py", "print('spinning', flush=True)\nwhile True: pass\n", 0s, 5000ms},
        {"ask_then_spin.py", "input('Go? ')\nprint('spinning', flush=True)\nwhile True: pass\n",
         3s, 7500ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = file_request("python", script(c.name, c.source));
        request.timeout_secs = 5;
        // Taken before the start, so the adapter's start-up only lengthens the measured time and
        // cannot break the lower bound.
        const auto begun = std::chrono::steady_clock::now();
        auto id = start(request);
        ASSERT_TRUE(id) << id.error().display();
        if (c.answer_after > 0s) {
            wait_output("Go? ");
            std::this_thread::sleep_for(c.answer_after);
            // An empty line is enough for input() to return, after which the program begins to
            // spin and the limit runs again.
            ASSERT_TRUE(input("\n", false).value_or(false));
        }
        wait_output("spinning");
        auto events = wait_end(*id, 40s);
        const auto took = std::chrono::steady_clock::now() - begun;
        EXPECT_GE(took, c.earliest_end);
        EXPECT_LT(took, c.earliest_end + 10s);
        ASSERT_GE(events.size(), 3u) << kinds(events);
        // Counted from the end, where a time-out leaves error, finished and the final state. The
        // number of output events before them is not fixed.
        EXPECT_EQ(events[events.size() - 3].payload["message"],
                  "Adapter error: Execution timed out after 5s and was terminated");
        EXPECT_EQ(events[events.size() - 2].payload["reason"], "error");
        EXPECT_EQ(events.back().payload["state"], "failed");
        wait_slot_free();
    }
}

// ---- misbehaving adapters ---------------------------------------------------------------

// An adapter body that starts a grandchild, reports its pid and then ignores every request.
const std::string kGrandchildThenIgnore =
    R"(sleep 300 & printf '{"jsonrpc":"2.0","method":"execution/stdout","params":{"text":"%s"}}\n' $!; )"
    R"(while read line; do :; done)";

TEST_F(RunSessionTest, AdapterThatIgnoresCancelIsKilledWithItsTree) {
    install_script_adapter("stubborn", kGrandchildThenIgnore);
    auto id = start(file_request("stubborn", script("x.txt", "")));
    ASSERT_TRUE(id) << id.error().display();
    // The adapter's only output is $!, the pid of its background sleep, which is a grandchild of
    // the test process.
    const pid_t grandchild = first_output_pid();
    ASSERT_TRUE(platform::process_alive(grandchild));

    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(stop());
    auto events = wait_end(*id, 10s);
    // The adapter gets time to answer the cancel before it is killed; an end sooner than this
    // would mean that the wait had been skipped.
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 340ms);
    ASSERT_EQ(kinds(events), "state:preparing state:running stdout error finished state:failed ")
        << kinds(events);
    const std::string text =
        "Adapter error: Adapter exited unexpectedly before finishing execution";
    EXPECT_EQ(events[3].payload["message"], text);
    // No program ever reported an exit code, so -1 takes its place. Likewise cancelled stays false
    // although stop was called, because the adapter never confirmed the cancel.
    EXPECT_EQ(events[4].payload["exit_code"], -1);
    EXPECT_EQ(events[4].payload["cancelled"], false);
    EXPECT_EQ(events[4].payload["reason"], "error");
    EXPECT_EQ(events[5].payload["message"], text);
    // Killing the shell alone would leave the sleep running, so this shows that the whole tree was
    // killed.
    EXPECT_FALSE(platform::process_alive(grandchild));
    // The slot was freed before the error was reported.
    auto next = start(file_request("stubborn", script("x.txt", "")));
    // There is deliberately no wait_slot_free before this start: a slot freed later than the error
    // event would make it fail here.
    ASSERT_TRUE(next) << next.error().display();
    EXPECT_TRUE(stop());
    wait_end(*next);
}

TEST_F(RunSessionTest, TimeLimitKillsTheAdapterTree) {
    install_script_adapter("slow", kGrandchildThenIgnore);
    auto request = file_request("slow", script("x.txt", ""));
    request.timeout_secs = 1;
    const auto begun = std::chrono::steady_clock::now();
    auto id = start(request);
    ASSERT_TRUE(id) << id.error().display();
    auto events = wait_end(*id, 20s);
    EXPECT_GE(std::chrono::steady_clock::now() - begun, 1s);
    ASSERT_EQ(kinds(events), "state:preparing state:running stdout error finished state:failed ")
        << kinds(events);
    EXPECT_EQ(events[3].payload["message"],
              "Adapter error: Execution timed out after 1s and was terminated");
    // The reported duration must cover the whole limit, here at least 1000 ms.
    EXPECT_GE(events[4].payload["duration_ms"].get<std::uint64_t>(), 1000u);
    EXPECT_FALSE(platform::process_alive(std::stoi(events[2].payload["text"].get<std::string>())));

    // A limit of 0 ends the run at its first wait for output.
    request.timeout_secs = 0;
    auto zero = start(request);
    ASSERT_TRUE(zero) << zero.error().display();
    auto zero_events = wait_end(*zero, 20s);
    // Whether the pid's output gets through before a zero limit strikes is open, so only the last
    // three events are relied on.
    ASSERT_GE(zero_events.size(), 3u);
    EXPECT_EQ(zero_events[zero_events.size() - 3].payload["message"],
              "Adapter error: Execution timed out after 0s and was terminated");
}

TEST_F(RunSessionTest, AdapterFailuresDuringTheRunEndInTheirErrorEvents) {
    struct Case {
        const char* language;
        std::string body;
        std::string caps;
        const char* target;
        std::string expected_kinds;
        std::string message;
    };
    const std::string full = R"({"run_file":true,"run_project":true})";
    // The first two adapters fail after the run request was sent, so "running" appears. The last
    // two do not declare the needed capability and are refused before that, straight from
    // "preparing" to "error".
    const Case cases[] = {
        {"crash",
         R"(printf '{"jsonrpc":"2.0","method":"execution/stdout","params":{"text":"partial"}}\n'; exit 1)",
         full, "file", "state:preparing state:running stdout error finished state:failed ",
         "Adapter error: Adapter exited unexpectedly before finishing execution"},
        {"reject",
         R"(printf '{"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"bad run"}}\n'; )"
         R"(while read line; do :; done)",
         full, "file", "state:preparing state:running error finished state:failed ",
         "Adapter error: Run rejected (-32602): bad run"},
        {"nofile", "while read line; do :; done", R"({"run_project":true})", "file",
         "state:preparing error finished state:failed ",
         "Adapter error: Adapter does not support runFile"},
        {"noproject", "while read line; do :; done", R"({"run_file":true})", "project",
         "state:preparing error finished state:failed ",
         "Adapter error: Adapter does not support runProject"},
    };
    for (const auto& c : cases) {
        // Passes `caps` to the `initialize` answer only; the package keeps both capabilities. The
        // refusals below therefore rest on what the adapter itself says.
        install_script_adapter(c.language, c.body, c.caps);
        auto file = script("main.txt", "");
        auto request = file_request(c.language, file);
        request.target = c.target;
        // Matters only to the "project" case, where main.txt then serves as the entry; the file
        // runs do not need it.
        request.project_root = file.parent_path().string();
        auto id = start(request);
        ASSERT_TRUE(id) << c.language << ": " << id.error().display();
        auto events = wait_end(*id);
        EXPECT_EQ(kinds(events), c.expected_kinds) << c.language;
        for (const auto& e : events) {
            if (e.payload["kind"] == "error") {
                EXPECT_EQ(e.payload["message"], c.message) << c.language;
            }
        }
        // The final state must carry the same text as the error event, so a listener that reads
        // only states still learns the reason.
        EXPECT_EQ(events.back().payload["message"], c.message) << c.language;
        wait_slot_free();
    }
}

TEST_F(RunSessionTest, ProjectRunSendsTheResolvedEntry) {
    // The adapter writes back the run request it received as its output.
    install_script_adapter(
        "echoer",
        R"(printf '{"jsonrpc":"2.0","method":"execution/stdout","params":{"text":%s}}\n' )"
        R"sh("$(printf '%s' "$line" | python3 -c 'import json,sys; print(json.dumps(sys.stdin.read()))')"; )sh"
        R"(printf '{"jsonrpc":"2.0","method":"execution/finished","params":{"exit_code":0}}\n'; )"
        R"(while read line; do :; done)");
    auto root = tmp / "proj";
    test::write_text(root / "src" / "app.txt", "");
    RunRequest request;
    request.language_id = "echoer";
    request.target = "project";
    request.project_root = root.string();
    // The project has no settings file, so the open file becomes the entry.
    request.file_path = (root / "src" / "app.txt").string();
    request.args = {"one"};
    request.env = {{"K", "v"}};
    auto id = start(request);
    ASSERT_TRUE(id) << id.error().display();
    auto events = wait_end(*id);
    ASSERT_EQ(kinds(events), "state:preparing state:running stdout finished state:completed ")
        << kinds(events);
    // The output text is itself a JSON document, which the script quoted with json.dumps, so it
    // needs a second parse here.
    auto sent = json::parse(events[2].payload["text"].get<std::string>());
    EXPECT_EQ(sent["method"], "runProject");
    // Request 1 was `initialize`; the run request is the second on the same connection.
    EXPECT_EQ(sent["id"], 2);
    const auto& p = sent["params"];
    EXPECT_EQ(p["run_id"], *id);
    EXPECT_EQ(p["project_root"], root.string());
    EXPECT_EQ(p["entry_file"], (root / "src" / "app.txt").string());
    EXPECT_EQ(p["args"], json::array({"one"}));
    EXPECT_EQ(p["env"], json({{"K", "v"}}));
    // The request named no working folder, yet the adapter must be told one.
    EXPECT_TRUE(p["working_dir"].is_string());
    EXPECT_EQ(events[1].payload["message"], "Running app.txt via sh-adapter (sh)");
}

// ---- refusals before the run starts ------------------------------------------------------

TEST_F(RunSessionTest, StartFailuresEmitOnlyPreparingAndFreeTheSlot) {
    install("missing", (tmp / "nowhere" / "adapter").string(), {});
    // Exists but may not be executed, so it passes the check that stops "missing" and fails only
    // when the process is spawned, with the system's own reason in the text.
    test::write_text(tmp / "bin" / "not-executable", "#!/bin/sh\n");
    ::chmod((tmp / "bin" / "not-executable").c_str(), 0644);
    install("noexec", (tmp / "bin" / "not-executable").string(), {});
    auto file = script("a.txt", "");
    struct Case {
        RunRequest request;
        std::string text;
    };
    // Uses the language whose adapter does not exist, yet expects the message about the target
    // file. The target is therefore resolved before the executable is looked for.
    RunRequest no_file = file_request("missing", file);
    no_file.file_path.reset();
    const Case cases[] = {
        {file_request("cobol", file), "Not found: No adapter installed for language 'cobol'. "
                                      "Install it from Language Hub first."},
        {file_request("missing", file),
         "Not found: Adapter executable not found: " + (tmp / "nowhere" / "adapter").string()},
        {file_request("noexec", file), "Adapter error: Failed to spawn adapter '" +
                                           (tmp / "bin" / "not-executable").string() +
                                           "': Permission denied"},
        {no_file, "Not found: No target file selected. Open and save a file first."},
    };
    for (const auto& c : cases) {
        // Each refused start may add just one event, "preparing"; the error comes back as the
        // return value and not as an event.
        const auto before = sink->events().size();
        auto id = start(c.request);
        ASSERT_FALSE(id) << c.text;
        EXPECT_EQ(core_error_to_text(id.error()), c.text);
        auto events = sink->events();
        ASSERT_EQ(events.size(), before + 1) << c.text;
        EXPECT_EQ(events.back().payload["state"], "preparing");
    }
    // Nothing is left behind: no run is current.
    EXPECT_FALSE(stop());
    EXPECT_EQ(input("x", false).value_or(true), false);
}

TEST_F(RunSessionTest, OneRunAtATimeAndRefusalsUseNoNumber) {
    install_script_adapter("idle", "while read line; do :; done");
    auto file = script("a.txt", "");
    // Two starts at the same moment: exactly one gets the slot.
    auto a =
        asio::co_spawn(io.io(), start_run(core, io.executor(), sink, file_request("idle", file)),
                       asio::use_future);
    auto b =
        asio::co_spawn(io.io(), start_run(core, io.executor(), sink, file_request("idle", file)),
                       asio::use_future);
    auto ra = a.get();
    auto rb = b.get();
    ASSERT_NE(ra.has_value(), rb.has_value());
    // Which of the two starts wins is left to the scheduler, so the refused one is picked out by
    // its result.
    const auto& failed = ra ? rb : ra;
    EXPECT_EQ(core_error_to_text(failed.error()), "Execution already running");
    const std::string first = ra ? *ra : *rb;
    ASSERT_EQ(first.rfind("run-", 0), 0u);
    const auto number = std::stoull(first.substr(4));
    // Waits for "running" so that the later stop meets a started adapter and not a run still being
    // prepared.
    ASSERT_TRUE(sink->wait_until([&](const Events& events) {
        return std::any_of(events.begin(), events.end(), [&](const auto& e) {
            return e.payload["run_id"] == first && e.payload["state"] == "running";
        });
    }));

    const auto before = sink->events().size();
    auto third = start(file_request("idle", file));
    ASSERT_FALSE(third);
    EXPECT_EQ(core_error_to_text(third.error()), "Execution already running");
    EXPECT_EQ(sink->events().size(), before); // a refusal emits nothing

    // An adapter that ignores cancel: the run ends by the tree kill.
    EXPECT_TRUE(stop());
    wait_end(first);
    wait_slot_free();
    auto next = start(file_request("idle", file));
    ASSERT_TRUE(next) << next.error().display();
    // Two starts were refused in between, and still the numbers follow on: after run-7 comes
    // run-8. A number is taken only by a start that gets the slot.
    EXPECT_EQ(*next, fmt::format("run-{}", number + 1));
    EXPECT_TRUE(stop());
    wait_end(*next);
}

TEST_F(RunSessionTest, StopAndInputWithoutAStartedRunAnswerFalse) {
    EXPECT_FALSE(stop());
    auto sent = input("x", false);
    ASSERT_TRUE(sent);
    EXPECT_FALSE(*sent);
    EXPECT_TRUE(sink->events().empty());

    // A run that is still starting (reserved, its adapter not yet started) is no run for
    // stop and input, but it keeps a second start out.
    sync([](std::shared_ptr<RunSlot> slot) -> asio::awaitable<void> {
        auto guard = co_await slot->lock();
        // The null second member marks a run that has reserved the slot but has no started adapter
        // yet. Stop and input must check for it before using the run.
        guard->emplace(ActiveRun{"run-starting", nullptr});
    }(core->run));
    EXPECT_FALSE(stop());
    EXPECT_EQ(input("x", true).value_or(true), false);
    auto refused = start(file_request("lua", script("a.lua", "")));
    ASSERT_FALSE(refused);
    EXPECT_EQ(core_error_to_text(refused.error()), "Execution already running");
    EXPECT_TRUE(sink->events().empty());
    sync([](std::shared_ptr<RunSlot> slot) -> asio::awaitable<void> {
        auto guard = co_await slot->lock();
        // The planted run has no coroutine that would ever free the slot, so without this reset
        // the wait in TearDown would run into its deadline and fail the test.
        guard->reset();
    }(core->run));
}

// ---- the Lua adapter ----------------------------------------------------------------------

TEST_F(RunSessionTest, HelloLuaCompletes) {
    auto file = script("hello.lua", "print('Hello from Lua!')\n");
    auto request = file_request("lua", file);
    request.timeout_secs = std::numeric_limits<std::uint64_t>::max(); // too large: no limit
    auto id = start(request);
    ASSERT_TRUE(id) << id.error().display();
    auto events = wait_end(*id);
    // The exact sequence of a clean run: one piece of output, then finished, then the final state.
    ASSERT_EQ(kinds(events), "state:preparing state:running stdout finished state:completed ")
        << kinds(events);
    // The console names the Lua release the adapter embeds.
    EXPECT_EQ(events[1].payload["message"],
              std::string("Running hello.lua via mirelo-lua-adapter (") + LUA_RELEASE + ")");
    EXPECT_EQ(events[2].payload["text"], "Hello from Lua!\n");
    EXPECT_EQ(events[3].payload["exit_code"], 0);
    EXPECT_EQ(events[3].payload["cancelled"], false);
    EXPECT_EQ(events[3].payload["reason"], nullptr);
    // The final state comes after the finished event; the slot is freed afterwards.
    wait_slot_free();
}

TEST_F(RunSessionTest, StopEndsABusyLuaLoop) {
    auto file = script("busy.lua", "print('spinning')\nwhile true do end\n");
    auto id = start(file_request("lua", file));
    ASSERT_TRUE(id) << id.error().display();
    // Makes sure the script is already running, so the stop meets the endless loop and not the
    // start-up.
    wait_output("spinning");
    EXPECT_TRUE(stop());
    auto events = wait_end(*id, 10s);
    auto fin = last_finished(events);
    ASSERT_TRUE(fin.is_object());
    EXPECT_EQ(fin["cancelled"], true) << fin.dump();
    // The reason separates a cancel that the adapter confirmed from a kill, which would end with
    // "error". A script that never pauses must therefore still be interruptible from inside the
    // adapter.
    EXPECT_EQ(fin["reason"], "cancelled");
    EXPECT_EQ(events.back().payload["state"], "failed");
}

TEST_F(RunSessionTest, LuaTimeLimit) {
    auto file = script("forever.lua", "while true do end\n");
    auto request = file_request("lua", file);
    request.timeout_secs = 1;
    auto id = start(request);
    ASSERT_TRUE(id) << id.error().display();
    auto events = wait_end(*id);
    // The script prints nothing, so the error follows "running" directly.
    ASSERT_EQ(kinds(events), "state:preparing state:running error finished state:failed ")
        << kinds(events);
    EXPECT_EQ(events[2].payload["message"],
              "Adapter error: Execution timed out after 1s and was terminated");
}

TEST_F(RunSessionTest, OutputCapWithOneNotice) {
    // 3 MiB in 1 KiB lines.
    auto file =
        script("flood.lua",
               "local line = string.rep('x', 1023)\nfor i = 1, 3 * 1024 do print(line) end\n");
    auto request = file_request("lua", file);
    request.timeout_secs = 120; // generous for sanitizer builds under load
    auto id = start(request);
    ASSERT_TRUE(id) << id.error().display();
    auto events = wait_end(*id, 60s);
    std::uint64_t forwarded = 0;
    std::size_t notices = 0;
    std::size_t last_stdout = 0;
    std::size_t notice_at = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto& p = events[i].payload;
        if (p["kind"] == "stdout") {
            forwarded += p["text"].get<std::string>().size();
            last_stdout = i;
        } else if (p["kind"] == "stderr") {
            // The script writes nothing to stderr, so the only text allowed there is the notice
            // that output was cut.
            EXPECT_EQ(p["text"], std::string(kTruncationNotice));
            ++notices;
            notice_at = i;
        }
    }
    EXPECT_EQ(notices, 1u);
    EXPECT_GE(forwarded, kRunOutputCap);
    // Forwarding may overshoot the cap by the piece that crosses it, but by less than 1 MiB
    // (1048576 bytes).
    EXPECT_LT(forwarded, kRunOutputCap + 1048576);
    // The notice comes after all forwarded output; stdout that followed it would mean that the cap
    // had let more through.
    EXPECT_LT(last_stdout, notice_at);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2].payload["kind"], "finished");
    // Output above the cap is dropped, but the program is neither stopped nor blocked by it: it
    // prints all 3145728 bytes and completes normally.
    EXPECT_EQ(events.back().payload["state"], "completed");
}

// Keeps every core busy (twice over) while it lives: plain shell loops at normal priority.
class BusyMachine {
public:
    BusyMachine() {
        // hardware_concurrency() may return 0 when the count is unknown; one core is then assumed.
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        // Two loops for each core, with a ceiling: 8 cores give 16 loops, 40 cores give 64 instead
        // of 80.
        for (unsigned i = 0; i < std::min(2 * cores, 64u); ++i) {
            platform::SpawnOptions o;
            o.argv = {"/bin/sh", "-c", "while :; do :; done"};
            o.stdin_mode = o.stdout_mode = o.stderr_mode = platform::Stdio::Null;
            auto p = platform::spawn_process(o);
            EXPECT_TRUE(p) << p.error().message();
            // A failed spawn is reported but does not stop the others; the test checks through
            // size() that at least one loop runs.
            if (p) {
                loops_.push_back(std::move(*p));
            }
        }
    }
    // Each Process kills and reaps its loop when it goes.
    std::size_t size() const noexcept { return loops_.size(); }

private:
    std::vector<platform::Process> loops_;
};

TEST_F(RunSessionTest, OutputBelowTheCapArrivesWholeOnABusyMachine) {
    // 50,000 numbered lines of 40 bytes (2,000,000 bytes, under the cap), with the time
    // limit the page sends by default, while every core is taken twice over.
    auto file = script("numbered.lua", "local pad = string.rep('x', 32)\n"
                                       "for i = 1, 50000 do print(string.format('%06d ', i) .. "
                                       "pad) end\n");
    std::string expected;
    for (int i = 1; i <= 50000; ++i) {
        // Six digits, a space, 32 letters and a newline make the 40 bytes of each line, matching
        // the script's format.
        expected += fmt::format("{:06d} {}\n", i, std::string(32, 'x'));
    }
    // Started only after the expected text is built, so the load falls on the run itself. It ends
    // with the test body, before TearDown waits for the slot.
    BusyMachine busy;
    ASSERT_GT(busy.size(), 0u);
    auto request = file_request("lua", file);
    request.timeout_secs = 30;
    auto id = start(request);
    ASSERT_TRUE(id) << id.error().display();
    // Waits far longer than the run's own 30 s limit, so a run that is too slow shows up as a
    // time-out event and not as a missing end.
    auto events = wait_end(*id, 120s);
    const std::string text = stdout_text(events);
    EXPECT_EQ(text.size(), expected.size()) << kinds(events).substr(0, 400);
    // Compared inside EXPECT_TRUE so that a failure does not print two strings of 2 MB each; the
    // size check above gives the first hint.
    EXPECT_TRUE(text == expected) << "the output differs from the program's";
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2].payload["kind"], "finished") << kinds(events);
    EXPECT_EQ(events.back().payload["state"], "completed");
}

// ---- programs that detach themselves, builds that are cut short --------------------------

TEST_F(RunSessionTest, StopFinishesARunWhoseProgramDetachedAGrandchild) {
    install_python();
    const auto pid_file = tmp / "pids";
    // A grandchild in a session of its own, whose parent has gone, holds the output open
    // while the program spins.
    auto file = script("escape.py", fmt::format(R"(import os, time
if os.fork() == 0:
    os.setsid()
    if os.fork() == 0:
        with open("{0}", "a") as f:
            f.write("%d\n" % os.getpid())
        while True:
            time.sleep(1)
    os._exit(0)
os.wait()
with open("{0}", "a") as f:
    f.write("%d\n" % os.getpid())
print("spinning", flush=True)
while True:
    pass
)",
                                                pid_file.string()));
    auto id = start(file_request("python", file));
    ASSERT_TRUE(id) << id.error().display();
    wait_output("spinning");
    // One pid is the detached grandchild's, the other the program's own. The program waits only
    // for the process between them, so the two lines may come in either order.
    const auto started = test::pids_in(pid_file, 2);
    ASSERT_EQ(started.size(), 2u);

    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(stop());
    auto events = wait_end(*id, 10s);
    // The grandchild holds the output pipe open, so an adapter that waited for the end of the
    // output after ending the program would hang and miss this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    // The adapter itself reported the cancelled run: no escalation was needed.
    auto fin = last_finished(events);
    ASSERT_TRUE(fin.is_object()) << kinds(events);
    EXPECT_EQ(fin["cancelled"], true) << fin.dump();
    EXPECT_EQ(fin["reason"], "cancelled") << fin.dump();
    for (const pid_t pid : started) {
        // The grandchild left the program's session and process group, so a signal to that group
        // alone would not have reached it.
        EXPECT_FALSE(platform::process_alive(pid)) << pid;
    }
}

TEST_F(RunSessionTest, TheProgramsOfAKilledAdapterEndWithTheRun) {
    // As the desktop program is: what a killed adapter leaves comes here.
    platform::become_child_subreaper();
    install_python();
    struct Case {
        const char* name;
        std::string language_id;
        std::string file_name;
        // Prints the adapter's pid, the program's and its child's, then waits.
        std::string source;
    };
    // Both sources print adapter, program and child in that order. In the Lua case the program is
    // the shell started by os.execute: $PPID is the adapter, $$ the shell and $! its sleep.
    const Case cases[] = {
        {"a python program and its child", "python", "child.py",
         "import os, subprocess\nchild = subprocess.Popen(['sleep', '901'])\n"
         "print(os.getppid(), os.getpid(), child.pid, flush=True)\nchild.wait()\n"},
        {"a Lua command and its child", "lua", "child.lua",
         "os.execute('sleep 902 & echo $PPID $$ $!; wait')\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto id = start(file_request(c.language_id, script(c.file_name, c.source)));
        ASSERT_TRUE(id) << id.error().display();
        // Returns the text only once a full line is there, since half a line could cut a pid
        // short. It filters by run because the record still holds the output of the case before.
        const auto printed_line = [&](const Events& events) {
            std::string out;
            for (const auto& e : events) {
                if (e.payload["kind"] == "stdout" && e.payload["run_id"] == *id) {
                    out += e.payload["text"].get<std::string>();
                }
            }
            return out.ends_with('\n') ? out : std::string();
        };
        ASSERT_TRUE(sink->wait_until([&](const Events& e) { return !printed_line(e).empty(); }))
            << kinds(sink->events());
        std::istringstream printed(printed_line(sink->events()));
        pid_t adapter = 0, program = 0, child = 0;
        printed >> adapter >> program >> child;
        // A failed read leaves the last value at 0, so this one check covers all three. It also
        // keeps kill from being called with pid 0, which would signal the test's own process
        // group.
        ASSERT_GT(child, 0);
        ASSERT_TRUE(platform::process_alive(program));
        ASSERT_TRUE(platform::process_alive(child));

        const auto killed_at = std::chrono::steady_clock::now();
        // Only the adapter is killed, so it has no chance to end its programs; that is left to the
        // run.
        ASSERT_EQ(::kill(adapter, SIGKILL), 0);
        auto events = wait_end(*id, 10s);
        EXPECT_LT(std::chrono::steady_clock::now() - killed_at, 1s);
        EXPECT_NE(kinds(events).find("error finished state:failed"), std::string::npos)
            << kinds(events);
        for (const auto& e : events) {
            if (e.payload["kind"] == "error") {
                EXPECT_EQ(e.payload["message"],
                          "Adapter error: Adapter exited unexpectedly before finishing execution");
            }
        }
        EXPECT_FALSE(platform::process_alive(program));
        EXPECT_FALSE(platform::process_alive(child));
        wait_slot_free();
    }
}

TEST_F(RunSessionTest, ACompileEndedByTheTimeLimitLeavesNoBuildFolder) {
    const auto builds = tmp / "builds";
    fs::create_directories(builds);
    // The adapter inherits this variable, which puts its build folder inside `builds`, where
    // nothing else is written.
    ASSERT_EQ(::setenv("TMPDIR", builds.c_str(), 1), 0);
    const auto pid_file = tmp / "compiler.pid";
    const auto compiler = tmp / "bin" / "slow-cc";
    // $$ is written before exec, which keeps the pid, so the recorded number is that of the long
    // sleep that stands for a slow compile.
    test::write_text(compiler, fmt::format("#!/bin/sh\necho $$ > '{}'\necho compiling\n"
                                           "exec sleep 300\n",
                                           pid_file.string()));
    ::chmod(compiler.c_str(), 0755);
    install("c", MIRELO_SCRIPT_ADAPTER, {"--compile-run", compiler.string()});

    auto request = file_request("c", script("main.c", "int main(void) { return 0; }\n"));
    request.timeout_secs = 1;
    auto id = start(request);
    ASSERT_TRUE(id) << id.error().display();
    wait_output("compiling");
    // Shows that a build folder exists during the compile; without this the empty folder at the
    // end would prove nothing.
    EXPECT_FALSE(fs::is_empty(builds));
    const auto compiling = test::pids_in(pid_file, 1);
    ASSERT_EQ(compiling.size(), 1u);
    auto events = wait_end(*id, 20s);
    EXPECT_NE(kinds(events).find("error finished state:failed"), std::string::npos)
        << kinds(events);
    // The adapter may still be removing its build folder when the final state arrives, so both
    // checks below wait until it has been shut down.
    wait_slot_free();
    EXPECT_FALSE(platform::process_alive(compiling[0]));
    EXPECT_TRUE(fs::is_empty(builds));
}

} // namespace
} // namespace mirelo
