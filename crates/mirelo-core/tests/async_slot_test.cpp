/*
 * Exercises AsyncSlot, an optional value that is reached through a lock guard. The tests cover
 * replacing and taking the value, the order in which waiters are served, a wait given up on a
 * timer, and contention between threads. Several of them take the lock on the test thread first,
 * so that the coroutines have to queue, and release it once the situation is set up.
 */
#include "mirelo/async_slot.hpp"

#include <atomic>
#include <chrono>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <gtest/gtest.h>

#include "async_test.hpp"

using mirelo::AsyncSlot;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

TEST(AsyncSlot, HoldsAnOptionalValueBehindTheLock) {
    mirelo::test::IoThreads io(1);
    AsyncSlot<std::string> slot;
    io.run([&]() -> asio::awaitable<void> {
        auto guard = co_await slot.lock();
        EXPECT_FALSE(*guard);
        // replace() hands back the previous content, which is empty the first time.
        EXPECT_FALSE(guard.replace("first"));
        EXPECT_FALSE(slot.try_lock()); // held by `guard`
        EXPECT_EQ(guard.replace("second"), "first");
        guard.unlock();
        auto again = slot.try_lock();
        EXPECT_TRUE(again);
        // The ASSERT macros contain a plain return, which a coroutine doesn't allow, hence EXPECT
        // followed by co_return.
        if (!again) {
            co_return;
        }
        // The first star unwraps the optional that try_lock() returned, the second reaches the
        // optional stored in the slot.
        EXPECT_EQ((**again).value(), "second");
        EXPECT_EQ(again->take(), "second");
        EXPECT_FALSE(**again);
    }());
}

TEST(AsyncSlot, WaitersAreServedInArrivalOrderAcrossSuspensions) {
    mirelo::test::IoThreads io(1);
    AsyncSlot<std::vector<int>> slot;
    auto first = slot.try_lock();
    ASSERT_TRUE(first);
    // Stores an empty vector, because the coroutines below push into it without checking that
    // there is one.
    first->replace({});
    std::atomic<int> done{0};
    // `i` is captured by value, as the loop has moved on by the time a waiter gets the lock.
    for (int i = 0; i < 5; ++i) {
        asio::co_spawn(
            io.io(),
            [&, i]() -> asio::awaitable<void> {
                auto guard = co_await slot.lock();
                // Holding the lock across a suspension keeps the others out.
                asio::steady_timer t(co_await asio::this_coro::executor, 2ms);
                co_await t.async_wait(asio::use_awaitable);
                (*guard)->push_back(i);
                ++done;
            },
            asio::detached);
        // Each waiter is queued before the next one is spawned.
        std::this_thread::sleep_for(5ms);
    }
    // Nobody has been served up to here; releasing the lock sets off the queue.
    first->unlock();
    while (done < 5) {
        std::this_thread::sleep_for(1ms);
    }
    auto guard = slot.try_lock();
    ASSERT_TRUE(guard);
    EXPECT_EQ((**guard).value(), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(AsyncSlot, ACancelledWaitLeavesTheQueueAndTheLockWorks) {
    mirelo::test::IoThreads io(2);
    AsyncSlot<int> slot;
    auto held = slot.try_lock();
    ASSERT_TRUE(held);
    const bool timed_out = io.run([&]() -> asio::awaitable<bool> {
        asio::steady_timer t(co_await asio::this_coro::executor, 30ms);
        auto winner = co_await (slot.lock() || t.async_wait(asio::use_awaitable));
        // Index 1 is the timer. The lock stays with the test thread for the whole race, so the
        // other branch can't win.
        co_return winner.index() == 1;
    }());
    EXPECT_TRUE(timed_out);
    held->unlock();
    // The abandoned waiter did not take the lock with it.
    EXPECT_TRUE(slot.try_lock());
}

TEST(AsyncSlot, ManyTasksOnManyThreadsNeverOverlap) {
    mirelo::test::IoThreads io(4);
    AsyncSlot<int> slot;
    std::atomic<int> inside{0}, overlaps{0}, finished{0};
    constexpr int tasks = 64, rounds = 50;
    for (int i = 0; i < tasks; ++i) {
        // A strand per task keeps one coroutine's steps in sequence, while different tasks still
        // run in parallel on the four threads.
        asio::co_spawn(
            asio::make_strand(io.io()),
            [&]() -> asio::awaitable<void> {
                for (int r = 0; r < rounds; ++r) {
                    auto guard = co_await slot.lock();
                    // fetch_add returns the earlier count, so anything but 0 means that another
                    // task is inside the lock.
                    if (inside.fetch_add(1) != 0) {
                        ++overlaps;
                    }
                    *guard = guard->value_or(0) + 1;
                    inside.fetch_sub(1);
                }
                ++finished;
            },
            asio::detached);
    }
    while (finished < tasks) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(overlaps, 0);
    auto guard = slot.try_lock();
    ASSERT_TRUE(guard);
    // 64 tasks times 50 rounds give 3200; a lost update would leave the number lower.
    EXPECT_EQ(**guard, tasks * rounds);
}
