// Child processes: pipes, process groups, exit statuses and the process-tree kill.
#include "mirelo/platform/process.hpp"

#include <chrono>
#include <csignal>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "mirelo_test.hpp"
#include "process_helpers.hpp"

namespace mirelo::platform {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::read_all;
using test::start;

SpawnOptions streams(Stdio in, Stdio out, Stdio err) {
    SpawnOptions o;
    o.stdin_mode = in;
    o.stdout_mode = out;
    o.stderr_mode = err;
    return o;
}

// With the default options all three streams are pipes.
Process sh(const std::string& script, SpawnOptions options = {}) {
    return start({"/bin/sh", "-c", script}, std::move(options));
}

TEST(Process, PipesCarryAllThreeStreamsAndTheExitCode) {
    auto p = sh("read line; echo \"got $line\"; echo oops >&2; exit 3");
    ASSERT_TRUE(write_all(p.stdin_pipe().get(), "hello\n"));
    p.stdin_pipe().reset();
    // Reading one pipe to its end before the other works here because the child writes only a few
    // bytes to standard error, far less than a pipe holds.
    EXPECT_EQ(read_all(p.stdout_pipe()), "got hello\n");
    EXPECT_EQ(read_all(p.stderr_pipe()), "oops\n");
    auto status = p.wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 3);
    // The status stays available after the wait has reaped the child.
    EXPECT_EQ(p.exit_status(), 3);
}

TEST(Process, GivenDescriptorsBecomeTheChildsStreams) {
    auto in = make_pipe();
    auto out = make_pipe();
    ASSERT_TRUE(in && out);
    SpawnOptions options;
    options.stdin_mode = Stdio::Descriptor;
    options.stdin_fd = in->read.get();
    options.stdout_mode = Stdio::Descriptor;
    options.stdout_fd = out->write.get();
    options.stderr_mode = Stdio::Descriptor;
    options.stderr_fd = out->write.get();
    auto p = sh("read line; echo \"out $line\"; echo err >&2", options);
    EXPECT_FALSE(p.stdin_pipe());
    EXPECT_FALSE(p.stdout_pipe());
    EXPECT_FALSE(p.stderr_pipe());
    ASSERT_TRUE(write_all(in->write.get(), "typed\n"));
    EXPECT_EQ(p.wait().value(), 0);
    // The descriptors stay ours: the child had copies.
    out->write.reset();
    // The read ends only when no write end is left, so ours had to be closed first. Both streams
    // share one pipe, which keeps the two lines in the order the shell wrote them.
    EXPECT_EQ(read_all(out->read), "out typed\nerr\n");
    // A Descriptor stream needs a descriptor.
    SpawnOptions missing;
    missing.argv = {"/bin/true"};
    missing.stdout_mode = Stdio::Descriptor;
    EXPECT_FALSE(spawn_process(missing).has_value());
}

