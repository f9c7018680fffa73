// Ending the process groups a program started, at its exit.
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "mirelo/platform/process.hpp"
#include "mirelo/platform/process_groups.hpp"

using namespace mirelo::platform;

namespace {

// Polls every 10 ms, for a process that this program did not start itself and so has no Process
// handle to wait on.
bool ends_within(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (process_alive(pid)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

Process start(std::vector<std::string> argv, bool own_group) {
    SpawnOptions options;
    options.argv = std::move(argv);
    options.stdin_mode = Stdio::Null;
    options.stderr_mode = Stdio::Null;
    options.new_process_group = own_group;
    auto child = spawn_process(options);
    if (!child) {
        throw std::runtime_error(child.error().message());
    }
    return std::move(*child);
}

} // namespace

TEST(ProcessGroups, EndsEveryOwnGroupChildWithWhatItStartedAndSparesTheOwnGroup) {
    // A group child whose grandchild left the group: both must end.
    Process group_child = start({"sh", "-c", "setsid sleep 600 & echo $!; wait"}, true);
    std::string line;
    char c = 0;
    // Reads single bytes up to the newline. The shell keeps its output open while it waits for the
    // grandchild, so reading to the end of the stream would block.
    while (::read(group_child.stdout_pipe().get(), &c, 1) == 1 && c != '\n') {
        line += c;
    }
    const pid_t grandchild = std::stoi(line);
    // A child that shares this process's group is left alone.
    Process helper = start({"sleep", "600"}, false);
    // Without this check a grandchild that never ran would pass as one that was ended.
    ASSERT_TRUE(process_alive(grandchild));

    end_descendant_process_groups();

    // The outer value says that the wait worked, the inner one that the child ended in time.
    EXPECT_TRUE(group_child.wait_for(std::chrono::seconds(30)).value().has_value());
    EXPECT_TRUE(ends_within(grandchild, std::chrono::seconds(30)));
    // The helper was started with own_group false, so ending it would mean signalling the test
    // program's own group.
    EXPECT_TRUE(process_alive(helper.pid()));
    helper.kill();
    (void)helper.wait();
}
