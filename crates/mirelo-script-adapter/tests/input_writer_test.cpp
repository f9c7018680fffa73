#include "input_writer.hpp"

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace mirelo::script {
namespace {

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        if (read >= 0) {
            ::close(read);
        }
    }
};

// Everything until end of file, or what came within a generous time limit.
std::string read_to_end(int fd) {
    std::string all;
    char buf[65536];
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 30000) <= 0) {
            return all + "<timed out>";
        }
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
            return all;
        }
        all.append(buf, static_cast<std::size_t>(n));
    }
}

TEST(InputWriter, FinishWritesWhatIsQueuedThenCloses) {
    Pipe pipe;
    InputWriter writer(pipe.write);
    const std::string big(1 << 20, 'x'); // far more than the pipe holds
    EXPECT_TRUE(writer.push("first\n"));
    EXPECT_TRUE(writer.push(""));
    EXPECT_TRUE(writer.push(big));
    writer.finish();
    EXPECT_FALSE(writer.push("after the end"));
    EXPECT_EQ(read_to_end(pipe.read), "first\n" + big);
}

TEST(InputWriter, StopEndsAWriteToAPipeNobodyReads) {
    Pipe pipe;
    InputWriter writer(pipe.write);
    EXPECT_TRUE(writer.push(std::string(1 << 20, 'x')));
    const auto before = std::chrono::steady_clock::now();
    writer.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
    EXPECT_FALSE(writer.push("x"));
    // Our end is closed: the reader sees end of file after what got through.
    const std::string got = read_to_end(pipe.read);
    EXPECT_LT(got.size(), std::size_t(1) << 20);
    EXPECT_EQ(got.find("<timed out>"), std::string::npos);
}

TEST(InputWriter, BrokenPipeRefusesFurtherInput) {
    ::signal(SIGPIPE, SIG_IGN); // as the adapter program does
    Pipe pipe;
    InputWriter writer(pipe.write);
    ::close(pipe.read);
    pipe.read = -1;
    EXPECT_TRUE(writer.push("into the void"));
    // The writer notices the broken pipe on its own thread.
    bool refused = false;
    for (int i = 0; i < 3000 && !refused; ++i) {
        refused = !writer.push("");
        if (!refused) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_TRUE(refused);
}

} // namespace
} // namespace mirelo::script
