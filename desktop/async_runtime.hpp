// The async runtime the commands run on: one io_context served by a few worker threads
// (tasks, timers, sockets, child-process pipes) and a thread pool for blocking work.
// Both start on first use, that is with the first command that needs them.
#pragma once

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <asio.hpp>

namespace mirelo::desktop {

class AsyncRuntime {
public:
    AsyncRuntime();
    ~AsyncRuntime();
    AsyncRuntime(const AsyncRuntime&) = delete;
    AsyncRuntime& operator=(const AsyncRuntime&) = delete;

    // The tasks' io_context; its worker threads are started on the first call.
    asio::io_context& io();
    // The pool for blocking work (file system, catalog queries), started on first call.
    asio::thread_pool& blocking();

    // Stops both and joins their threads; pending work is dropped. Idempotent.
    void stop();

private:
    asio::io_context io_;
    std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::vector<std::thread> workers_;
    std::unique_ptr<asio::thread_pool> blocking_;
    std::once_flag io_started_;
    std::once_flag blocking_started_;
    std::mutex stop_mutex_;
    bool stopped_ = false;
};

} // namespace mirelo::desktop
