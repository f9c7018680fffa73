// Helpers for tests of coroutine code: an io_context run by background threads, a way
// to run one awaitable to its end from the test's thread, and an event sink that
// records events and lets the test wait for one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include "mirelo/events.hpp"

namespace mirelo::test {

// An io_context kept running by `threads` threads until destruction.
class IoThreads {
public:
    explicit IoThreads(int threads = 2) : work_(asio::make_work_guard(io_)) {
        for (int i = 0; i < threads; ++i) {
            threads_.emplace_back([this] { io_.run(); });
        }
    }
    IoThreads(const IoThreads&) = delete;
    IoThreads& operator=(const IoThreads&) = delete;
    ~IoThreads() {
        work_.reset();
        io_.stop();
        for (auto& t : threads_) {
            t.join();
        }
    }

    asio::io_context& io() { return io_; }
    asio::any_io_executor executor() { return io_.get_executor(); }
    // A pool for blocking work beside the io_context, as the program has.
    asio::any_io_executor blocking() { return blocking_.get_executor(); }

    // Runs the awaitable on the io_context and waits for its result (rethrowing).
    template <class T> T run(asio::awaitable<T> task) {
        return asio::co_spawn(io_, std::move(task), asio::use_future).get();
    }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
    asio::thread_pool blocking_{2};
};

struct RecordedEvent {
    std::string name;
    nlohmann::ordered_json payload;
};

// Records every event; tests wait for one that matches.
class RecordingSink : public EventSink {
public:
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        {
            std::lock_guard lock(mutex_);
            events_.push_back({std::string(event), payload});
        }
        changed_.notify_all();
    }

    std::vector<RecordedEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // Waits until `pred` holds for the events recorded so far; false on time-out.
    bool wait_until(const std::function<bool(const std::vector<RecordedEvent>&)>& pred,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return pred(events_); });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<RecordedEvent> events_;
};

} // namespace mirelo::test
