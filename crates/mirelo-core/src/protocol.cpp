#include "mirelo/protocol.hpp"

#include <tuple>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "mirelo/log.hpp"

namespace mirelo {

using nlohmann::json;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);
// Locks are taken with `co_await m.async_lock(asio::use_awaitable)` and held by a
// std::unique_lock adopting them; a wait that is cancelled throws and holds nothing.

// Built outside the coroutines: GCC 12 cannot compile braced lists of string literals
// inside a coroutine body.
json initialize_params() {
    return json{{"protocol", kProtocolId},
                {"client_name", "Mirelo"},
                {"client_version", software_version()}};
}

} // namespace

std::shared_ptr<spdlog::logger> protocol_logger() {
    static const std::shared_ptr<spdlog::logger> logger = named_logger("mirelo_core::protocol");
    return logger;
}

AdapterClient::AdapterClient(const asio::any_io_executor& ex, platform::Process process,
                             std::string session_mark)
    : executor_(ex), pid_(process.pid()), session_mark_(std::move(session_mark)),
      writer_(ex, process.stdin_pipe().release()), reader_(ex, process.stdout_pipe().release()),
      child_(std::move(process)) {}

AdapterClient::~AdapterClient() {
    asio::error_code ignored;
    writer_.close(ignored);
    reader_.close(ignored);
    // child_'s destructor kills and reaps an adapter that still runs.
}

Result<AdapterClientPtr>
spawn_adapter_process(const asio::any_io_executor& ex, const std::filesystem::path& program,
                      const std::vector<std::string>& args,
                      const std::optional<std::filesystem::path>& working_dir) {
    // A write to an adapter that has gone must fail as a value, not end this program.
    platform::ignore_sigpipe();
    std::error_code ec;
    const auto metadata = std::filesystem::status(program, ec);
    if (ec || !std::filesystem::exists(metadata)) {
        return fail(CoreError::not_found(
            fmt::format("Adapter executable not found: {}", program.string())));
    }
    platform::SpawnOptions options;
    options.argv.push_back(program.string());
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.stdin_mode = platform::Stdio::Pipe;
    options.stdout_mode = platform::Stdio::Pipe;
    options.stderr_mode = platform::Stdio::Null;
    if (working_dir && std::filesystem::is_directory(*working_dir, ec)) {
        options.working_dir = *working_dir;
    }
    options.session_mark = platform::new_session_mark();
    auto process = platform::spawn_process(options);
    if (!process) {
        return fail(CoreError::adapter(fmt::format("Failed to spawn adapter '{}': {}",
                                                   program.string(), process.error().message())));
    }
    if (!process->stdin_pipe()) {
        return fail(CoreError::adapter("Failed to capture adapter stdin"));
    }
    if (!process->stdout_pipe()) {
        return fail(CoreError::adapter("Failed to capture adapter stdout"));
    }
    return std::make_shared<AdapterClient>(ex, std::move(*process),
                                           std::move(options.session_mark));
}

asio::awaitable<Result<std::uint64_t>> send_adapter_request(AdapterClient& client,
                                                            std::string method, json params) {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(client.next_id_mutex_);
        id = client.next_id_++;
    }
    auto line = encode_request(id, method, params);
    if (!line) {
        co_return fail(CoreError::json(std::move(line.error())));
    }
    co_await client.writer_mutex_.async_lock(asio::use_awaitable);
    std::unique_lock guard(client.writer_mutex_, std::adopt_lock);
    auto [ec, written] = co_await asio::async_write(client.writer_, asio::buffer(*line), use_tuple);
    if (ec) {
        co_return fail(CoreError::io(ec));
    }
    co_return id;
}

