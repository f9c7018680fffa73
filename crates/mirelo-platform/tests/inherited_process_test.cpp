// What a child inherits from the program that starts it, and the orphans a program
// inherits as the reaper of its descendants.
#include "mirelo/platform/process.hpp"

#include <chrono>
#include <string>
#include <thread>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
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

// The parent of `pid` as /proc shows it; 0 once it is gone.
pid_t parent_of(pid_t pid) {
    std::string stat;
    try {
        stat = test::read_text("/proc/" + std::to_string(pid) + "/stat");
    } catch (...) {
        return 0;
    }
    const auto close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) {
        return 0;
    }
    char state = 0;
    int ppid = 0;
    return std::sscanf(stat.c_str() + close_paren + 1, " %c %d", &state, &ppid) == 2 ? ppid : 0;
}

bool listed_in_proc(pid_t pid) {
    std::error_code ec;
    return std::filesystem::exists("/proc/" + std::to_string(pid), ec);
}

TEST(InheritedDescriptors, AChildStartsWithItsThreeStreamsOnly) {
    // Inheritable here, as a socket Asio opened or a file a library opened would be.
    const UniqueFd file(::open("/dev/null", O_RDONLY));
    const UniqueFd socket(::socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_TRUE(file && socket);
    ASSERT_EQ(::fcntl(socket.get(), F_GETFD) & FD_CLOEXEC, 0);
    struct Case {
        const char* name;
        Stdio in, err;
    };
    const Case cases[] = {
        {"piped", Stdio::Pipe, Stdio::Pipe},
        {"null device", Stdio::Null, Stdio::Null},
        {"inherited", Stdio::Inherit, Stdio::Inherit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SpawnOptions options;
        options.stdin_mode = c.in;
        options.stderr_mode = c.err;
        // ls looks at the shell's descriptors from outside, opening none in the shell.
        auto p = start({"/bin/sh", "-c", "ls /proc/$$/fd; true"}, options);
        p.stdin_pipe().reset();
        EXPECT_EQ(read_all(p.stdout_pipe()), "0\n1\n2\n");
        EXPECT_EQ(p.wait().value_or(-1), 0);
    }
}

// A shell that leaves behind a process whose parent it ends, and prints its pid.
Process leave_orphan(const std::string& how, bool own_group = true) {
    SpawnOptions options;
    options.stdin_mode = Stdio::Null;
    options.new_process_group = own_group;
    return start({"/bin/sh", "-c", "(" + how + " > /dev/null 2>&1 & echo $!)"}, options);
}

pid_t orphan_of(Process& p) {
    const std::string out = read_all(p.stdout_pipe());
    EXPECT_EQ(p.wait().value_or(-1), 0);
    return out.empty() ? 0 : static_cast<pid_t>(std::stol(out));
}

TEST(InheritedProcesses, OrphansComeHereAndEndWithTheirSessions) {
    become_child_subreaper();
    struct Case {
        const char* name;
        std::string how;
        bool own_group; // the starter leads a group of its own
        bool ended;     // end_inherited_processes ends the orphan
    };
    const Case cases[] = {
        {"a daemon in a session of its own", "setsid sleep 300", true, true},
        {"left in its starter's group", "sleep 300", true, true},
        {"in this program's own group", "sleep 300", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto starter = leave_orphan(c.how, c.own_group);
        const pid_t orphan = orphan_of(starter);
        ASSERT_GT(orphan, 0);
        EXPECT_TRUE(eventually([&] { return parent_of(orphan) == ::getpid(); }));

        end_inherited_processes();
        if (c.ended) {
            EXPECT_FALSE(process_alive(orphan));
            // Reaped as well: no zombie is left.
            EXPECT_TRUE(eventually([&] { return !listed_in_proc(orphan); }));
        } else {
            EXPECT_TRUE(process_alive(orphan));
            ::kill(orphan, SIGKILL);
        }
    }
    // What is left in this program's group is ended by the wider sweep.
    auto starter = leave_orphan("sleep 300", false);
    const pid_t orphan = orphan_of(starter);
    ASSERT_TRUE(eventually([&] { return parent_of(orphan) == ::getpid(); }));
    end_all_child_processes();
    EXPECT_FALSE(process_alive(orphan));
}

TEST(InheritedProcesses, AnOrphanThatEndsIsReapedAndOwnChildrenKeepTheirStatus) {
    become_child_subreaper();
    auto starter = leave_orphan("setsid sh -c 'sleep 0.2; exit 4'");
    const pid_t orphan = orphan_of(starter);
    ASSERT_GT(orphan, 0);
    EXPECT_TRUE(eventually([&] { return !listed_in_proc(orphan); }));

    // Children this program started, in every kind of group, ending before anyone waits:
    // the reaper leaves their statuses to their Process.
    for (const bool session : {false, true}) {
        SpawnOptions options;
        options.stdin_mode = Stdio::Null;
        options.new_session = session;
        auto child = start({"/bin/sh", "-c", "exit 7"}, options);
        std::this_thread::sleep_for(600ms);
        EXPECT_EQ(child.wait().value_or(-1), 7) << "session " << session;
    }
}

} // namespace
} // namespace mirelo::platform
