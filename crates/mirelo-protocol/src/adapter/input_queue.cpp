/*
 * Hands chunks of bytes from pushing threads to a taking one under a byte limit, with one mutex
 * guarding the chunks, the byte count and the end flag. A taken chunk still counts against the
 * limit until release is called with its size. After end, queued chunks can still be taken before
 * Ended is reported, while discard drops them at once.
 */
#include "mirelo/input_queue.hpp"

#include <algorithm>

namespace mirelo::adapter {

bool InputQueue::push(std::string chunk) {
    {
        std::lock_guard lock(mutex_);
        // The subtraction cannot wrap as long as held_ stays within limit_: with a limit of 10 and
        // 7 held, 3 more bytes fit and 4 are refused.
        if (ended_ || chunk.size() > limit_ - held_) {
            return false;
        }
        if (chunk.empty()) {
            return true;
        }
        held_ += chunk.size();
        chunks_.push_back(std::move(chunk));
    }
    ready_.notify_one();
    return true;
}

void InputQueue::end() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    ready_.notify_all();
}

void InputQueue::discard() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        chunks_.clear();
        held_ = 0;
    }
    ready_.notify_all();
}

InputQueue::Take InputQueue::take(std::string& chunk,
                                  std::optional<std::chrono::milliseconds> wait) {
    std::unique_lock lock(mutex_);
    const auto ready = [&] { return ended_ || !chunks_.empty(); };
    if (wait) {
        if (!ready_.wait_for(lock, *wait, ready)) {
            return Take::TimedOut;
        }
    } else {
        ready_.wait(lock, ready);
    }
    if (chunks_.empty()) {
        return Take::Ended;
    }
    chunk = std::move(chunks_.front());
    chunks_.pop_front();
    return Take::Chunk;
}

void InputQueue::release(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    // A discard in between has let go of everything already.
    held_ -= std::min(held_, bytes);
}

std::size_t InputQueue::held() {
    std::lock_guard lock(mutex_);
    return held_;
}

} // namespace mirelo::adapter
