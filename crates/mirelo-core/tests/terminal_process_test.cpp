// The terminal session with a real shell.
#include "mirelo/terminal.hpp"

#include <chrono>
#include <csignal>
#include <future>
#include <string>
#include <thread>

#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "async_test.hpp"
#include "mirelo/core.hpp"
#include "mirelo/platform/process.hpp"
#include "storage_fixture.hpp"

namespace fs = std::filesystem;
using mirelo::test::RecordedEvent;
using namespace std::chrono_literals;

namespace {

using Events = std::vector<RecordedEvent>;

// An event without a `kind` answers an empty string instead of throwing, so it matches none of the
// kinds the tests look for.
std::string kind_of(const RecordedEvent& e) {
    return e.payload.value("kind", "");
}

// Everything the shell wrote on `stream` so far, in order.
std::string stream_text(const Events& events, std::string_view stream) {
    std::string out;
    for (const auto& e : events) {
        // Output events are pieces, not lines: "[ab" followed by "c]\n" has to read as "[abc]\n".
        // Tests therefore search the joined text and not single events.
        if (kind_of(e) == "output" && e.payload["stream"] == stream) {
            out += e.payload["text"].get<std::string>();
        }
    }
    return out;
}

std::size_t count_kind(const Events& events, std::string_view kind) {
    return static_cast<std::size_t>(std::count_if(
        events.begin(), events.end(), [&](const auto& e) { return kind_of(e) == kind; }));
}

// A core of the test's own with one terminal slot, driven through blocking calls. The base class
// points HOME and the XDG folders into the temporary folder before `SetUp` makes the core. It is
// destroyed after the members here, so the folders and variables outlast the fixture's hold on the
// core.
class TerminalTest : public ::testing::Test, protected mirelo::test::UserFoldersFixture {
protected:
    void SetUp() override {
        auto made = mirelo::core_new(program_dir);
        // The assertion needs a function returning void, which is one reason the core is made here
        // and not in a constructor. When it fails the test body is skipped, but `TearDown` still
        // runs.
        ASSERT_TRUE(made) << made.error().debug();
        core = *made;
    }
    void TearDown() override {
        // `core` is null when `SetUp` failed. Stopping with no shell running just answers false,
        // so tests that have already stopped theirs need no special case, and one that failed
        // halfway leaves no shell behind.
        if (core) {
            io.run(mirelo::stop_terminal_session(*core));
        }
    }

    mirelo::Result<std::string> start(std::optional<std::string> dir = std::nullopt) {
        return io.run(mirelo::start_terminal_session(*core, io.executor(), sink, std::move(dir)));
    }
    mirelo::Result<bool> write(std::string data) {
        return io.run(mirelo::write_terminal(*core, std::move(data)));
    }
    bool stop() { return io.run(mirelo::stop_terminal_session(*core)); }

    // Searches all the standard output recorded since the test began, including that of earlier
    // shells. A text that has already appeared matches at once, so each wait needs a text of its
    // own.
    bool wait_for_stdout(std::string_view text) {
        return sink->wait_until([&](const Events& ev) {
            return stream_text(ev, "stdout").find(text) != std::string::npos;
        });
    }
    // The number the shell printed after `marker`.
    long printed_number(std::string_view marker) {
        // Waits for the line feed after the marker as well, because the digits may arrive in two
        // pieces: "bg=12" and then "34\n" would otherwise be read as 12.
        EXPECT_TRUE(sink->wait_until([&](const Events& ev) {
            const auto out = stream_text(ev, "stdout");
            const auto at = out.find(marker);
            return at != std::string::npos && out.find('\n', at) != std::string::npos;
        }));
        const auto out = stream_text(sink->events(), "stdout");
        const auto at = out.find(marker);
        // -1 stands for a marker that never came; callers assert a number above 0 before using it
        // as a pid, since `kill` gives 0 and negative pids other meanings. `stol` stops at the
        // line feed, so later output does no harm.
        return at == std::string::npos ? -1 : std::stol(out.substr(at + marker.size()));
    }

