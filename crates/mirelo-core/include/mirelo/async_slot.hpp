// An asynchronous mutex for coroutines on an Asio executor, and the session slot built
// on it: an optional value that only the holder of the lock may look at or change.
//
// A task waiting for the lock suspends instead of blocking its thread, so a slot can be
// held across co_awaits (a write, a process start) without stalling the io_context.
// Waiters are served in arrival order; a waiter whose operation is cancelled (for
// example by `co_await (slot.lock() || timer.async_wait(...))`) leaves the queue and
// completes with `asio::error::operation_aborted`.
//
// Thread-safe: lock and unlock may happen on any thread of a multi-threaded io_context.
// The mutex itself needs no executor, so it can live in objects made before any
// io_context exists (the core object); each waiter completes on its own executor.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/error.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace mirelo {

class AsyncMutex {
public:
    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;
    // Destroying a mutex that is locked or has waiters is a programming error.
    ~AsyncMutex() = default;

    // Takes the lock without waiting; false when it is held.
    bool try_lock() {
        std::lock_guard lock(mutex_);
        if (locked_) {
            return false;
        }
        locked_ = true;
        return true;
    }

    // Completes with `void(std::error_code)` once the caller holds the lock (no error),
    // or with operation_aborted when the wait was cancelled (the lock is not held then).
    template <class CompletionToken> auto async_lock(CompletionToken&& token) {
        return asio::async_initiate<CompletionToken, void(std::error_code)>(
            [this](auto handler) { start_wait(std::move(handler)); }, token);
    }

    // Releases the lock, handing it straight to the oldest waiter if there is one.
    void unlock() {
        Waiter* next = nullptr;
        {
            std::lock_guard lock(mutex_);
            next = head_;
            if (next == nullptr) {
                locked_ = false;
                return;
            }
            pop_front();
            next->queued = false;
        }
        next->complete({});
    }

private:
    struct Waiter {
        Waiter* next = nullptr;
        Waiter* prev = nullptr;
        bool queued = false;
        // Posts the handler with `ec` to its executor; the waiter is freed there.
        virtual void complete(std::error_code ec) = 0;

    protected:
        ~Waiter() = default;
    };

    template <class Handler> struct WaiterFor final : Waiter {
        using Executor = asio::associated_executor_t<Handler>;

        WaiterFor(Handler h)
            : handler(std::move(h)),
              work(asio::make_work_guard(asio::get_associated_executor(handler))) {}

        void complete(std::error_code ec) override {
            auto executor = work.get_executor();
            // Owned by the posted function: an io_context destroyed before running it
            // frees the waiter and its handler with it.
            asio::post(executor, [self = std::unique_ptr<WaiterFor>(this), ec]() mutable {
                // Runs where cancellation is emitted, so clearing the slot cannot race
                // with a cancellation in flight.
                asio::get_associated_cancellation_slot(self->handler).clear();
                Handler h = std::move(self->handler);
                self.reset();
                std::move(h)(ec);
            });
        }

        Handler handler;
        asio::executor_work_guard<Executor> work;
    };

    template <class Handler> void start_wait(Handler handler) {
        auto* waiter = new WaiterFor<Handler>(std::move(handler));
        // Installed before the waiter is queued, while nothing else can see it: the
        // slot belongs to the caller's executor, which is where this initiation runs.
        auto slot = asio::get_associated_cancellation_slot(waiter->handler);
        if (slot.is_connected()) {
            slot.template emplace<CancelWait>(this, waiter);
        }
        {
            std::lock_guard lock(mutex_);
            if (locked_) {
                push_back(waiter);
                waiter->queued = true;
                return;
            }
            locked_ = true;
        }
        waiter->complete({});
    }

    // Installed in the waiter's cancellation slot while it waits.
    struct CancelWait {
        AsyncMutex* self;
        Waiter* waiter;
        void operator()(asio::cancellation_type type) {
            // Nothing has happened yet, so every kind of cancellation can be honoured.
            if (type == asio::cancellation_type::none) {
                return;
            }
            {
                std::lock_guard lock(self->mutex_);
                if (!waiter->queued) {
                    return; // already granted: its completion is on its way
                }
                self->unlink(waiter);
                waiter->queued = false;
            }
            waiter->complete(asio::error::operation_aborted);
        }
    };

    void push_back(Waiter* w) {
        w->next = nullptr;
        w->prev = tail_;
        if (tail_ != nullptr) {
            tail_->next = w;
        } else {
            head_ = w;
        }
        tail_ = w;
    }
    void pop_front() { unlink(head_); }
    void unlink(Waiter* w) {
        (w->prev ? w->prev->next : head_) = w->next;
        (w->next ? w->next->prev : tail_) = w->prev;
        w->next = w->prev = nullptr;
    }

    std::mutex mutex_;
    bool locked_ = false;
    Waiter* head_ = nullptr;
    Waiter* tail_ = nullptr;
};

// An optional value behind an AsyncMutex: a session slot of the core. Empty when made.
//
//     auto guard = co_await slot.lock();
//     if (*guard) { ... (*guard)->field ... }
//     guard->reset();                       // empty the slot
//     auto taken = guard.take();            // move the value out, leaving it empty
//
// The lock is released when the guard goes out of scope (or by guard.unlock()).
template <class T> class AsyncSlot {
public:
    class Guard {
    public:
        Guard(Guard&& o) noexcept : slot_(std::exchange(o.slot_, nullptr)) {}
        Guard& operator=(Guard&& o) noexcept {
            if (this != &o) {
                unlock();
                slot_ = std::exchange(o.slot_, nullptr);
            }
            return *this;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { unlock(); }

        std::optional<T>& operator*() const noexcept { return slot_->value_; }
        std::optional<T>* operator->() const noexcept { return &slot_->value_; }
        // Moves the value out, leaving the slot empty.
        std::optional<T> take() { return std::exchange(slot_->value_, std::nullopt); }
        // Stores `value`, answering what the slot held before.
        std::optional<T> replace(T value) { return std::exchange(slot_->value_, std::move(value)); }

        void unlock() noexcept {
            if (slot_ != nullptr) {
                std::exchange(slot_, nullptr)->mutex_.unlock();
            }
        }

    private:
        friend class AsyncSlot;
        explicit Guard(AsyncSlot* slot) noexcept : slot_(slot) {}
        AsyncSlot* slot_;
    };

    AsyncSlot() = default;
    AsyncSlot(const AsyncSlot&) = delete;
    AsyncSlot& operator=(const AsyncSlot&) = delete;

    // Waits for the lock. Cancelling the wait throws asio's operation_aborted error.
    asio::awaitable<Guard> lock() {
        co_await mutex_.async_lock(asio::use_awaitable);
        co_return Guard(this);
    }
    // The lock when it is free now; none otherwise.
    std::optional<Guard> try_lock() {
        if (!mutex_.try_lock()) {
            return std::nullopt;
        }
        return Guard(this);
    }

private:
    AsyncMutex mutex_;
    std::optional<T> value_;
};

} // namespace mirelo
