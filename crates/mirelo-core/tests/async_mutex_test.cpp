/*
 * Checks that AsyncMutex excludes other coroutines while its holder is suspended, serves waiters
 * in order and survives an abandoned wait. The coroutines start from an io_context and record what
 * they saw in local variables, which the tests examine after run() has returned.
 */
#include "mirelo/async_mutex.hpp"

#include <thread>

#include <asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

namespace mirelo {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

TEST(AsyncMutex, ExcludesAcrossSuspensionsOnSeveralThreads) {
    asio::io_context io;
    AsyncMutex mutex(io.get_executor());
    // Plain ints on purpose: they are touched only under the mutex, so their correctness depends
    // on it.
    int inside = 0, most_inside = 0, entries = 0;
    for (int task = 0; task < 8; ++task) {
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                for (int i = 0; i < 50; ++i) {
                    auto guard = co_await mutex.lock();
                    most_inside = std::max(most_inside, ++inside);
                    ++entries;
                    asio::steady_timer pause(co_await asio::this_coro::executor, 50us);
                    co_await pause.async_wait(asio::use_awaitable); // held while suspended
                    --inside;
                }
            },
            asio::detached);
    }
    // The coroutines are spawned before the threads start, so run() finds work and returns once it
    // has run out.
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] { io.run(); });
    }
    for (auto& t : threads) {
        t.join();
    }
    // 8 tasks times 50 rounds make 400 entries.
    EXPECT_EQ(entries, 400);
    EXPECT_EQ(most_inside, 1);
}

TEST(AsyncMutex, WaitersAreServedInOrderAndACancelledWaitTakesNothing) {
    asio::io_context io;
    AsyncMutex mutex(io.get_executor());
    std::vector<int> order;
    // Neither branch of the race has index 99, so a race that never finished would show up.
    std::size_t cancelled_branch = 99;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto held = co_await mutex.lock();
            EXPECT_FALSE(mutex.try_lock());
            for (int i = 0; i < 3; ++i) {
                asio::co_spawn(
                    io,
                    [&, i]() -> asio::awaitable<void> {
                        auto g = co_await mutex.lock();
                        order.push_back(i);
                    },
                    asio::detached);
            }
            // A wait given up under a time limit leaves the queue without the mutex.
            asio::steady_timer limit(co_await asio::this_coro::executor, 10ms);
            // Index 0 is the lock and 1 the timer. `held` isn't released until afterwards, so the
            // timer has to win.
            auto outcome = co_await (mutex.lock() || limit.async_wait(asio::use_awaitable));
            cancelled_branch = outcome.index();
            held.unlock();
        },
        asio::detached);
    io.run();
    EXPECT_EQ(cancelled_branch, 1u);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    // Had the abandoned wait been handed the mutex, this would fail.
    auto free = mutex.try_lock();
    EXPECT_TRUE(free);
}

} // namespace
} // namespace mirelo