// The exit status alone cannot tell "exit 137" from a death by signal 9, since 128 + 9 is 137 as
// well. The raw wait status can, and it exists only after the wait.
TEST(Process, WaitStatusTellsAnExitFromASignal) {
    const struct {
        std::string script;
        int exit_status;
        bool signalled;
        int number; // the exit code or the signal
    } cases[] = {
        {"exit 0", 0, false, 0},
        {"exit 137", 137, false, 137},
        {"kill -9 $$", 137, true, 9},
        {"kill -15 $$", 143, true, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto p = sh(c.script, streams(Stdio::Null, Stdio::Null, Stdio::Null));
        EXPECT_FALSE(p.wait_status());
        EXPECT_EQ(p.wait().value(), c.exit_status);
        const auto raw = p.wait_status();
        ASSERT_TRUE(raw);
        EXPECT_EQ(WIFSIGNALED(*raw), c.signalled);
        EXPECT_EQ(c.signalled ? WTERMSIG(*raw) : WEXITSTATUS(*raw), c.number);
    }
}

TEST(Process, WorkingFolderEnvironmentAndNullDevice) {
    test::TempDir dir;
    test::EnvGuard inherited("MIRELO_INHERITED", "kept");
    SpawnOptions options;
    options.working_dir = dir.path();
    // Of two pairs with the same name the later one wins, so MIRELO_A is 2. A pair also replaces
    // an inherited value, while HOME, which is not named here, passes through.
    options.env = {{"MIRELO_A", "1"},
                   {"MIRELO_A", "2"},
                   {"MIRELO_INHERITED", "replaced"},
                   {"MIRELO_B", "x y"}};
    options.stdin_mode = Stdio::Null;
    options.stderr_mode = Stdio::Null;
    // On the null device cat meets the end of its input at once and adds nothing to the expected
    // text.
    auto p = sh("pwd; echo \"$MIRELO_A|$MIRELO_INHERITED|$MIRELO_B|$HOME\"; cat; echo gone >&2",
                options);
    EXPECT_FALSE(p.stdin_pipe());
    EXPECT_FALSE(p.stderr_pipe());
    const char* home = std::getenv("HOME");
    // The shell prints the resolved folder, so the expected path is made canonical too, in case
    // the temporary folder lies behind a symbolic link.
    EXPECT_EQ(read_all(p.stdout_pipe()), std::filesystem::canonical(dir.path()).string() +
                                             "\n2|replaced|x y|" + (home ? home : "") + "\n");
    EXPECT_EQ(p.wait().value(), 0);
}

// A program that cannot be found or a folder that cannot be entered shows in the result of
// spawn_process, not as an exit code of a started child.
TEST(Process, StartFailuresReportTheSystemError) {
    SpawnOptions options;
    options.argv = {"/nonexistent/program"};
    auto missing = spawn_process(options);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
    options.argv = {"mirelo-no-such-tool-anywhere"};
    EXPECT_FALSE(spawn_process(options).has_value());
    options.argv = {"/bin/true"};
    options.working_dir = "/nonexistent/dir";
    EXPECT_FALSE(spawn_process(options).has_value());
    // A bare name is looked up on PATH.
    auto on_path = start({"true"});
    EXPECT_EQ(on_path.wait().value(), 0);
}

TEST(Process, ChildLeadsItsOwnGroupAndInheritsNoPipes) {
    auto holder = sh("sleep 30");
    EXPECT_EQ(::getpgid(holder.pid()), holder.pid());
    // A second child must not hold any end of the first child's pipes, which stay open
    // here: they are close-on-exec.
    auto lister = start({"/bin/sh", "-c", "for f in /proc/$$/fd/*; do readlink $f; done"},
                        streams(Stdio::Null, Stdio::Pipe, Stdio::Null));
    const std::string links = read_all(lister.stdout_pipe());
    lister.wait();
    ASSERT_NE(links.find("pipe:["), std::string::npos) << links; // its own stdout
    // Both ends of a pipe have the same inode number, so looking for "pipe:[N]" in the lister's
    // links finds either end of a holder's pipe.
    for (UniqueFd* end : {&holder.stdin_pipe(), &holder.stdout_pipe(), &holder.stderr_pipe()}) {
        struct stat st {};
        ASSERT_EQ(::fstat(end->get(), &st), 0);
        EXPECT_EQ(links.find("pipe:[" + std::to_string(st.st_ino) + "]"), std::string::npos)
            << links;
    }
    EXPECT_EQ(holder.kill(), std::error_code());
    EXPECT_EQ(holder.wait().value(), 128 + SIGKILL);
}

// A process that leads a new session also leads a new group, so one option gives both; the session
// must differ from the one this program is in.
TEST(Process, ASessionChildLeadsItsSessionAndGroup) {
    SpawnOptions options;
    options.new_session = true;
    auto leader = sh("sleep 30", options);
    EXPECT_EQ(::getsid(leader.pid()), leader.pid());
    EXPECT_EQ(::getpgid(leader.pid()), leader.pid());
    EXPECT_NE(::getsid(leader.pid()), ::getsid(0));
    kill_process_tree(leader.pid());
    EXPECT_EQ(leader.wait().value(), 128 + SIGKILL);
}

TEST(Process, TextsThatCannotReachTheChildWholeAreRefused) {
    const std::pair<std::vector<std::string>, std::vector<std::pair<std::string, std::string>>>
        cases[] = {
            {{}, {}},
            {{"/bin/echo", std::string("a\0b", 3)}, {}},
            {{"/bin/true"}, {{"A=B", "c"}}},
            {{"/bin/true"}, {{"", "c"}}},
            {{"/bin/true"}, {{"NAME", std::string("x\0y", 3)}}},
        };
    for (const auto& [argv, env] : cases) {
        SpawnOptions options;
        options.argv = argv;
        options.env = env;
        auto p = spawn_process(options);
        ASSERT_FALSE(p.has_value());
        EXPECT_EQ(p.error(), std::errc::invalid_argument);
    }
}

TEST(Process, ChildStartsWithDefaultSignalHandling) {
    ignore_sigpipe();
    // The child must not inherit the ignored SIGPIPE: `yes` dies of it when its
    // reader goes away (instead of failing its write and exiting with 1).
    auto q = start({"yes"}, streams(Stdio::Null, Stdio::Pipe, Stdio::Null));
    q.stdout_pipe().reset();
    EXPECT_EQ(q.wait().value(), 128 + SIGPIPE);
}

TEST(Process, WritingToAnExitedChildIsAnErrorNotASignal) {
    ignore_sigpipe();
    auto p = start({"/bin/true"}, streams(Stdio::Pipe, Stdio::Null, Stdio::Null));
    // With the child reaped, no reader is left on its input pipe. The write then fails with EPIPE,
    // and SIGPIPE, were it not ignored, would end the test program.
    ASSERT_EQ(p.wait().value(), 0);
    std::string big(1 << 20, 'x');
    EXPECT_FALSE(write_all(p.stdin_pipe().get(), big));
}

TEST(Process, WaitForTimesOutThenKillEndsTheChild) {
    auto p = sh("sleep 30", streams(Stdio::Null, Stdio::Pipe, Stdio::Pipe));
    auto early = p.wait_for(50ms);
    // The outer value says that the wait itself worked; the inner one is empty because the time
    // ran out before the child ended.
    ASSERT_TRUE(early.has_value());
    EXPECT_FALSE(early->has_value());
    EXPECT_EQ(p.kill(), std::error_code());
    // The kill only sends the signal, so the status still has to be collected, here with a
    // generous limit.
    auto late = p.wait_for(20s);
    ASSERT_TRUE(late.has_value() && late->has_value());
    EXPECT_EQ(**late, 128 + SIGKILL);
    // Reaped: kill and wait are harmless now.
    EXPECT_EQ(p.kill(), std::error_code());
    EXPECT_EQ(p.wait().value(), 128 + SIGKILL);
}

TEST(Process, DroppingTheHandleKillsAndReapsTheChild) {
    pid_t pid = -1;
    {
        auto p = sh("sleep 30");
        pid = p.pid();
        ASSERT_TRUE(process_alive(pid));
    }
    // Leaving the block destroyed the handle. The check does not poll, so the child must already
    // be gone when the destructor returns.
    EXPECT_FALSE(process_alive(pid));
    // Signal 0 only tests whether the pid exists. It would still succeed for a zombie.
    EXPECT_EQ(::kill(pid, 0), -1); // reaped, not a zombie
}

TEST(Process, PidfdBecomesReadableAtExit) {
    auto p = sh("read x; exit 5");
    auto fd = p.open_pidfd();
    ASSERT_TRUE(fd.has_value()) << fd.error().message();
    pollfd q{fd->get(), POLLIN, 0};
    // The child is blocked reading its input, so a poll that does not wait finds nothing ready.
    EXPECT_EQ(::poll(&q, 1, 0), 0);
    // The end of its input lets the shell go on to its exit.
    p.stdin_pipe().reset();
    EXPECT_EQ(::poll(&q, 1, 20000), 1);
    // A readable pidfd means the child has ended, so its status can be had without blocking.
    EXPECT_EQ(p.try_wait().value(), 5);
}

TEST(Process, ChildrenKeepTheDescriptorLimitThisProgramWasGiven) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlim_t given = 256;
    if (limit.rlim_max <= given) {
        GTEST_SKIP() << "the hard descriptor limit leaves nothing to raise";
    }
    // In a child of its own: the raise is for the rest of a process's life.
    auto out = make_pipe();
    ASSERT_TRUE(out);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        out->read.reset();
        rlimit lowered = limit;
        // Only the soft limit goes down. The hard one stays, which leaves the room to raise it
        // again.
        lowered.rlim_cur = given;
        // Stays as the report if the limit cannot be lowered, so the comparison at the end fails
        // with this text.
        std::string report = "no setrlimit";
        if (::setrlimit(RLIMIT_NOFILE, &lowered) == 0) {
            raise_descriptor_limit();
            rlimit now{};
            ::getrlimit(RLIMIT_NOFILE, &now);
            report = std::to_string(now.rlim_cur) + " ";
            auto p = sh("ulimit -Sn; ulimit -Hn");
            report += read_all(p.stdout_pipe());
            p.wait();
            ::getrlimit(RLIMIT_NOFILE, &now);
            report += std::to_string(now.rlim_cur);
        }
        // The result goes back through the pipe, as an assertion that failed in the forked copy
        // would not count in the parent. Leaving with _exit skips the exit handlers copied from
        // the parent.
        write_all(out->write.get(), report);
        ::_exit(0);
    }
    // The parent's own write end must be closed first, or the read below would never see the end
    // of the stream.
    out->write.reset();
    const std::string report = read_all(out->read);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // With a hard limit of 4096 the report is "4096 256", "4096" and "4096" on three lines: the
    // raised soft limit, the shell's soft and hard limits, and this program's soft limit again.
    const std::string hard = std::to_string(limit.rlim_max);
    // Raised here, before and after the start; the child got the given soft limit.
    EXPECT_EQ(report, hard + " " + std::to_string(given) + "\n" + hard + "\n" + hard);
}

