// Programs that detach themselves from their run (a double fork with setsid), programs
// that look at what they inherited, an adapter whose input ends mid-run, and build
// folders that an adapter ended by force left behind. Through the real adapter binary,
// with python3 and gcc.
#include "script_runs_support.hpp"

#include <algorithm>
#include <csignal>
#include <thread>

#include <fcntl.h>

namespace mirelo::script::test {
namespace {

constexpr const char* kGcc = "/usr/bin/gcc";

// Forks, lets the child call setsid and fork again, and ends the middle process: the
// grandchild, whose parent is gone, keeps the run's output open. The program writes its
// own pid and the grandchild's into the file its first argument names, then either
// spins, exits, or ("report") waits for a line of input and says whether the
// grandchild still runs; a reporting program's grandchild has its streams on the null
// device, so that the run can end without it.
const char* const kPythonEscape = R"(import os, sys, time
pids, after = sys.argv[1], sys.argv[2]
if os.fork() == 0:
    os.setsid()
    if os.fork() == 0:
        if after == "report":
            null = os.open(os.devnull, os.O_RDWR)
            for fd in (0, 1, 2):
                os.dup2(null, fd)
        with open(pids, "a") as f:
            f.write("%d\n" % os.getpid())
        while True:
            time.sleep(1)
    os._exit(0)
os.wait()
while not os.path.exists(pids) or not open(pids).read().split():
    time.sleep(0.01)
with open(pids, "a") as f:
    f.write("%d\n" % os.getpid())
print("ready", flush=True)
if after == "spin":
    while True:
        pass
if after == "report":
    input()
    try:
        os.kill(int(open(pids).read().split()[0]), 0)
        print("daemon alive", flush=True)
    except OSError:
        print("daemon gone", flush=True)
)";

const char* const kCEscape = R"(#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
static void note(const char* file) {
    FILE* f = fopen(file, "a");
    fprintf(f, "%d\n", (int)getpid());
    fclose(f);
}
int main(int argc, char** argv) {
    // The last two arguments: the pid file and what to do once ready.
    const char* pids = argv[argc - 2];
    const char* after = argv[argc - 1];
    if (fork() == 0) {
        setsid();
        if (fork() == 0) {
            note(pids);
            for (;;) pause();
        }
        _exit(0);
    }
    wait(NULL);
    for (;;) {
        FILE* f = fopen(pids, "r");
        int pid = 0;
        int got = f ? fscanf(f, "%d", &pid) : 0;
        if (f) fclose(f);
        if (got == 1) break;
        usleep(10000);
    }
    note(pids);
    printf("ready\n");
    fflush(stdout);
    if (strcmp(after, "spin") == 0) for (;;) {}
    return 0;
}
)";

struct EscapeCase {
    const char* name;
    std::vector<std::string> adapter_args;
    const char* file_name;
    const char* source;
    const char* after_ready; // "spin": the main process runs on; "exit": it ends
};

std::vector<EscapeCase> escape_cases() {
    return {
        {"python, spinning", {"--runtime", kPython}, "escape.py", kPythonEscape, "spin"},
        {"python, ended", {"--runtime", kPython}, "escape.py", kPythonEscape, "exit"},
        {"C, spinning", {"--compile-run", kGcc}, "escape.c", kCEscape, "spin"},
        {"C, ended", {"--compile-run", kGcc}, "escape.c", kCEscape, "exit"},
    };
}

bool all_ended(const std::vector<pid_t>& pids) {
    for (const pid_t pid : pids) {
        if (platform::process_alive(pid)) {
            return false;
        }
    }
    return true;
}

TEST(ScriptDetachedPrograms, CancelFinishesTheRunAndEndsWhatEscapedTheTree) {
    for (const auto& c : escape_cases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::filesystem::create_directories(dir / "tmp");
        const auto pids = dir / "pids";
        const auto source = (dir / c.file_name).string();
        write_text(source, c.source);
        AdapterSession adapter(c.adapter_args, {{"TMPDIR", (dir / "tmp").string()}});
        start_file_run(adapter, "escape", source, json::array({pids.string(), c.after_ready}));
        ASSERT_TRUE(wait_for_stdout(adapter, "escape", "ready\n"));
        const auto started = read_pids(pids);
        ASSERT_EQ(started.size(), 2u);
        // The grandchild's parent is gone: it now hangs below the adapter.
        EXPECT_TRUE(platform::process_alive(started[0]));
        // Nothing finishes while the grandchild holds the output.
        EXPECT_EQ(adapter.next_line(300ms), std::nullopt);

        const auto cancelled_at = std::chrono::steady_clock::now();
        adapter.send("cancel", {{"run_id", "escape"}}, 1);
        const json end = adapter.finished("escape", 5s);
        const auto took = std::chrono::steady_clock::now() - cancelled_at;
        ASSERT_TRUE(end.is_object());
        EXPECT_EQ(end["cancelled"], true);
        EXPECT_EQ(end["reason"], "cancelled");
        EXPECT_LT(took, 1s);
        EXPECT_TRUE(all_ended(started));
        EXPECT_TRUE(platform::process_descendants(adapter.process().pid()).empty());
        EXPECT_TRUE(folder_is_empty(dir / "tmp"));
    }
}

