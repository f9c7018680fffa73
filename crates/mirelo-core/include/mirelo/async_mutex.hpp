// A mutex for coroutines on the async runtime: waiting for it suspends the task instead
// of blocking its thread, so it may be held across co_await (a whole line read, a wait
// for a process). Waiters are served in arrival order; a waiting lock() can be
// cancelled like any other asynchronous operation.
#pragma once

#include <optional>
#include <utility>

#include <asio.hpp>
#include <asio/experimental/concurrent_channel.hpp>

namespace mirelo {

class AsyncMutex {
public:
    // Unlocks its mutex when it goes out of scope.
    class Guard {
    public:
        Guard() noexcept = default;
        explicit Guard(AsyncMutex* m) noexcept : mutex_(m) {}
        Guard(Guard&& o) noexcept : mutex_(std::exchange(o.mutex_, nullptr)) {}
        Guard& operator=(Guard&& o) noexcept {
            if (this != &o) {
                unlock();
                mutex_ = std::exchange(o.mutex_, nullptr);
            }
            return *this;
        }
        ~Guard() { unlock(); }
        void unlock() noexcept {
            if (mutex_ != nullptr) {
                std::exchange(mutex_, nullptr)->unlock();
            }
        }

    private:
        AsyncMutex* mutex_ = nullptr;
    };

    explicit AsyncMutex(const asio::any_io_executor& ex) : slot_(ex, 1) {}
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    // Suspends until the mutex is this task's. Throws asio::system_error when cancelled.
    asio::awaitable<Guard> lock() {
        // The channel holds one token while the mutex is taken; a second send waits.
        // A free mutex is taken at once, without a trip through the scheduler.
        if (!slot_.try_send(asio::error_code{}, true)) {
            co_await slot_.async_send(asio::error_code{}, true, asio::use_awaitable);
        }
        co_return Guard(this);
    }

    // Takes the mutex when it is free, without waiting.
    std::optional<Guard> try_lock() {
        if (!slot_.try_send(asio::error_code{}, true)) {
            return std::nullopt;
        }
        return Guard(this);
    }

private:
    // Taking the token lets the first waiting sender put its own in.
    void unlock() noexcept {
        slot_.try_receive([](asio::error_code, bool) {});
    }

    asio::experimental::concurrent_channel<void(asio::error_code, bool)> slot_;
};

} // namespace mirelo