namespace {

// Hands one raw line to `visitor`, output notifications on the fast road when `fast`;
// false when it stops there.
bool visit_line(std::string_view raw, bool fast, std::string& text, std::string& scratch,
                AdapterLineVisitor& visitor) {
    OutputStream stream;
    if (fast && decode_adapter_output(raw, stream, text, scratch)) {
        return visitor.output(stream, text);
    }
    DecodedLine decoded = decode_adapter_line(raw);
    if (decoded.malformed) {
        protocol_logger()->warn("Skipping malformed adapter JSON-RPC message: {}",
                                *decoded.malformed);
    }
    return visitor.message(std::move(decoded.message));
}

// Keeps the first message it is given.
struct FirstMessage final : AdapterLineVisitor {
    bool output(OutputStream, std::string_view) override { return false; }
    bool message(RpcMessage&& m) override {
        first = std::move(m);
        return false;
    }
    std::optional<RpcMessage> first;
};

} // namespace

asio::awaitable<Result<AdapterLines>> AdapterClient::read_lines(AdapterLineVisitor& visitor,
                                                                bool wait, bool fast) {
    // A free lock is taken at once: waiting for it would cost a hop through the executor.
    if (!reader_mutex_.try_lock()) {
        co_await reader_mutex_.async_lock(asio::use_awaitable);
    }
    std::unique_lock guard(reader_mutex_, std::adopt_lock);
    for (;;) {
        bool handed = false;
        std::string_view raw;
        for (;;) {
            const auto status = read_buffer_.next_line(raw, kMaxAdapterLineBytes);
            if (status == LineBuffer::Status::NeedMore) {
                break;
            }
            if (status == LineBuffer::Status::TooLong) {
                co_return fail(CoreError::adapter(
                    fmt::format("Adapter message exceeded {} byte limit", kMaxAdapterLineBytes)));
            }
            handed = true;
            if (!visit_line(raw, fast, output_text_, output_scratch_, visitor)) {
                co_return AdapterLines::Stopped;
            }
        }
        if (handed) {
            co_return AdapterLines::Read;
        }
        if (read_ended_) {
            // A last line without a line feed.
            raw = read_buffer_.take_rest();
            if (raw.empty()) {
                co_return AdapterLines::Ended;
            }
            co_return visit_line(raw, fast, output_text_, output_scratch_, visitor)
                ? AdapterLines::Read
                : AdapterLines::Stopped;
        }
        auto space = read_buffer_.prepare(kAdapterReadBuffer);
        const auto into = asio::buffer(space.data(), kAdapterReadBuffer);
        asio::error_code ec;
        std::size_t n = 0;
        if (wait) {
            std::tie(ec, n) = co_await reader_.async_read_some(into, use_tuple);
        } else {
            if (!reader_non_blocking_) {
                reader_.non_blocking(true, ec);
                if (ec) {
                    co_return fail(CoreError::io(ec));
                }
                reader_non_blocking_ = true;
            }
            n = reader_.read_some(into, ec);
            if (ec == asio::error::would_block || ec == asio::error::try_again) {
                co_return AdapterLines::NoneYet;
            }
        }
        if (ec == asio::error::eof) {
            read_ended_ = true;
            continue;
        }
        if (ec) {
            co_return fail(CoreError::io(ec));
        }
        read_buffer_.commit(n);
    }
}

asio::awaitable<Result<std::optional<RpcMessage>>> read_adapter_message(AdapterClient& client) {
    FirstMessage one;
    auto lines = co_await client.read_lines(one, true, false);
    if (!lines) {
        co_return fail(std::move(lines.error()));
    }
    co_return std::move(one.first);
}

asio::awaitable<Result<AdapterLines>> read_adapter_lines(AdapterClient& client,
                                                         AdapterLineVisitor& visitor, bool wait) {
    return client.read_lines(visitor, wait, true);
}

