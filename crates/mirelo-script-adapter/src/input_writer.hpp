// Typed input on its way to a child process. The request loop only queues text here and
// never blocks; a thread of the writer's own copies the queue into the child's standard
// input, so a child that never reads its input cannot hold up `stdin`, `cancel` or any
// other request. The queue holds at most `limit` bytes that have not reached the child
// yet, from the moment the writer exists: a writer made before its program starts (while
// the program is being built) keeps what is typed meanwhile and hands it over at start.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "mirelo/adapter.hpp"
#include "mirelo/input_queue.hpp"
#include "mirelo/platform/descriptor.hpp"
#include "mirelo/platform/wakeup.hpp"

namespace mirelo::script {

class InputWriter {
public:
    // Queues input until start() gives it somewhere to go.
    explicit InputWriter(std::size_t limit = adapter::kMaxQueuedInputBytes);
    // Writes into `pipe`, the write end of the child's input pipe, at once.
    explicit InputWriter(platform::UniqueFd pipe,
                         std::size_t limit = adapter::kMaxQueuedInputBytes);
    InputWriter(const InputWriter&) = delete;
    InputWriter& operator=(const InputWriter&) = delete;
    // Stops the thread and closes the descriptor.
    ~InputWriter();

    // Takes `fd` and writes into it what is queued and all that follows. With `terminal`,
    // `fd` is the master of the pseudo-terminal that is the child's input, and the text
    // is typed into it: while the terminal reads whole lines, a line longer than
    // kTerminalLinePart bytes is handed over in parts (the terminal would drop what goes
    // past its line buffer), and the end of input is the terminal's end-of-file
    // character, as a user types it; the terminal stays open until stop(). Once stopped,
    // the descriptor is closed at once.
    // Throws std::system_error when no thread can be had (the descriptor is closed).
    void start(platform::UniqueFd fd, bool terminal = false);

    // Queues `data` for the child; false once input was ended or the pipe broke, and
    // false (nothing queued) when `data` would take the unwritten bytes past the limit.
    bool push(std::string_view data);
    // Ends the input: what is queued is still written, then the input ends.
    void finish();
    // True while typed text is queued or on its way into the child.
    bool has_pending();
    // Drops whatever is still queued, closes the descriptor and waits for the thread;
    // used when the child has ended. Idempotent.
    void stop();

    // The longest piece of a line that is typed into a terminal at once.
    static constexpr std::size_t kTerminalLinePart = 1024;

private:
    void write_loop();
    // Writes all of `data`, waiting for the descriptor while it is full; false on a
    // broken pipe or a stop request.
    bool write_all(std::string_view data);
    // `data` as typed into the terminal; `at_end` adds the end of input.
    std::string typed(std::string_view data, bool at_end);

    int fd_ = -1;
    bool terminal_ = false;
    std::size_t line_run_ = 0; // bytes typed since the terminal last took a line
    platform::Wakeup wake_;    // interrupts a wait for a full pipe
    // A chunk the thread took is released once written: until then it counts too.
    adapter::InputQueue queue_;
    std::mutex mutex_; // start() against stop()
    std::atomic<bool> stopping_ = false;
    std::thread thread_;
};

} // namespace mirelo::script
