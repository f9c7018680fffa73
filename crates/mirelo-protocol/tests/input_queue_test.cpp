/*
 * Checks a byte-limited queue that passes input chunks from a pusher to a taker. A chunk's bytes
 * count from push until release, not until take, so the taker must release what it has used to
 * make room. After end, the chunks already queued can still be taken; discard drops them at once.
 */
#include "mirelo/input_queue.hpp"

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace mirelo::adapter {
namespace {

using namespace std::chrono_literals;
using Take = InputQueue::Take;

TEST(InputQueue, AChunkThatWouldPassTheLimitIsRefusedWholeUntilRoomIsReleased) {
    InputQueue queue(10);
    struct Step {
        std::string chunk;
        bool accepted;
        std::size_t held_after;
    };
    // An exact fit is accepted: 4 + 6 = 10. An empty chunk passes even when the queue is full.
    const Step steps[] = {
        {"abcd", true, 4}, {"efghij", true, 10},       {"k", false, 10},
        {"", true, 10},    {"abcdefghijk", false, 10},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(queue.push(s.chunk), s.accepted) << s.chunk;
        EXPECT_EQ(queue.held(), s.held_after) << s.chunk;
    }
    // A chunk taken still counts until it is released.
    std::string chunk;
    ASSERT_EQ(queue.take(chunk, 0ms), Take::Chunk);
    EXPECT_EQ(chunk, "abcd");
    EXPECT_FALSE(queue.push("k"));
    // Release may be partial: 10 - 3 leaves 7, "xyz" fills it to 10, and releasing 1 leaves 9.
    queue.release(3);
    EXPECT_TRUE(queue.push("xyz"));
    EXPECT_FALSE(queue.push("k"));
    queue.release(1);
    EXPECT_EQ(queue.held(), 9u);
    EXPECT_TRUE(queue.push("k"));
}

TEST(InputQueue, AnEndedQueueIsDrainedInOrderAndADiscardedOneHoldsNothing) {
    InputQueue queue;
    ASSERT_TRUE(queue.push("one"));
    ASSERT_TRUE(queue.push("two"));
    queue.end();
    EXPECT_FALSE(queue.push("three"));
    std::string chunk;
    ASSERT_EQ(queue.take(chunk), Take::Chunk);
    EXPECT_EQ(chunk, "one");
    ASSERT_EQ(queue.take(chunk), Take::Chunk);
    EXPECT_EQ(chunk, "two");
    EXPECT_EQ(queue.take(chunk), Take::Ended);
    EXPECT_EQ(queue.take(chunk, 0ms), Take::Ended);

    InputQueue dropped;
    ASSERT_TRUE(dropped.push("left"));
    ASSERT_EQ(dropped.take(chunk, 0ms), Take::Chunk);
    // Held is now 4 taken bytes plus 6 queued ones; discard must clear both.
    ASSERT_TRUE(dropped.push("behind"));
    dropped.discard();
    EXPECT_EQ(dropped.held(), 0u);
    EXPECT_EQ(dropped.take(chunk, 0ms), Take::Ended);
    dropped.release(chunk.size()); // the taker's late release takes nothing below zero
    EXPECT_EQ(dropped.held(), 0u);
    EXPECT_FALSE(dropped.push("x"));
}

TEST(InputQueue, ATakerWaitsForThePushOrTheEndOfAnotherThread) {
    InputQueue queue;
    std::string chunk;
    // Empty but not ended gives TimedOut, which tells the taker that more may come.
    EXPECT_EQ(queue.take(chunk, 20ms), Take::TimedOut);
    std::thread pusher([&] {
        std::this_thread::sleep_for(50ms);
        queue.push("late");
        std::this_thread::sleep_for(50ms);
        queue.end();
    });
    // These checks are EXPECT, not ASSERT: returning early would destroy a joinable thread, which
    // terminates the program.
    EXPECT_EQ(queue.take(chunk), Take::Chunk);
    EXPECT_EQ(chunk, "late");
    EXPECT_EQ(queue.take(chunk), Take::Ended);
    pusher.join();
}

} // namespace
} // namespace mirelo::adapter
