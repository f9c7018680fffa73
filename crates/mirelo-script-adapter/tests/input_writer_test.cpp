#include "input_writer.hpp"

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "mirelo/platform/pseudo_terminal.hpp"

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
    InputWriter writer(platform::UniqueFd(pipe.write));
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
    InputWriter writer(platform::UniqueFd(pipe.write));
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
    InputWriter writer(platform::UniqueFd(pipe.write));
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

TEST(InputWriter, WhatIsTypedBeforeTheStartWaitsWithinTheLimitAndThenGoesFirst) {
    Pipe pipe;
    InputWriter writer(16);
    EXPECT_TRUE(writer.push("early\n"));
    EXPECT_FALSE(writer.push(std::string(11, 'x'))); // 6 + 11 would pass the limit
    EXPECT_TRUE(writer.push(std::string(10, 'y')));
    writer.finish();
    EXPECT_FALSE(writer.push("after the end"));
    writer.start(platform::UniqueFd(pipe.write));
    EXPECT_EQ(read_to_end(pipe.read), "early\n" + std::string(10, 'y'));
}

TEST(InputWriter, AWriterStoppedBeforeItsStartDropsItsInput) {
    Pipe pipe;
    InputWriter writer;
    EXPECT_TRUE(writer.push("never read\n"));
    writer.stop();
    EXPECT_FALSE(writer.push("x"));
    writer.start(platform::UniqueFd(pipe.write)); // closes the pipe at once
    EXPECT_EQ(read_to_end(pipe.read), "");
}

// What a program reads from its terminal, one read() at a time, until end of file.
std::vector<std::string> reads_to_end(int fd) {
    std::vector<std::string> reads;
    char buf[65536];
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 30000) <= 0) {
            reads.emplace_back("<timed out>");
            return reads;
        }
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
            return reads;
        }
        reads.emplace_back(buf, static_cast<std::size_t>(n));
    }
}

TEST(InputWriter, TextTypedIntoATerminalArrivesByteForByteAndEndsWithEndOfFile) {
    auto pty = platform::open_pseudo_terminal();
    ASSERT_TRUE(pty.has_value()) << pty.error().message();
    // Control characters a terminal would act on, text, and a line far longer than a
    // terminal's line buffer (4096 bytes), typed without its line feed at the end.
    const std::string controls("a\x03"
                               "b\x04"
                               "c\x7f\x15\x17\x16\x13\x11\r\0z\n",
                               15);
    const std::string text = "h\xC3\xA9llo \xE2\x82\xAC\n";
    const std::string long_line(10000, 'w');
    InputWriter writer;
    EXPECT_TRUE(writer.push(controls));
    EXPECT_TRUE(writer.push(text));
    EXPECT_TRUE(writer.push(long_line));
    writer.finish();
    writer.start(std::move(pty->master), true);
    const auto reads = reads_to_end(pty->slave.get());
    std::string all;
    for (const auto& r : reads) {
        all += r;
    }
    EXPECT_EQ(all, controls + text + long_line);
    // A line at a time, as a terminal hands input over; the long one in parts.
    ASSERT_GE(reads.size(), 3u);
    EXPECT_EQ(reads[0], controls);
    EXPECT_EQ(reads[1], text);
    for (std::size_t i = 2; i < reads.size(); ++i) {
        EXPECT_LE(reads[i].size(), InputWriter::kTerminalLinePart);
    }
}

TEST(InputWriter, EndOfInputReachesAProgramAlreadyWaitingOnItsTerminal) {
    for (const std::string before : {"", "half a line", "a line\n"}) {
        SCOPED_TRACE(before);
        auto pty = platform::open_pseudo_terminal();
        ASSERT_TRUE(pty.has_value()) << pty.error().message();
        InputWriter writer;
        writer.start(std::move(pty->master), true);
        std::vector<std::string> reads;
        std::thread reader([&] { reads = reads_to_end(pty->slave.get()); });
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the read is waiting
        EXPECT_TRUE(writer.push(before));
        writer.finish();
        reader.join();
        std::string all;
        for (const auto& r : reads) {
            all += r;
        }
        EXPECT_EQ(all, before);
    }
}

} // namespace
} // namespace mirelo::script
