// Typed input on its way to a run's program, in both adapters: the request loop pushes
// the text of each `stdin` request and never blocks; the run's side takes the chunks in
// order. The queue holds at most `limit` bytes its taker has not released yet; a chunk
// that would take it past the limit is refused whole, so a program that never reads
// cannot make the adapter grow without bound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "mirelo/adapter.hpp"

namespace mirelo::adapter {

class InputQueue {
public:
    enum class Take {
        Chunk,    // `chunk` holds the next chunk
        TimedOut, // nothing came within the wait
        Ended,    // the input has ended and nothing of it is left
    };

    explicit InputQueue(std::size_t limit = kMaxQueuedInputBytes) noexcept : limit_(limit) {}
    InputQueue(const InputQueue&) = delete;
    InputQueue& operator=(const InputQueue&) = delete;

    // False, with nothing queued, once the input has ended or when `chunk` would take the
    // held bytes past the limit. An empty chunk is accepted and queues nothing.
    bool push(std::string chunk);
    // Ends the input; what is queued is still taken.
    void end();
    // Ends the input and drops what is queued; nothing is held any more.
    void discard();
    // The next chunk, waiting at most `wait` (without one, until a chunk comes or the
    // input ends). A chunk taken stays held until `release`.
    Take take(std::string& chunk, std::optional<std::chrono::milliseconds> wait = std::nullopt);
    // The taker is done with `bytes` of what it took: they no longer count.
    void release(std::size_t bytes);
    // Bytes pushed and not released (queued, or taken and not done with).
    std::size_t held();

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> chunks_;
    std::size_t held_ = 0;
    std::size_t limit_;
    bool ended_ = false;
};

} // namespace mirelo::adapter
