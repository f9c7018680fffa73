// Runs in interpreter mode through the real adapter binary: python3 and /bin/sh as the
// runtime, and small shell scripts as fake tools for the error paths.
#include "script_runs_support.hpp"

#include <algorithm>
#include <vector>

#include "mirelo/wire.hpp"

namespace mirelo::script::test {
namespace {

// When --runtime is given twice, the last one wins: /nowhere is never started. Of the run's
// arguments only the strings are passed on, so 7 and null leave no trace in the output.
TEST(ScriptRuntimeRuns, PreArgsComeBeforeTheSourceAndTheArgs) {
    TempDir dir;
    // The brackets mark where each argument begins and ends, which shows that "two words" and "src
    // file.x" each arrive as one argument. The source need not exist, because the tool never opens
    // it.
    const auto tool =
        write_script(dir / "tool", "#!/bin/sh\nfor a; do printf '[%s]' \"$a\"; done\n");
    AdapterSession adapter(
        {"--runtime", "/nowhere", "--runtime", tool, "--pre-arg", "one", "--pre-arg", "two words"});
    start_file_run(adapter, "r1", "src file.x", json::array({"a", 7, "b c", nullptr}));
    const json end = adapter.finished("r1");
    EXPECT_EQ(adapter.stdout_of("r1"), "[one][two words][src file.x][a][b c]");
    // The duration differs from run to run, so it is compared with itself. Comparing the whole
    // object also makes an extra field fail the test.
    EXPECT_EQ(end, (json{{"cancelled", false},
                         {"duration_ms", end["duration_ms"]},
                         {"exit_code", 0},
                         {"reason", nullptr},
                         {"run_id", "r1"}}));
    // started first and finished last, whatever the place of the run request's answer;
    // the tool's writes may arrive in one piece or several.
    std::vector<std::string> methods;
    for (const auto& m : adapter.lines) {
        if (m.contains("method") && (methods.empty() || methods.back() != m["method"])) {
            methods.push_back(m["method"]);
        }
    }
    EXPECT_EQ(methods, (std::vector<std::string>{"execution/started", "execution/stdout",
                                                 "execution/finished"}));
}

// Two runs through one adapter: the first shows the defaults, the second what a request can
// change. Nothing set for one run may carry over into the other.
TEST(ScriptRuntimeRuns, EnvironmentAndWorkingFolder) {
    TempDir dir;
    const auto script = write_script(dir / "show.py", "import os\n"
                                                      "print(os.getcwd())\n"
                                                      "print(os.environ.get('PYTHONUNBUFFERED'))\n"
                                                      "print(os.environ.get('MIRELO_GREETING'))\n");
    AdapterSession adapter({"--runtime", kPython});
    const auto cwd = std::filesystem::current_path().string();
    // os.getcwd() reports a path with its symbolic links resolved, so the expected folder must be
    // resolved as well or the comparison fails where the temporary folder lies behind a link.
    const auto work = std::filesystem::canonical(dir.path()).string();

    start_file_run(adapter, "default-env", script, json::array(), {{"working_dir", work}});
    EXPECT_EQ(adapter.finished("default-env")["exit_code"], 0);
    EXPECT_EQ(adapter.stdout_of("default-env"), work + "\n1\nNone\n");

    // A working folder that does not exist falls back to the adapter's own, which it inherits from
    // this test. The name MIRELO_GREETING is trimmed, and a request's value beats the default of
    // PYTHONUNBUFFERED. The number and the blank name must not keep the run from starting.
    start_file_run(adapter, "override", script, json::array(),
                   {{"working_dir", (dir / "missing").string()},
                    {"env",
                     {{" MIRELO_GREETING ", "hi there"},
                      {"PYTHONUNBUFFERED", "0"},
                      {"NUMBER", 3},
                      {"  ", "blank"}}}});
    EXPECT_EQ(adapter.finished("override")["exit_code"], 0);
    EXPECT_EQ(adapter.stdout_of("override"), cwd + "\n0\nhi there\n");
}

// A program ended by a signal reports 128 plus the signal's number, so SIGTERM (15) gives 143.
// That is still a normal end: no reason is given and the run does not count as cancelled.
TEST(ScriptRuntimeRuns, ExitCodesAsAShellReportsThem) {
    TempDir dir;
    AdapterSession adapter({"--runtime", "/bin/sh"});
    // The last script closes its standard output before it is done. The end of that one stream
    // must not be taken for the end of the run, or the text on standard error and exit code 3
    // would be lost.
    const std::vector<std::pair<std::string, int>> cases = {
        {"exit 0\n", 0},
        {"exit 7\n", 7},
        {"kill -TERM $$\n", 143},
        {"exec 1>&-\necho 'stdout is closed' >&2\nexit 3\n", 3},
    };
    int n = 0;
    for (const auto& [body, code] : cases) {
        // The ids count from 0, so "exit-3", looked up after the loop, is the fourth script, the
        // one that closes its output.
        const std::string id = "exit-" + std::to_string(n++);
        start_file_run(adapter, id, write_script(dir / (id + ".sh"), body));
        const json end = adapter.finished(id);
        EXPECT_EQ(end["exit_code"], code) << body;
        EXPECT_EQ(end["reason"], nullptr) << body;
        EXPECT_EQ(end["cancelled"], false) << body;
    }
    EXPECT_EQ(adapter.stdout_of("exit-3"), "");
    EXPECT_EQ(adapter.stderr_of("exit-3"), "stdout is closed\n");
}

// The run has begun by the time the launch fails, so the failure arrives as error text and a
// finished message with exit code 1. The first path does not exist; the second exists but has no
// execute bit.
TEST(ScriptRuntimeRuns, RuntimeThatCannotStart) {
    TempDir dir;
    write_text(dir / "not-executable", "#!/bin/sh\n");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {(dir / "missing-tool").string(), "No such file or directory (os error 2)"},
        {(dir / "not-executable").string(), "Permission denied (os error 13)"},
    };
    for (const auto& [runtime, reason] : cases) {
        AdapterSession adapter({"--runtime", runtime});
        start_file_run(adapter, "r", "main.x");
        const json end = adapter.finished("r");
        EXPECT_EQ(adapter.stderr_of("r"),
                  "Failed to launch runtime '" + runtime + "': " + reason + "\n");
        EXPECT_EQ(end["exit_code"], 1);
        EXPECT_EQ(end["cancelled"], false);
        EXPECT_EQ(end["reason"], "spawn_error");
    }
}

TEST(ScriptRuntimeRuns, TypedInputRoundTrip) {
    TempDir dir;
    // The lines printed in the loop are not flushed by the script. They arrive while it still runs
    // because the adapter sets PYTHONUNBUFFERED to 1 unless the request says otherwise.
    const auto script = write_script(dir / "echo.py", "import sys\n"
                                                      "print('ready', flush=True)\n"
                                                      "for line in sys.stdin:\n"
                                                      "    print('got:' + line.strip().upper())\n"
                                                      "print('eof')\n");
    AdapterSession adapter({"--runtime", kPython});
    start_file_run(adapter, "io", script);
    ASSERT_TRUE(wait_for_stdout(adapter, "io", "ready\n"));

    adapter.send("stdin", {{"run_id", "io"}, {"data", "hello\n"}}, 10);
    EXPECT_EQ(adapter.response(10)["result"], (json{{"written", true}}));
    ASSERT_TRUE(wait_for_stdout(adapter, "io", "got:HELLO\n"));

    // An empty run id reaches the only run; the second name of the method works too.
    adapter.send("run/stdin", {{"data", "w\xC3\xB6rld\n"}}, 11);
    EXPECT_EQ(adapter.response(11)["result"], (json{{"written", true}}));
    ASSERT_TRUE(wait_for_stdout(adapter, "io", "got:W\xC3\x96RLD\n"));

    // A request that ends the input discards the data sent with it: "dropped" shows up nowhere in
    // the output, although the answer says written. Closing the input is what lets the script's
    // loop end and print "eof".
    adapter.send("stdin", {{"run_id", "io"}, {"data", "dropped"}, {"eof", true}}, 12);
    EXPECT_EQ(adapter.response(12)["result"], (json{{"written", true}}));
    EXPECT_EQ(adapter.finished("io")["exit_code"], 0);
    EXPECT_EQ(adapter.stdout_of("io"), "ready\ngot:HELLO\ngot:W\xC3\x96RLD\neof\n");

    // Input for a run that has ended gets a normal answer with written set to false, not an error.
    adapter.send("stdin", {{"run_id", "io"}, {"data", "late\n"}}, 13);
    EXPECT_EQ(adapter.response(13)["result"], (json{{"written", false}}));
}

// The `waiting` values of the input-wait notices of `run_id` seen so far.
std::vector<bool> input_waits(const AdapterSession& adapter, const std::string& run_id) {
    std::vector<bool> values;
    for (const auto& m : adapter.lines) {
        // The method is tested first because answers have no params, and reading a missing key of
        // a const json object is undefined.
        if (m.value("method", "") == mirelo::kInputWaitMethod && m["params"]["run_id"] == run_id) {
            values.push_back(m["params"]["waiting"].get<bool>());
        }
    }
    return values;
}

// Reads until the run has said it waits for input `count` times in all.
bool wait_for_input_waits(AdapterSession& adapter, const std::string& run_id, std::size_t count) {
    // Counts from the start of the session, so a notice that was read earlier, while waiting for
    // something else, is not missed.
    for (;;) {
        const auto values = input_waits(adapter, run_id);
        if (std::count(values.begin(), values.end(), true) >= static_cast<long>(count)) {
            return true;
        }
        // The 30 seconds apply to each message, not to the whole wait.
        if (adapter.next(30s).is_null()) {
            return false;
        }
    }
}

// The adapter tells when the run's program is blocked reading its typed input, in any of
// its processes, and when it no longer is; a program that sleeps or spins is not waiting.
TEST(ScriptRuntimeRuns, ARunSaysWhenItsProgramWaitsForTypedInput) {
    TempDir dir;
    struct Case {
        std::string name, runtime, source;
        int questions;
    };
    // The half second between the two questions keeps the program away from its input long enough
    // for the notice to turn false before it turns true again.
    const Case cases[] = {
        {"ask.py", kPython,
         "import time\nprint('first?', flush=True)\na = input()\ntime.sleep(0.5)\n"
         "print('second?', flush=True)\nb = input()\nprint(a + b)\n",
         2},
        // The reader is a child of the run's program.
        {"ask.sh", "/bin/sh", "echo 'name?'\nname=$(head -n 1)\necho \"hi $name\"\n", 1},
        {"spin.py", kPython, "import time\nend = time.time() + 1\nwhile time.time() < end: pass\n",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AdapterSession adapter({"--runtime", c.runtime});
        start_file_run(adapter, "r", write_script(dir / c.name, c.source));
        // The answer is sent only after the matching notice. Input that was already there would
        // let the read return at once, and the program would never be seen waiting.
        for (int i = 1; i <= c.questions; ++i) {
            ASSERT_TRUE(wait_for_input_waits(adapter, "r", static_cast<std::size_t>(i)));
            adapter.send("stdin", {{"run_id", "r"}, {"data", "x\n"}}, i);
        }
        EXPECT_EQ(adapter.finished("r")["exit_code"], 0) << adapter.stderr_of("r");
        std::vector<bool> expected;
        for (int i = 0; i < c.questions; ++i) {
            // Each question adds one true and one false: two questions expect true, false, true,
            // false, and the spinning program expects no notice at all.
            expected.insert(expected.end(), {true, false});
        }
        EXPECT_EQ(input_waits(adapter, "r"), expected);
    }
}

// Requests are answered once their data is queued, not once the program has read it. If the answer
// waited for the pipe, the second block at the latest would hang the adapter.
TEST(ScriptRuntimeRuns, ChildThatNeverReadsCannotBlockRequests) {
    TempDir dir;
    const auto script = write_script(dir / "deaf.py",
                                     "import time\nprint('asleep', flush=True)\ntime.sleep(300)\n");
    AdapterSession adapter({"--runtime", kPython});
    start_file_run(adapter, "deaf", script);
    ASSERT_TRUE(wait_for_stdout(adapter, "deaf", "asleep\n"));

    // Far more than a pipe holds: every request is still answered at once.
    const std::string block(256 * 1024, 'x');
    // Eight blocks of 256 KiB make 2 MiB, well below the 8 MiB at which input is refused, so each
    // one is accepted.
    for (int i = 0; i < 8; ++i) {
        adapter.send("stdin", {{"run_id", "deaf"}, {"data", block}}, 100 + i);
        EXPECT_EQ(adapter.response(100 + i)["result"], (json{{"written", true}}));
    }
    adapter.send("capabilities", nullptr, 200);
    EXPECT_TRUE(adapter.response(200).contains("result"));

    // The cancel has to work while input is still stuck in front of a full pipe. SIGKILL is 9,
    // hence exit code 128 + 9 = 137.
    adapter.send("cancel", {{"run_id", "deaf"}}, 201);
    EXPECT_EQ(adapter.response(201)["result"], (json{{"cancelled", true}}));
    const json end = adapter.finished("deaf");
    EXPECT_EQ(end["exit_code"], 137); // SIGKILL
    EXPECT_EQ(end["cancelled"], true);
    EXPECT_EQ(end["reason"], "cancelled");
}

// The flag file controls when the script starts to read, so the queue can be filled and checked
// before anything is drained.
TEST(ScriptRuntimeRuns, QueuedInputIsBounded) {
    TempDir dir;
    const auto flag = dir / "go";
    // Reads nothing until told to, then 2 MiB, then counts the rest.
    const auto script = write_script(dir / "deaf.sh", "echo 'not reading'\n"
                                                      "while [ ! -e \"$1\" ]; do sleep 0.02; done\n"
                                                      "head -c 2097152 > /dev/null\n"
                                                      "echo took\n"
                                                      "wc -c\n");
    AdapterSession adapter({"--runtime", "/bin/sh"});
    start_file_run(adapter, "deaf", script, json::array({flag.string()}));
    ASSERT_TRUE(wait_for_stdout(adapter, "deaf", "not reading\n"));
    const std::string mib(1048576, 'x');
    int id = 100;
    // The id is raised before it is used, so the first request is 101 and the answer is looked up
    // under the number just sent.
    const auto send = [&](const std::string& data) {
        adapter.send("stdin", {{"run_id", "deaf"}, {"data", data}}, ++id);
        return adapter.response(id)["result"]["written"].get<bool>();
    };
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(send(mib)) << i;
    }
    // 8 MiB are on their way to a program that does not read: nothing more is taken.
    EXPECT_FALSE(send(mib));
    // The limit is exact: one more byte is refused, while an empty string adds nothing to the 8
    // MiB and is accepted.
    EXPECT_FALSE(send("y"));
    EXPECT_TRUE(send(""));
    write_text(flag, "");
    // "took" is printed only after 2 MiB have been read. Sending before that could still meet a
    // full queue.
    ASSERT_TRUE(wait_for_stdout(adapter, "deaf", "took\n"));
    // What the program took makes room again.
    EXPECT_TRUE(send(mib));
    // wc prints its count only at the end of its input, so the run cannot finish without this. It
    // also shows that ending the input is accepted whatever is still queued.
    adapter.send("stdin", {{"run_id", "deaf"}, {"eof", true}}, 1);
    EXPECT_EQ(adapter.response(1)["result"], (json{{"written", true}}));
    EXPECT_EQ(adapter.finished("deaf")["exit_code"], 0);
    // 8 MiB were accepted at first and 1 MiB later, and head took 2 MiB: 8 + 1 - 2 = 7 MiB are
    // left to count. The refused pieces must not appear in it.
    EXPECT_EQ(adapter.stdout_of("deaf"), "not reading\ntook\n" + std::to_string(7 * 1048576) + "\n");
}

TEST(ScriptRuntimeRuns, CancelEndsTheWholeProcessTree) {
    TempDir dir;
    const auto pids = dir / "pids";
    // The second sleep gets its own session through setsid, so a signal to the script's process
    // group would miss it. All three pids are in the file before "ready" is printed, so reading it
    // after that line is not a race.
    const auto script = write_script(dir / "tree.sh", "sleep 300 &\n"
                                                      "echo $! > \"$1\"\n"
                                                      "setsid sleep 300 &\n"
                                                      "echo $! >> \"$1\"\n"
                                                      "echo $$ >> \"$1\"\n"
                                                      "echo ready\n"
                                                      "wait\n");
    AdapterSession adapter({"--runtime", "/bin/sh"});
    start_file_run(adapter, "tree", script, json::array({pids.string()}));
    ASSERT_TRUE(wait_for_stdout(adapter, "tree", "ready\n"));
    const auto started = read_pids(pids);
    ASSERT_EQ(started.size(), 3u);
    for (const pid_t pid : started) {
        EXPECT_TRUE(platform::process_alive(pid)) << pid;
    }

    // An empty run id stands for the only run.
    adapter.send("cancel", {{"run_id", ""}}, 1);
    EXPECT_EQ(adapter.response(1)["result"], (json{{"cancelled", true}}));
    const json end = adapter.finished("tree");
    EXPECT_EQ(end["cancelled"], true);
    EXPECT_EQ(end["reason"], "cancelled");
    EXPECT_EQ(end["exit_code"], 137);
    // Checked as soon as the finished message is in, without a pause: the processes must be gone
    // before the run is reported as ended.
    for (const pid_t pid : started) {
        EXPECT_FALSE(platform::process_alive(pid)) << pid;
    }
    EXPECT_TRUE(platform::process_descendants(adapter.process().pid()).empty());
}

TEST(ScriptRuntimeRuns, CancelRightBehindTheRunRequest) {
    // The cancel may come before or after the child is published; either way the child
    // is ended and the run reports it.
    TempDir dir;
    const auto script = write_script(dir / "sleep.sh", "sleep 300\n");
    AdapterSession adapter({"--runtime", "/bin/sh"});
    // Which of the two orders occurs depends on timing, so the race is run repeatedly.
    for (int i = 0; i < 20; ++i) {
        const std::string id = "quick-" + std::to_string(i);
        // Both requests go out in one write, so the cancel does not wait for the run to be
        // accepted. The ids 1 and 2 repeat in each round, and only the finished message with its
        // own run id is awaited.
        adapter.send_raw(
            json{{"jsonrpc", "2.0"},
                 {"id", 1},
                 {"method", "runFile"},
                 {"params", {{"run_id", id}, {"file_path", script}}}}
                .dump() +
            "\n" +
            json{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "cancel"}, {"params", {{"run_id", id}}}}
                .dump());
        const json end = adapter.finished(id);
        EXPECT_EQ(end["cancelled"], true) << id;
        EXPECT_EQ(end["reason"], "cancelled") << id;
        EXPECT_EQ(end["exit_code"], 137) << id;
    }
    EXPECT_TRUE(platform::process_descendants(adapter.process().pid()).empty());
}

