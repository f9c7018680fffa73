// The desktop side of one adapter process: start it with piped standard streams, speak
// the adapter protocol over them (mirelo/wire.hpp holds the messages), and end it.
//
// Every operation is a coroutine on the async runtime. The client's four parts each sit
// behind their own lock and no operation holds two at once: the request counter, the
// writer (the adapter's standard input), the reader (its standard output, buffered)
// and the child process. Several tasks may send at the same time; one reads at a time.
// The operations take the client by reference: keep its AdapterClientPtr alive until
// they complete.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio.hpp>
#include <nlohmann/json.hpp>
#include <spdlog/logger.h>

#include "mirelo/async_slot.hpp"
#include "mirelo/error.hpp"
#include "mirelo/platform/process.hpp"
#include "mirelo/wire.hpp"

namespace mirelo {

inline constexpr std::chrono::milliseconds kInitializeTimeLimit{10'000};
inline constexpr std::chrono::milliseconds kShutdownGrace{500};
inline constexpr std::size_t kAdapterReadBuffer = 8192;

class AdapterClient;
using AdapterClientPtr = std::shared_ptr<AdapterClient>;

// Starts `program` with `args`, standard input and output piped and standard error on
// the null device, in a process group of its own, in `working_dir` when that is an
// existing folder (else in this program's current folder), with a session mark of its
// own that everything it starts inherits. Nothing is sent yet.
Result<AdapterClientPtr>
spawn_adapter_process(const asio::any_io_executor& ex, const std::filesystem::path& program,
                      const std::vector<std::string>& args,
                      const std::optional<std::filesystem::path>& working_dir);

// Writes one request line and returns its id once the line is written; never waits for
// the answer.
asio::awaitable<Result<std::uint64_t>>
send_adapter_request(AdapterClient& client, std::string method, nlohmann::json params);

// The next message of the adapter; none at the end of its output. Blank lines give the
// "adapter/noop" message and malformed ones the "adapter/log" message (logged).
asio::awaitable<Result<std::optional<RpcMessage>>> read_adapter_message(AdapterClient& client);

// Hands every complete line of one read of the adapter's output to `visitor`, in order,
// decoded as read_adapter_message decodes them, output notifications in their usual form
// on a fast road that builds no message. Lines already buffered go out without a read.
// With `wait` false, answers NoneYet instead of waiting when no complete line has come.
// Failures as read_adapter_message's; the reader lock is held for the whole call.
asio::awaitable<Result<AdapterLines>> read_adapter_lines(AdapterClient& client,
                                                         AdapterLineVisitor& visitor, bool wait);

// Reads until the answer to request `id` and checks it. No time limit of its own.
asio::awaitable<Result<InitializeResult>> await_initialize_response(AdapterClient& client,
                                                                    std::uint64_t id);

// Sends `initialize` and waits at most `limit` for its answer.
asio::awaitable<Result<InitializeResult>>
initialize_adapter(AdapterClient& client, std::chrono::milliseconds limit = kInitializeTimeLimit);

// Asks the adapter to shut down, gives it `grace` to exit, then kills it. Never fails.
asio::awaitable<void> shutdown_adapter_process(AdapterClient& client,
                                               std::chrono::milliseconds grace = kShutdownGrace);

// Ends the adapter and every process it started: its tree, and every process of its
// session, also one that detached itself or that outlived a killed adapter. Never fails.
asio::awaitable<void> kill_adapter_tree(AdapterClient& client);

// The logger of skipped adapter messages ("mirelo_core::protocol"); it shares the sinks
// of the default logger at its first use.
std::shared_ptr<spdlog::logger> protocol_logger();

class AdapterClient {
public:
    // Use spawn_adapter_process.
    AdapterClient(const asio::any_io_executor& ex, platform::Process process,
                  std::string session_mark);
    AdapterClient(const AdapterClient&) = delete;
    AdapterClient& operator=(const AdapterClient&) = delete;
    // Closes the adapter's input and kills the adapter if it still runs (its own
    // children are left alone: that takes kill_adapter_tree).
    ~AdapterClient();

    // The adapter's process id (stays known after it has been reaped).
    pid_t pid() const noexcept { return pid_; }
    // The session mark of the adapter and of every process it starts.
    const std::string& session_mark() const noexcept { return session_mark_; }

private:
    friend asio::awaitable<Result<std::uint64_t>> send_adapter_request(AdapterClient&, std::string,
                                                                       nlohmann::json);
    friend asio::awaitable<Result<std::optional<RpcMessage>>> read_adapter_message(AdapterClient&);
    friend asio::awaitable<Result<AdapterLines>> read_adapter_lines(AdapterClient&,
                                                                    AdapterLineVisitor&, bool);
    friend asio::awaitable<void> shutdown_adapter_process(AdapterClient&,
                                                          std::chrono::milliseconds);
    friend asio::awaitable<void> kill_adapter_tree(AdapterClient&);

    // Hands the lines of one read to `visitor` (see read_adapter_lines), every one as its
    // message unless `fast`.
    asio::awaitable<Result<AdapterLines>> read_lines(AdapterLineVisitor& visitor, bool wait,
                                                     bool fast);

    // Waits (child lock held) until the child has exited, at most `limit` when given;
    // true once it has been reaped.
    asio::awaitable<bool> wait_child(std::optional<std::chrono::milliseconds> limit);

    asio::any_io_executor executor_;
    pid_t pid_;
    std::string session_mark_;

    std::mutex next_id_mutex_;
    std::uint64_t next_id_ = 1;

    AsyncMutex writer_mutex_;
    asio::posix::stream_descriptor writer_;

    AsyncMutex reader_mutex_;
    asio::posix::stream_descriptor reader_;
    LineBuffer read_buffer_;
    bool read_ended_ = false;
    bool reader_non_blocking_ = false; // set for reads that must not wait
    std::string output_text_;          // the text of the output line being handed out
    std::string output_scratch_;       // a repaired copy of a line that was not UTF-8

    AsyncMutex child_mutex_;
    platform::Process child_;
};

} // namespace mirelo
