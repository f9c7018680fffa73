// Typed input on its way to a child process. The request loop only queues text here and
// never blocks; a thread of the writer's own copies the queue into the child's
// standard-input pipe, so a child that never reads its input cannot hold up `stdin`,
// `cancel` or any other request. The queue holds at most `limit` bytes that have not
// reached the pipe yet.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "mirelo/adapter.hpp"

namespace mirelo::script {

class InputWriter {
public:
    // Takes ownership of `pipe_fd`, the write end of the child's standard input.
    explicit InputWriter(int pipe_fd, std::size_t limit = adapter::kMaxQueuedInputBytes);
    InputWriter(const InputWriter&) = delete;
    InputWriter& operator=(const InputWriter&) = delete;
    // Stops the thread and closes the pipe.
    ~InputWriter();

    // Queues `data` for the child; false once input was ended or the pipe broke, and
    // false (nothing queued) when `data` would take the unwritten bytes past the limit.
    bool push(std::string_view data);
    // Ends the input: what is queued is still written, then the pipe is closed.
    void finish();
    // True while typed text is queued or on its way into the pipe.
    bool has_pending();
    // Drops whatever is still queued, closes the pipe and waits for the thread; used
    // when the child has ended. Idempotent.
    void stop();

private:
    void write_loop();
    // Writes all of `data`, waiting for the pipe while it is full; false on a broken
    // pipe or a stop request.
    bool write_all(std::string_view data);

    int pipe_fd_;
    int wake_fd_; // eventfd that interrupts a wait for a full pipe
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::string> queue_;
    std::size_t pending_bytes_ = 0; // queued, or taken by the thread and not yet written
    std::size_t limit_;
    bool finished_ = false;
    bool stopping_ = false;
    bool broken_ = false;
    std::thread thread_;
};

} // namespace mirelo::script