// A run lasts until its output is closed, not just until its main process ends. The subshell
// inherits the output and keeps it open during its sleep.
TEST(ScriptRuntimeRuns, BackgroundProcessHoldingTheOutputKeepsTheRunUntilCancelled) {
    TempDir dir;
    const auto pids = dir / "pids";
    const auto script = write_script(dir / "fork.sh", "(sleep 300; echo late) &\n"
                                                      "echo $! > \"$1\"\n"
                                                      "echo parent done\n");
    AdapterSession adapter({"--runtime", "/bin/sh"});
    start_file_run(adapter, "bg", script, json::array({pids.string()}));
    ASSERT_TRUE(wait_for_stdout(adapter, "bg", "parent done\n"));
    // The parent has ended, but its background process still holds the output open.
    EXPECT_EQ(adapter.next_line(1500ms), std::nullopt);
    const auto background = read_pids(pids);
    ASSERT_EQ(background.size(), 1u);
    EXPECT_TRUE(platform::process_alive(background[0]));

    // The run can still be cancelled although its main process has already ended. The cancel ends
    // the subshell before it can print "late", which the last check confirms.
    adapter.send("cancel", {{"run_id", "bg"}}, 1);
    EXPECT_EQ(adapter.response(1)["result"], (json{{"cancelled", true}}));
    const json end = adapter.finished("bg");
    EXPECT_EQ(end["exit_code"], 0); // the parent's own exit code
    EXPECT_EQ(end["cancelled"], true);
    EXPECT_EQ(end["reason"], "cancelled");
    EXPECT_FALSE(platform::process_alive(background[0]));
    EXPECT_EQ(adapter.stdout_of("bg"), "parent done\n");
}