asio::awaitable<Result<InitializeResult>> await_initialize_response(AdapterClient& client,
                                                                    std::uint64_t id) {
    for (;;) {
        auto message = co_await read_adapter_message(client);
        if (!message) {
            co_return fail(std::move(message.error()));
        }
        if (!*message) {
            co_return fail(
                CoreError::adapter("Adapter closed stdout before responding to initialize"));
        }
        RpcMessage& m = **message;
        if (!response_id_matches(m.id, id)) {
            continue;
        }
        if (m.error) {
            co_return fail(CoreError::adapter(
                fmt::format("Initialize error ({}): {}", m.error->code, m.error->message)));
        }
        if (!m.result) {
            co_return fail(CoreError::adapter("Initialize response missing result"));
        }
        auto result = initialize_result_from_json(*m.result);
        if (!result) {
            co_return fail(CoreError::json(std::move(result.error())));
        }
        if (result->protocol != kProtocolId) {
            co_return fail(CoreError::unsupported_protocol(fmt::format(
                "Adapter returned protocol '{}', expected '{}'", result->protocol, kProtocolId)));
        }
        co_return std::move(*result);
    }
}

asio::awaitable<Result<InitializeResult>> initialize_adapter(AdapterClient& client,
                                                             std::chrono::milliseconds limit) {
    auto id = co_await send_adapter_request(client, "initialize", initialize_params());
    if (!id) {
        co_return fail(std::move(id.error()));
    }
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto outcome =
        co_await (await_initialize_response(client, *id) || timer.async_wait(asio::use_awaitable));
    if (outcome.index() == 1) {
        co_return fail(CoreError::adapter("Adapter initialize timed out"));
    }
    co_return std::move(std::get<0>(outcome));
}

asio::awaitable<bool> AdapterClient::wait_child(std::optional<std::chrono::milliseconds> limit) {
    const auto deadline =
        limit ? std::optional(std::chrono::steady_clock::now() + *limit) : std::nullopt;
    auto pidfd = child_.open_pidfd();
    std::optional<asio::posix::stream_descriptor> exit_signal;
    if (pidfd) {
        exit_signal.emplace(executor_, pidfd->release());
    }
    asio::steady_timer timer(executor_);
    for (;;) {
        auto status = child_.try_wait();
        if (!status || *status) {
            co_return true; // reaped, or cannot be waited for any more
        }
        const auto now = std::chrono::steady_clock::now();
        if (deadline && now >= *deadline) {
            co_return false;
        }
        // Without a process descriptor, look again every few milliseconds.
        auto next = exit_signal ? now + std::chrono::hours(1) : now + std::chrono::milliseconds(5);
        timer.expires_at(deadline ? std::min(next, *deadline) : next);
        if (exit_signal) {
            co_await (
                exit_signal->async_wait(asio::posix::stream_descriptor::wait_read, use_tuple) ||
                timer.async_wait(use_tuple));
        } else {
            co_await timer.async_wait(use_tuple);
        }
    }
}

asio::awaitable<void> shutdown_adapter_process(AdapterClient& client,
                                               std::chrono::milliseconds grace) {
    (void)co_await send_adapter_request(client, "shutdown", json::object());
    co_await client.child_mutex_.async_lock(asio::use_awaitable);
    std::unique_lock guard(client.child_mutex_, std::adopt_lock);
    if (co_await client.wait_child(grace)) {
        co_return;
    }
    if (client.child_.kill()) {
        co_return;
    }
    co_await client.wait_child(std::nullopt);
}

asio::awaitable<void> kill_adapter_tree(AdapterClient& client) {
    co_await client.child_mutex_.async_lock(asio::use_awaitable);
    std::unique_lock guard(client.child_mutex_, std::adopt_lock);
    auto status = client.child_.try_wait();
    if (status && !*status) {
        platform::kill_process_tree(client.child_.pid());
    }
    // What escaped the tree, or outlived an adapter that was killed, carries its mark.
    platform::end_session_processes(client.session_mark_);
    if (client.child_.kill()) {
        co_return;
    }
    co_await client.wait_child(std::nullopt);
}

} // namespace mirelo