    // Declared before the sink and the core, so it is destroyed after the fixture has let go of
    // both.
    mirelo::test::IoThreads io{2};
    std::shared_ptr<mirelo::test::RecordingSink> sink =
        std::make_shared<mirelo::test::RecordingSink>();
    std::shared_ptr<mirelo::MireloCore> core;
};

TEST_F(TerminalTest, StartsTheShellAndReportsItFirst) {
    // Canonical, so that a symbolic link in the path of the temporary folder cannot make the
    // reported folder or the shell's `pwd` differ from the expected text.
    const auto dir = fs::canonical(tmp.path());
    auto cwd = start(dir.string());
    ASSERT_TRUE(cwd) << cwd.error().debug();
    EXPECT_EQ(*cwd, dir.string());
    auto events = sink->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].name, "terminal:event");
    const auto& started = events[0].payload;
    // Checks the order of the keys and not just their presence: sorted by name, `cwd` would come
    // first.
    EXPECT_EQ(started.begin().key(), "kind");
    EXPECT_EQ(started["kind"], "started");
    EXPECT_GT(started["pid"].get<std::uint32_t>(), 0u);
    EXPECT_EQ(started["cwd"], dir.string());
    EXPECT_EQ(started["shell"], mirelo::terminal_shell_path());

    ASSERT_EQ(write("pwd; echo \"term=$TERM py=$PYTHONUNBUFFERED\"\r\n"), true);
    // One search across both lines shows that the folder, TERM and PYTHONUNBUFFERED are what the
    // shell itself sees, and that its output arrives in order.
    EXPECT_TRUE(wait_for_stdout(dir.string() + "\nterm=dumb py=1\n"));
}

TEST_F(TerminalTest, LineEndsFromThePageReachTheShellAsLineFeeds) {
    ASSERT_TRUE(start());
    // With the carriage return left in, the shell would print it inside the brackets.
    ASSERT_EQ(write("x=abc\r\necho \"[$x]\"\r\n"), true);
    EXPECT_TRUE(wait_for_stdout("[abc]\n"));
    ASSERT_EQ(write("echo oops 1>&2\r\n"), true);
    // Compares the whole error stream, so anything else the shell wrote there, such as a prompt,
    // would keep this wait from succeeding.
    EXPECT_TRUE(
        sink->wait_until([](const Events& ev) { return stream_text(ev, "stderr") == "oops\n"; }));
    EXPECT_EQ(stream_text(sink->events(), "stdout").find('\r'), std::string::npos);
}

TEST_F(TerminalTest, AShellThatExitsReportsItsCodeAndLeavesTheSlot) {
    ASSERT_TRUE(start());
    ASSERT_EQ(write("exit 3\r\n"), true);
    ASSERT_TRUE(sink->wait_until([](const Events& ev) { return count_kind(ev, "exited") == 1; }));
    const auto events = sink->events();
    const auto& exited = *std::find_if(events.begin(), events.end(),
                                       [](const auto& e) { return kind_of(e) == "exited"; });
    // The exact text fixes the key order and rules out further fields.
    EXPECT_EQ(exited.payload.dump(), R"({"kind":"exited","code":3})");
    // Asked right after the event, without polling: once `exited` has been seen, a write must find
    // no session and answer false, which is not an error.
    EXPECT_EQ(write("echo late\r\n"), false);
    EXPECT_FALSE(stop());
}

TEST_F(TerminalTest, StopEndsTheShellAndWhatItStartedWithoutAnExitEvent) {
    ASSERT_TRUE(start());
    // The first event is `started`, and it is already recorded when `start` returns, so no wait is
    // needed here.
    const auto shell_pid =
        static_cast<pid_t>(sink->events()[0].payload["pid"].get<std::uint32_t>());
    // The job runs in the background, so the shell goes on to the `echo`, and `$!` gives the pid
    // of the `sleep`.
    ASSERT_EQ(write("sleep 300 & echo \"bg=$!\"\r\n"), true);
    const auto sleep_pid = static_cast<pid_t>(printed_number("bg="));
    ASSERT_GT(sleep_pid, 0);
    ASSERT_TRUE(mirelo::platform::process_alive(sleep_pid));

    EXPECT_TRUE(stop());
    // No polling here either: by the time `stop` returns, both the job and the shell have to be
    // gone.
    EXPECT_FALSE(mirelo::platform::process_alive(sleep_pid));
    EXPECT_FALSE(mirelo::platform::process_alive(shell_pid));
    // Longer than the watcher's poll: it must have ended quietly.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(count_kind(sink->events(), "exited"), 0u);
    EXPECT_EQ(write("echo gone\r\n"), false);
    EXPECT_FALSE(stop());
}

