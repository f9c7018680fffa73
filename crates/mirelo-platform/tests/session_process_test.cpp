// Session marks: every process a session starts carries its mark, however far it
// detaches itself, and the end of a session ends those processes and nobody else's.
#include "mirelo/platform/process.hpp"

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "mirelo_test.hpp"
#include "process_helpers.hpp"

namespace mirelo::platform {
namespace {

using test::eventually;
using test::read_all;
using test::start;

std::string sessions_here() {
    const char* own = std::getenv(std::string(kSessionsVariable).c_str());
    return own != nullptr && *own != '\0' ? std::string(own) + ":" : std::string();
}

TEST(SessionMarks, EveryProcessASessionStartsCarriesItsMark) {
    const std::string mark = new_session_mark();
    EXPECT_NE(mark, new_session_mark());
    EXPECT_EQ(mark.find(':'), std::string::npos);

    SpawnOptions options;
    options.stdin_mode = Stdio::Null;
    options.session_mark = mark;
    // A value of that name among the child's own pairs cannot take the mark away.
    options.env = {{std::string(kSessionsVariable), "forged"}, {"OTHER", "kept"}};
    auto p = start({"/bin/sh", "-c",
                    "echo \"$MIRELO_SESSIONS\"; (setsid sh -c 'echo \"$MIRELO_SESSIONS\"'); "
                    "echo \"$OTHER\""},
                   options);
    const std::string expected = sessions_here() + mark;
    EXPECT_EQ(read_all(p.stdout_pipe()), expected + "\n" + expected + "\nkept\n");
    EXPECT_EQ(p.wait().value_or(-1), 0);

    // A mark names one session exactly, and a process inside a marked process keeps the
    // outer session's mark too.
    const test::EnvGuard outer(std::string(kSessionsVariable), "outer-1");
    SpawnOptions marked;
    marked.stdin_mode = Stdio::Null;
    marked.session_mark = mark;
    auto inner = start({"sleep", "300"}, marked);
    SpawnOptions plain;
    plain.stdin_mode = Stdio::Null;
    auto unmarked = start({"sleep", "300"}, plain);
    struct Case {
        pid_t pid;
        std::string mark;
        bool belongs;
    };
    const Case cases[] = {
        {inner.pid(), mark, true},
        {inner.pid(), "outer-1", true},
        {inner.pid(), mark.substr(0, mark.size() - 1), false},
        {inner.pid(), mark + "0", false},
        {inner.pid(), "outer", false},
        {inner.pid(), "", false},
        {unmarked.pid(), "outer-1", true}, // inherited from here as it stands
        {unmarked.pid(), mark, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(in_session(c.pid, c.mark), c.belongs) << c.pid << " " << c.mark;
    }
    inner.kill();
    (void)inner.wait();
    // A zombie's environment is gone: it belongs to no session any more.
    EXPECT_FALSE(in_session(inner.pid(), mark));
}

// Starts a shell in session `mark` (none when empty) that prints the pid of a process
// it leaves behind with `how`, and ends.
pid_t leave_behind(const std::string& mark, const std::string& how) {
    SpawnOptions options;
    options.stdin_mode = Stdio::Null;
    options.session_mark = mark;
    auto p = start({"/bin/sh", "-c", "(" + how + " > /dev/null 2>&1 & echo $!)"}, options);
    const std::string out = read_all(p.stdout_pipe());
    EXPECT_EQ(p.wait().value_or(-1), 0);
    return out.empty() ? 0 : static_cast<pid_t>(std::stol(out));
}

TEST(SessionMarks, EndingASessionEndsItsProcessesAndNoOthers) {
    become_child_subreaper();
    const std::string ending = new_session_mark();
    const std::string other = new_session_mark();

    SpawnOptions options;
    options.stdin_mode = Stdio::Null;
    options.session_mark = ending;
    // A child of the session whose own child clears its environment: the parent link
    // still ties it to the session.
    auto waiting = start({"/bin/sh", "-c", "env -i sleep 300 & echo $!; wait"}, options);
    std::string first_line;
    for (char ch = 0; ::read(waiting.stdout_pipe().get(), &ch, 1) == 1 && ch != '\n';) {
        first_line += ch;
    }
    const auto cleared = static_cast<pid_t>(std::stol(first_line));

    struct Case {
        const char* name;
        pid_t pid;
        bool ends;
    };
    const Case cases[] = {
        {"the session's child", waiting.pid(), true},
        {"its child without the mark in its environment", cleared, true},
        {"a daemon of the session", leave_behind(ending, "setsid sleep 300"), true},
        {"a job the session left in a group of its own", leave_behind(ending, "sleep 300"), true},
        {"a daemon of another session", leave_behind(other, "setsid sleep 300"), false},
        {"a daemon of no session", leave_behind("", "setsid sleep 300"), false},
    };
    for (const auto& c : cases) {
        ASSERT_GT(c.pid, 0) << c.name;
        ASSERT_TRUE(eventually([&] { return process_alive(c.pid); })) << c.name;
    }

    end_session_processes(ending);
    for (const auto& c : cases) {
        EXPECT_EQ(process_alive(c.pid), !c.ends) << c.name;
    }
    EXPECT_EQ(waiting.wait().value_or(-1), 128 + SIGKILL);
    for (const auto& c : cases) {
        if (!c.ends) {
            ::kill(c.pid, SIGKILL);
        }
    }
    end_session_processes(other);
}

} // namespace
} // namespace mirelo::platform
