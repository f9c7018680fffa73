// The input side of a Lua run: the channel that carries the user's typed text to the run,
// and the run's reader that turns the chunks into what `io.read` returns.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "mirelo/adapter.hpp"
#include "mirelo/input_queue.hpp"

namespace mirelo::lua {

// The receiving end as the run sees it: waits at most `wait` for the next chunk.
class ChunkReceiver {
public:
    enum class Status { Chunk, TimedOut, Closed };
    virtual ~ChunkReceiver() = default;
    // Chunk: `chunk` holds the next chunk. Closed: the sender is gone and nothing is left.
    virtual Status receive(std::string& chunk, std::chrono::milliseconds wait) = 0;
};

// The run's typed input: the adapter's input queue, whose chunks no longer count against
// its limit once received. Sending never blocks; once closed (end of input, cancel, or
// the run's entry being replaced) the receiver drains what was sent and then sees Closed
// at once.
class InputChannel final : public ChunkReceiver {
public:
    explicit InputChannel(std::size_t limit = adapter::kMaxQueuedInputBytes) noexcept
        : queue_(limit) {}
    // False when the channel is already closed, or when the chunk would take the bytes
    // waiting for the receiver past the limit (nothing of it is queued then).
    bool send(std::string chunk) { return queue_.push(std::move(chunk)); }
    void close() { queue_.end(); }
    Status receive(std::string& chunk, std::chrono::milliseconds wait) override;

private:
    adapter::InputQueue queue_;
};

// The format `io.read` was given.
struct ReadFormat {
    enum class Kind { Line, LineKeepEnd, Number, All, Count };
    Kind kind = Kind::Line;
    std::int64_t count = 0;
};

// What a read produced. Text: in the reader's `result()`. Number: in `number()`.
enum class ReadStatus { Text, Number, Nil, Cancelled };

// The run's input buffer over its chunk receiver; used by the run's thread only. Every
// wait for input checks the cancel flag first and waits at most 60 ms at a time. A read
// that has waited one such interval with nothing come tells `on_wait` (true), and tells
// it again (false) when it stops waiting, however that happens.
class StdinReader {
public:
    static constexpr std::chrono::milliseconds kPollInterval{60};
    using WaitListener = std::function<void(bool waiting)>;

    StdinReader(ChunkReceiver& receiver, const std::atomic<bool>& cancel_flag,
                WaitListener on_wait = {})
        : receiver_(receiver), cancel_(cancel_flag), on_wait_(std::move(on_wait)) {}

    ReadStatus read(const ReadFormat& format);
    const std::string& result() const noexcept { return result_; }
    double number() const noexcept { return number_; }

private:
    enum class Recv { Chunk, Eof, Cancelled };
    Recv receive_more();
    std::string_view buffered() const noexcept { return std::string_view(buffer_).substr(start_); }
    void consume(std::size_t n);
    // At end of input: all that is buffered, unchanged, or Nil when nothing is.
    ReadStatus take_rest();
    ReadStatus read_line(bool keep_end);
    ReadStatus read_number();
    ReadStatus read_all();
    ReadStatus read_count(std::int64_t n);

    ChunkReceiver& receiver_;
    const std::atomic<bool>& cancel_;
    WaitListener on_wait_;
    std::string buffer_; // received, not yet read, from start_ on
    std::size_t start_ = 0;
    std::string chunk_; // reused for receiving
    std::string result_;
    double number_ = 0;
};

// Parses the text of the "n" format: white space around, an optional sign, decimal
// digits with optional fraction and exponent, or inf / infinity / nan in any case.
bool parse_read_number(std::string_view text, double& out);

} // namespace mirelo::lua