TEST(ScriptRuntimeRuns, InvalidUtf8AndSplitCharacters) {
    TempDir dir;
    // The byte 0xff is never valid UTF-8 and becomes U+FFFD. The three bytes of the euro sign are
    // split two and one, with a pause that makes them arrive in separate reads, so the first two
    // must be held back until the third comes. The lone 0xc3 on standard error is never completed
    // and is replaced when the stream ends.
    const auto script =
        write_script(dir / "bytes.py", "import sys, time\n"
                                       "out = sys.stdout.buffer\n"
                                       "out.write(b'a\\xffb \\xe2\\x82'); out.flush()\n"
                                       "time.sleep(0.3)\n"
                                       "out.write(b'\\xac end\\n'); out.flush()\n"
                                       "sys.stderr.buffer.write(b'\\xc3'); sys.stderr.flush()\n");
    AdapterSession adapter({"--runtime", kPython});
    start_file_run(adapter, "bytes", script);
    EXPECT_EQ(adapter.finished("bytes")["exit_code"], 0);
    // Every line parsed as JSON (next() checks); a cut character arrives whole.
    EXPECT_EQ(adapter.stdout_of("bytes"), "a\xEF\xBF\xBD"
                                          "b \xE2\x82\xAC end\n");
    EXPECT_EQ(adapter.stderr_of("bytes"), "\xEF\xBF\xBD");
}

