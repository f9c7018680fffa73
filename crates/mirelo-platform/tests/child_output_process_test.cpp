// Reading both output pipes of a real child in one loop, and what ends the reading.
#include "mirelo/platform/child_output.hpp"
#include "mirelo/platform/process.hpp"

#include <chrono>
#include <csignal>
#include <string>

#include <gtest/gtest.h>

namespace mirelo::platform {
namespace {

using namespace std::chrono_literals;

Process sh(const std::string& script) {
    SpawnOptions options;
    options.argv = {"/bin/sh", "-c", script};
    options.stdin_mode = Stdio::Null;
    options.new_process_group = true;
    auto child = spawn_process(options);
    if (!child) {
        throw std::runtime_error("spawn failed: " + child.error().message());
    }
    return std::move(*child);
}

// Ends the child's whole group (a leftover included) and reaps the child.
void end_group(Process& child) {
    ::kill(-child.pid(), SIGKILL);
    (void)child.wait();
}

struct Collected {
    std::string text[2];
    std::size_t largest_read = 0;
};

OutputEnd collect(Process& child, const OutputReading& how, Collected& into) {
    return read_child_output(child.stdout_pipe(), child.stderr_pipe(), how,
                             [&](int stream, std::string_view bytes) {
                                 into.text[stream] += bytes;
                                 into.largest_read = std::max(into.largest_read, bytes.size());
                             });
}

TEST(ChildOutput, BothPipesAreReadToTheEndWhateverOrderTheChildFillsThem) {
    // 300 KB on standard error before anything on standard output: a reader waiting on
    // standard output alone would never see it, as the child blocks on a full pipe.
    Process child = sh("head -c 300000 /dev/zero | tr '\\0' e >&2; head -c 200000 /dev/zero | "
                       "tr '\\0' o; echo end >&2");
    Collected got;
    OutputReading how;
    how.read_size = 1000;
    EXPECT_EQ(collect(child, how, got), OutputEnd::Closed);
    EXPECT_EQ(got.text[0], std::string(200000, 'o'));
    EXPECT_EQ(got.text[1], std::string(300000, 'e') + "end\n");
    EXPECT_LE(got.largest_read, 1000u);
    EXPECT_FALSE(child.stdout_pipe());
    EXPECT_FALSE(child.stderr_pipe());
    EXPECT_EQ(child.wait().value_or(-1), 0);
}

TEST(ChildOutput, TheChildsExitEndsTheReadingOnceWhatItWroteIsRead) {
    // A leftover background process keeps both pipes open after the child has gone.
    Process child = sh("echo out; echo err >&2; sleep 60 & exit 0");
    auto pidfd = child.open_pidfd();
    ASSERT_TRUE(pidfd.has_value());
    Collected got;
    OutputReading how;
    how.exit_fd = pidfd->get();
    EXPECT_EQ(collect(child, how, got), OutputEnd::Exited);
    EXPECT_EQ(got.text[0], "out\n");
    EXPECT_EQ(got.text[1], "err\n");
    end_group(child);
}

TEST(ChildOutput, AStopDescriptorOrTheDeadlineEndsTheReadingOfOpenPipes) {
    for (const bool by_stop : {true, false}) {
        SCOPED_TRACE(by_stop ? "stop descriptor" : "deadline");
        Process child = sh("echo started; exec sleep 60");
        auto stop = make_pipe();
        ASSERT_TRUE(stop.has_value());
        OutputReading how;
        if (by_stop) {
            ASSERT_TRUE(write_all(stop->write.get(), "x"));
            how.stop_fd = stop->read.get();
        } else {
            how.deadline = std::chrono::steady_clock::now() + 2s;
        }
        Collected got;
        EXPECT_EQ(collect(child, how, got), by_stop ? OutputEnd::Stopped : OutputEnd::TimedOut);
        // The pipes stay with the caller, still open.
        EXPECT_TRUE(child.stdout_pipe());
        EXPECT_TRUE(child.stderr_pipe());
        if (!by_stop) {
            EXPECT_EQ(got.text[0], "started\n");
        }
        end_group(child);
    }
}

} // namespace
} // namespace mirelo::platform