TEST_F(TerminalTest, StopEndsJobsThatDetachedThemselvesFromTheShell) {
    // As the desktop program is: the reaper of its orphaned descendants.
    mirelo::platform::become_child_subreaper();
    struct Case {
        const char* name;
        const char* command; // prints the marker and the pid of a job whose parent has gone
        const char* marker;
    };
    // In both commands the subshell exits right after starting the job, which leaves the job
    // without its parent. `setsid` also takes it out of the shell's process group, so a signal to
    // that group alone would reach the second job but not the first.
    const Case cases[] = {
        {"in a session of its own", "(setsid sleep 300 & echo \"own=$!\")\r\n", "own="},
        {"in the shell's group", "(sleep 300 & echo \"grouped=$!\")\r\n", "grouped="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(start());
        ASSERT_EQ(write(c.command), true);
        const auto job = static_cast<pid_t>(printed_number(c.marker));
        ASSERT_GT(job, 0);
        // Re-parented to this program, not to init.
        const auto below = mirelo::platform::process_descendants(::getpid());
        // Confirms the setup: if the job had been adopted by some other process, it would not show
        // up below this one and the case would not test what its name says.
        EXPECT_NE(std::find(below.begin(), below.end(), job), below.end());

        const auto asked = std::chrono::steady_clock::now();
        EXPECT_TRUE(stop());
        // The job would sleep for 300 s, so it has to be killed; the bound also keeps `stop` from
        // sitting out a long grace period.
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
        EXPECT_FALSE(mirelo::platform::process_alive(job));
    }
}

TEST_F(TerminalTest, StopEndsTheProcessesOfItsOwnShellAndNoOthers) {
    mirelo::platform::become_child_subreaper();
    // A job a learner left running, whose shell has exited since.
    ASSERT_TRUE(start());
    // `nohup` and the redirections let the job outlive its shell without holding the shell's
    // output pipes open.
    ASSERT_EQ(write("nohup sleep 300 > /dev/null 2>&1 & echo \"left=$!\"\r\n"), true);
    const auto left = static_cast<pid_t>(printed_number("left="));
    ASSERT_EQ(write("exit\r\n"), true);
    ASSERT_TRUE(sink->wait_until([](const Events& ev) { return count_kind(ev, "exited") == 1; }));
    // What another session (a run whose adapter was killed) left below this program.
    mirelo::platform::SpawnOptions options;
    // The job's output goes to /dev/null so that only the short-lived shell holds the pipe.
    // Otherwise the read loop below would see no end of file until the 300 s sleep ended.
    options.argv = {"/bin/sh", "-c", "(setsid sleep 300 > /dev/null 2>&1 & echo $!)"};
    options.stdin_mode = mirelo::platform::Stdio::Null;
    // A mark of its own sets this process tree apart from the terminal's session, although both
    // end up below this program.
    options.session_mark = mirelo::platform::new_session_mark();
    auto other_session = mirelo::platform::spawn_process(options);
    ASSERT_TRUE(other_session);
    std::string other_out;
    char buf[64];
    for (ssize_t n; (n = ::read(other_session->stdout_pipe().get(), buf, sizeof buf)) > 0;) {
        other_out.append(buf, static_cast<std::size_t>(n));
    }
    (void)other_session->wait();
    const auto other = static_cast<pid_t>(std::stol(other_out));

    // The current shell's own jobs, in its group and detached from it.
    ASSERT_TRUE(start());
    ASSERT_EQ(write("sleep 300 & echo \"grouped=$!\"\r\n"), true);
    ASSERT_EQ(write("(setsid sleep 300 & echo \"own=$!\")\r\n"), true);
    const auto grouped = static_cast<pid_t>(printed_number("grouped="));
    const auto own = static_cast<pid_t>(printed_number("own="));
    // All four must be alive before the stop: a job that had already died would pass the later
    // checks for the wrong reason, or fail them.
    for (const pid_t pid : {left, other, grouped, own}) {
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(mirelo::platform::process_alive(pid)) << pid;
    }

    EXPECT_TRUE(stop());
    EXPECT_FALSE(mirelo::platform::process_alive(grouped));
    EXPECT_FALSE(mirelo::platform::process_alive(own));
    // The jobs of the exited shell and of the other session must survive, so ending every
    // descendant of this program would be wrong. Both are killed by hand below, as nothing else
    // here ends them.
    EXPECT_TRUE(mirelo::platform::process_alive(left));
    EXPECT_TRUE(mirelo::platform::process_alive(other));
    ::kill(left, SIGKILL);
    ::kill(other, SIGKILL);
}

TEST_F(TerminalTest, ASecondStartReplacesTheRunningShell) {
    ASSERT_TRUE(start());
    ASSERT_EQ(write("sleep 300 & echo \"first=$!\"\r\n"), true);
    const auto first_child = static_cast<pid_t>(printed_number("first="));
    const auto first_shell =
        static_cast<pid_t>(sink->events()[0].payload["pid"].get<std::uint32_t>());

    ASSERT_TRUE(start());
    // The second `start` may only return once the first shell and its job are gone, so this is
    // checked without waiting.
    EXPECT_FALSE(mirelo::platform::process_alive(first_shell));
    EXPECT_FALSE(mirelo::platform::process_alive(first_child));
    ASSERT_EQ(write("echo \"second=$$\"\r\n"), true);
    // `$$` is the pid of the shell that runs the command, so it shows that writes now reach the
    // new shell and that its `started` event carried the right pid.
    const auto second_shell = printed_number("second=");
    const auto events = sink->events();
    ASSERT_EQ(count_kind(events, "started"), 2u);
    // Skips event 0, the first shell's `started`. The count of 2 asserted above guarantees that
    // the search finds one.
    const auto second_started = std::find_if(events.begin() + 1, events.end(),
                                             [](const auto& e) { return kind_of(e) == "started"; });
    EXPECT_EQ(second_started->payload["pid"].get<std::uint32_t>(),
              static_cast<std::uint32_t>(second_shell));
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(count_kind(sink->events(), "exited"), 0u);
}

TEST_F(TerminalTest, ConcurrentStartsLeaveOneShellRunning) {
    std::vector<std::future<mirelo::Result<std::string>>> starts;
    for (int i = 0; i < 3; ++i) {
        // All three are launched before any result is awaited, so the starts can overlap on the
        // two threads.
        starts.push_back(asio::co_spawn(
            io.io(), mirelo::start_terminal_session(*core, io.executor(), sink, std::nullopt),
            asio::use_future));
    }
    for (auto& f : starts) {
        ASSERT_TRUE(f.get());
    }
    std::vector<pid_t> shells;
    for (const auto& e : sink->events()) {
        if (kind_of(e) == "started") {
            shells.push_back(static_cast<pid_t>(e.payload["pid"].get<std::uint32_t>()));
        }
    }
    ASSERT_EQ(shells.size(), 3u);
    // Each start succeeds and reports a shell, yet each later one must end the one before it: of
    // three pids, exactly one is alive.
    EXPECT_EQ(std::count_if(shells.begin(), shells.end(), mirelo::platform::process_alive), 1);
    EXPECT_TRUE(stop());
    EXPECT_EQ(std::count_if(shells.begin(), shells.end(), mirelo::platform::process_alive), 0);
    std::this_thread::sleep_for(400ms);
    // A shell that was replaced or stopped ends quietly; only one that exits by itself is reported
    // as `exited`.
    EXPECT_EQ(count_kind(sink->events(), "exited"), 0u);
}

TEST_F(TerminalTest, AShellThatStopsReadingBlocksNeitherStopNorStart) {
    ASSERT_TRUE(start());
    // The `sleep` runs in the foreground, so the shell reads no more input until it ends.
    ASSERT_EQ(write("sleep 300\r\n"), true);
    // Far more than a pipe holds: this write cannot finish while the shell sleeps.
    auto pending = asio::co_spawn(io.io(), mirelo::write_terminal(*core, std::string(1 << 20, 'x')),
                                  asio::use_future);
    // The write is 1,048,576 bytes, while a Linux pipe holds 65,536 by default. The timeout proves
    // that it is really stuck before the stop is tried.
    EXPECT_EQ(pending.wait_for(200ms), std::future_status::timeout);

    auto stopped = asio::co_spawn(io.io(), mirelo::stop_terminal_session(*core), asio::use_future);
    // The stop has to get through while the write is still pending; if it queued behind the write,
    // neither would finish before the sleep did.
    ASSERT_EQ(stopped.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(stopped.get());
    ASSERT_EQ(pending.wait_for(20s), std::future_status::ready);
    auto written = pending.get();
    ASSERT_FALSE(written);
    // Ending the shell closes the reading end of the pipe, which releases the stuck write with an
    // error instead of leaving it pending.
    EXPECT_EQ(written.error().display(), "I/O error: Broken pipe");

    // The failed write must not leave the slot blocked for the next shell.
    ASSERT_TRUE(start());
    ASSERT_EQ(write("echo again\r\n"), true);
    EXPECT_TRUE(wait_for_stdout("again\n"));
}

TEST_F(TerminalTest, WorkingFolderFallsBackToTheCurrentOne) {
    const auto current = fs::current_path().string();
    fs::create_directories(tmp / "spaced ");
    fs::create_directories(tmp / "plain");
    mirelo::test::write_text(tmp / "file.txt", "x");
    // The path is taken as given, not trimmed: "spaced " with its trailing space is an existing
    // folder and is used, while "plain" plus two spaces names nothing and falls back, although
    // "plain" exists. A file or a missing path falls back too, without an error.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, current},
        {"", current},
        {"   ", current},
        {(tmp / "file.txt").string(), current},
        {(tmp / "missing").string(), current},
        {(tmp / "spaced ").string(), (tmp / "spaced ").string()},
        {(tmp / "plain").string() + "  ", current},
    };
    for (const auto& [dir, expected] : cases) {
        auto cwd = start(dir);
        ASSERT_TRUE(cwd) << dir.value_or("<none>");
        EXPECT_EQ(*cwd, expected) << dir.value_or("<none>");
        // Each round replaces the shell of the round before, which adds no `exited` event, and
        // nothing is written to it, so the last event is the new shell's `started`.
        EXPECT_EQ(sink->events().back().payload["cwd"], expected);
    }
}

TEST_F(TerminalTest, NothingToWriteToOrStopWithoutAShell) {
    EXPECT_EQ(write("echo\r\n"), false);
    EXPECT_FALSE(stop());
    EXPECT_TRUE(sink->events().empty());
}

TEST(TerminalEvent, SerializesWithTheKindFirst) {
    using mirelo::serialize_terminal_event;
    EXPECT_EQ(serialize_terminal_event(mirelo::TerminalStarted{42, "/home/u", "/bin/bash"}).dump(),
              R"({"kind":"started","pid":42,"cwd":"/home/u","shell":"/bin/bash"})");
    EXPECT_EQ(serialize_terminal_event(mirelo::TerminalOutput{"stderr", "oops\n"}).dump(),
              R"({"kind":"output","stream":"stderr","text":"oops\n"})");
    // A negative code has to come through as a plain number.
    EXPECT_EQ(serialize_terminal_event(mirelo::TerminalExited{-1}).dump(),
              R"({"kind":"exited","code":-1})");
}

} // namespace