// The script writes far more than a pipe holds, so it only gets to its end if the adapter keeps
// reading.
TEST(ScriptRuntimeRuns, HugeOutputArrivesWhole) {
    TempDir dir;
    const auto script =
        write_script(dir / "flood.py", "import sys\n"
                                       "line = ('0123456789' * 10 + '\\n').encode()\n"
                                       "for _ in range(80000):\n"
                                       "    sys.stdout.buffer.write(line)\n"
                                       "sys.stderr.write('done')\n");
    AdapterSession adapter({"--runtime", kPython});
    start_file_run(adapter, "flood", script);
    EXPECT_EQ(adapter.finished("flood")["exit_code"], 0);
    std::size_t bytes = 0;
    std::size_t pieces = 0;
    for (const auto& m : adapter.lines) {
        if (m.value("method", "") == "execution/stdout") {
            const auto& text = m["params"]["text"].get_ref<const std::string&>();
            // Text is sent in pieces of at most 4096 bytes, and an empty piece is never sent.
            EXPECT_LE(text.size(), 4096u);
            EXPECT_FALSE(text.empty());
            bytes += text.size();
            ++pieces;
        }
    }
    // Each line is 100 digits and a line feed, so 80000 lines make 8,080,000 bytes. The text is
    // plain ASCII, so no byte is replaced and the sizes add up exactly.
    EXPECT_EQ(bytes, 80000u * 101u);
    // With 4096 bytes as the most a piece can hold, 8,080,000 bytes need at least 1972 pieces by
    // this rounded-down division.
    EXPECT_GE(pieces, 80000u * 101u / 4096u);
    EXPECT_EQ(adapter.stderr_of("flood"), "done");
}

} // namespace
} // namespace mirelo::script::test
