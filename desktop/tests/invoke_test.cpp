// The reply channel of a page call and the async runtime the commands run on.
#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "async_runtime.hpp"
#include "invoke.hpp"

using namespace mirelo::desktop;
using nlohmann::ordered_json;

namespace {

// Collects what a reply sends. The sender may run on any thread, hence the lock, and it points
// back to this object, so the recorder must outlive each reply made from it.
struct Recorder {
    std::mutex mutex;
    std::vector<CommandResult> results;
    Reply::Sender sender() {
        return [this](CommandResult r) {
            std::lock_guard lock(mutex);
            results.push_back(std::move(r));
        };
    }
};

} // namespace

TEST(Reply, TheFirstSendWinsAcrossCopiesAndThreads) {
    Recorder rec;
    {
        // The inner scope drops the last copy before the results are counted, so an extra
        // rejection sent on destruction would show up too.
        Reply reply("read_file", rec.sender());
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            // Any of the eight values may win the race, so the check below asks only for a
            // success, not for a certain number.
            threads.emplace_back([copy = reply, i] { copy.resolve(i); });
        }
        for (auto& t : threads) {
            t.join();
        }
        EXPECT_TRUE(reply.sent());
        reply.reject("late");
    }
    ASSERT_EQ(rec.results.size(), 1u);
    EXPECT_TRUE(rec.results.front().has_value());
}

TEST(Reply, ADroppedCallIsRejectedNotLeftHanging) {
    Recorder rec;
    { Reply reply("start_run", rec.sender()); }
    ASSERT_EQ(rec.results.size(), 1u);
    ASSERT_FALSE(rec.results.front());
    EXPECT_EQ(rec.results.front().error(), "Command start_run ended without a reply");
}

TEST(Reply, NotFoundText) {
    EXPECT_EQ(command_not_found_text("Read_File"), "Command Read_File not found");
}

TEST(ManagedState, OneValuePerType) {
    ManagedState state;
    EXPECT_EQ(state.get<int>(), nullptr);
    auto first = std::make_shared<int>(1);
    EXPECT_TRUE(state.manage(first));
    // A second value of the same type is refused and the first pointer stays in place.
    EXPECT_FALSE(state.manage(std::make_shared<int>(2)));
    EXPECT_EQ(state.get<int>(), first);
    EXPECT_EQ(state.get<double>(), nullptr);
}

TEST(AsyncRuntime, RunsTasksAndBlockingJobsOffTheCallingThread) {
    AsyncRuntime runtime;
    const auto caller = std::this_thread::get_id();
    std::promise<std::thread::id> task;
    std::promise<std::thread::id> job;
    asio::post(runtime.io(), [&] { task.set_value(std::this_thread::get_id()); });
    asio::post(runtime.blocking(), [&] { job.set_value(std::this_thread::get_id()); });
    // Waiting here also keeps the promises alive until the posted lambdas, which refer to them,
    // have set them.
    EXPECT_NE(task.get_future().get(), caller);
    EXPECT_NE(job.get_future().get(), caller);

    // Coroutine tasks, the form the commands take.
    std::promise<int> coroutine;
    asio::co_spawn(
        runtime.io(),
        [&]() -> asio::awaitable<void> {
            // The timer makes the coroutine suspend and resume on the runtime, where a plain
            // return would not test that.
            asio::steady_timer timer(co_await asio::this_coro::executor);
            timer.expires_after(std::chrono::milliseconds(5));
            co_await timer.async_wait(asio::use_awaitable);
            coroutine.set_value(42);
        },
        asio::detached);
    EXPECT_EQ(coroutine.get_future().get(), 42);
    // Stopping twice must be harmless.
    runtime.stop();
    runtime.stop();
}