TEST(ScriptDetachedPrograms, CancellingOneRunSparesTheProcessesOfAnother) {
    TempDir dir;
    const auto doomed_pids = dir / "doomed.pids";
    const auto kept_pids = dir / "kept.pids";
    const auto source = (dir / "escape.py").string();
    write_text(source, kPythonEscape);
    AdapterSession adapter({"--runtime", kPython});
    start_file_run(adapter, "doomed", source, json::array({doomed_pids.string(), "spin"}));
    start_file_run(adapter, "kept", source, json::array({kept_pids.string(), "report"}));
    ASSERT_TRUE(wait_for_stdout(adapter, "doomed", "ready\n"));
    ASSERT_TRUE(wait_for_stdout(adapter, "kept", "ready\n"));
    const auto doomed = read_pids(doomed_pids);
    const auto kept = read_pids(kept_pids);
    ASSERT_EQ(doomed.size(), 2u);
    ASSERT_EQ(kept.size(), 2u);

    adapter.send("cancel", {{"run_id", "doomed"}}, 1);
    EXPECT_EQ(adapter.finished("doomed", 5s)["cancelled"], true);
    EXPECT_TRUE(all_ended(doomed));
    EXPECT_TRUE(platform::process_alive(kept[0]));

    adapter.send("stdin", {{"run_id", "kept"}, {"data", "go\n"}}, 2);
    const json end = adapter.finished("kept", 10s);
    EXPECT_EQ(end["exit_code"], 0) << adapter.stderr_of("kept");
    EXPECT_EQ(adapter.stdout_of("kept"), "ready\ndaemon alive\n");
    // That run has ended too, and what it left running with it.
    EXPECT_FALSE(platform::process_alive(kept[0]));
}

// Prints the descriptors above 2 that the program holds, found without opening any.
const char* const kPythonDescriptors = R"(import os
held = []
for fd in range(3, 1024):
    try:
        os.fstat(fd)
        held.append(fd)
    except OSError:
        pass
print("held:", held)
)";

const char* const kCDescriptors = R"(#include <fcntl.h>
#include <stdio.h>
int main(void) {
    printf("held: [");
    const char* sep = "";
    for (int fd = 3; fd < 1024; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) {
            printf("%s%d", sep, fd);
            sep = ", ";
        }
    }
    printf("]\n");
    return 0;
}
)";

TEST(ScriptDetachedPrograms, ProgramsInheritOnlyTheirThreeStreams) {
    struct Case {
        const char* name;
        std::vector<std::string> adapter_args;
        const char* file_name;
        const char* source;
    };
    const Case cases[] = {
        {"python", {"--runtime", kPython}, "fds.py", kPythonDescriptors},
        {"C", {"--compile-run", kGcc}, "fds.c", kCDescriptors},
    };
    // An inheritable descriptor in the program that starts the adapter must not reach
    // the adapter's programs either.
    const platform::UniqueFd leaked(::open("/dev/null", O_RDONLY));
    ASSERT_TRUE(leaked);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto source = (dir / c.file_name).string();
        write_text(source, c.source);
        AdapterSession adapter(c.adapter_args, {{"TMPDIR", dir.path().string()}});
        start_file_run(adapter, "fds", source);
        const json end = adapter.finished("fds");
        EXPECT_EQ(end["exit_code"], 0) << adapter.stderr_of("fds");
        EXPECT_NE(adapter.stdout_of("fds").find("held: []\n"), std::string::npos)
            << adapter.stdout_of("fds");
    }
}

TEST(ScriptDetachedPrograms, InputEndingMidRunEndsTheRunsProcesses) {
    TempDir dir;
    const auto pids = dir / "pids";
    const auto source = (dir / "escape.py").string();
    write_text(source, kPythonEscape);
    AdapterSession adapter({"--runtime", kPython});
    start_file_run(adapter, "busy", source, json::array({pids.string(), "spin"}));
    ASSERT_TRUE(wait_for_stdout(adapter, "busy", "ready\n"));
    const auto started = read_pids(pids);
    ASSERT_EQ(started.size(), 2u);

    // What a desktop program that died leaves: the adapter's input ends, no shutdown.
    adapter.close_input();
    const auto exited = adapter.process().wait_for(10s);
    ASSERT_TRUE(exited.has_value());
    EXPECT_TRUE(exited->has_value());
    EXPECT_TRUE(all_ended(started));
}

TEST(ScriptDetachedPrograms, AnAdapterStartRemovesOnlyAbandonedBuildFolders) {
    TempDir dir;
    const auto tmp = dir / "tmp";
    std::filesystem::create_directories(tmp);
    const std::vector<std::pair<std::string, std::string>> env = {{"TMPDIR", tmp.string()}};
    const auto compiler =
        write_script(dir / "slow-cc", "#!/bin/sh\necho compiling\nexec sleep 300\n");

    // One adapter killed with its tree mid-compile; another still compiling.
    AdapterSession killed({"--compile-run", compiler}, env);
    start_file_run(killed, "gone", "main.c");
    ASSERT_TRUE(wait_for_stdout(killed, "gone", "compiling\n"));
    AdapterSession live({"--compile-run", compiler}, env);
    start_file_run(live, "alive", "main.c");
    ASSERT_TRUE(wait_for_stdout(live, "alive", "compiling\n"));
    platform::kill_process_tree(killed.process().pid());
    (void)killed.process().wait();

    const auto folders = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(tmp)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    ASSERT_EQ(folders().size(), 2u);

    AdapterSession next({"--runtime", "/bin/sh"}, env);
    next.send("initialize", json::object(), 1);
    EXPECT_TRUE(next.response(1).contains("result"));
    const auto left = folders();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].starts_with("mirelo-run-alive-")) << left[0];

    live.send("cancel", {{"run_id", "alive"}}, 2);
    EXPECT_EQ(live.finished("alive")["cancelled"], true);
    EXPECT_TRUE(folder_is_empty(tmp));
}

} // namespace
} // namespace mirelo::script::test