TEST(ProcessTree, KillEndsTheGroupAndDescendantsThatLeftIt) {
    // The root starts a child in its group, a grandchild in a new session (it left the
    // group), and a grandchild of that one; then waits.
    auto root = sh("sleep 300 & setsid sh -c 'sleep 300 & sleep 300' & wait",
                   streams(Stdio::Null, Stdio::Null, Stdio::Pipe));
    std::vector<pid_t> tree;
    // The shells start their children one after another, so the list is taken again until it holds
    // all four.
    ASSERT_TRUE(eventually([&] {
        tree = process_descendants(root.pid());
        return tree.size() >= 4; // sleep, setsid'd sh, its two sleeps
    })) << tree.size();
    bool outside_group = false;
    // Makes sure that the tree holds a process which a signal to the root's group alone would
    // miss.
    for (pid_t p : tree) {
        outside_group |= ::getpgid(p) != root.pid();
    }
    ASSERT_TRUE(outside_group);

    kill_process_tree(root.pid());
    // Checked without polling: the descendants must have ended by the time the kill returns,
    // including those outside the group.
    for (pid_t p : tree) {
        EXPECT_FALSE(process_alive(p)) << p;
    }
    EXPECT_EQ(root.wait().value(), 128 + SIGKILL);
    EXPECT_TRUE(process_descendants(root.pid()).empty());
}

TEST(ProcessTree, KillOfAReapedOrUnknownProcessIsHarmless) {
    auto p = start({"/bin/true"});
    const pid_t pid = p.pid();
    ASSERT_EQ(p.wait().value(), 0);
    kill_process_tree(pid);
    // To the kill system call, -1 means every process the caller may signal and 0 the caller's own
    // group, so these values must not be passed on as they stand.
    kill_process_tree(-1);
    kill_process_tree(0);
    EXPECT_TRUE(process_alive(::getpid()));
}

} // namespace
} // namespace mirelo::platform
