/*
 * Starts the io_context workers and the blocking pool lazily, each behind its own once_flag, and
 * shuts both down in stop(), which the destructor also calls.
 */
#include "async_runtime.hpp"

#include <algorithm>

namespace mirelo::desktop {
namespace {

unsigned worker_count() {
    return std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
}

} // namespace

AsyncRuntime::AsyncRuntime() = default;

AsyncRuntime::~AsyncRuntime() {
    stop();
}

asio::io_context& AsyncRuntime::io() {
    std::call_once(io_started_, [this] {
        std::lock_guard lock(stop_mutex_);
        // After stop() the context is still returned, but no thread runs it.
        if (stopped_) {
            return;
        }
        // The guard must exist before the workers start: run() returns as soon as it finds no
        // work.
        work_ = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(
            io_.get_executor());
        for (unsigned i = 0; i < worker_count(); ++i) {
            workers_.emplace_back([this] { io_.run(); });
        }
    });
    return io_;
}

asio::thread_pool& AsyncRuntime::blocking() {
    std::call_once(blocking_started_, [this] {
        std::lock_guard lock(stop_mutex_);
        // Sized like the machine: blocking jobs mostly wait on the disk.
        blocking_ =
            std::make_unique<asio::thread_pool>(std::max(4u, std::thread::hardware_concurrency()));
        if (stopped_) {
            blocking_->stop();
        }
    });
    return *blocking_;
}

void AsyncRuntime::stop() {
    std::unique_lock lock(stop_mutex_);
    if (stopped_) {
        return;
    }
    stopped_ = true;
    work_.reset();
    io_.stop();
    std::vector<std::thread> workers = std::move(workers_);
    // Joining with the mutex held would deadlock with a task that is making the first call to io()
    // or blocking().
    lock.unlock();
    for (std::thread& t : workers) {
        t.join();
    }
    if (blocking_) {
        blocking_->stop();
        blocking_->join();
    }
}

} // namespace mirelo::desktop
