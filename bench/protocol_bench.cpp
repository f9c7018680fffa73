// protocol: how fast the desktop side reads and decodes an adapter's output. The test
// adapter sends 500,000 "execution/stdout" notifications of 40-byte texts; the client
// reads and decodes every one, a read's worth of lines at a time as a run's loop reads
// them (read_adapter_lines), and, on a second line, one message at a time
// (read_adapter_message). The peer moves the same byte volume through a pipe with
// `yes | head -c BYTES`, read by a plain read() loop.
// Prints "protocol: ours X lines/s, peer Y lines/s, ratio R" (peer: the same number of
// lines in the same bytes, per second; median of several rounds).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unistd.h>
#include <vector>

#include <asio.hpp>
#include <fmt/format.h>

#include "mirelo/protocol.hpp"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr long kLines = 500'000;
constexpr std::size_t kTextBytes = 40;
constexpr int kRounds = 5;

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "protocol bench: %s\n", why.c_str());
    std::exit(1);
}

// Built outside the coroutine: GCC 12 cannot compile braced lists of string literals in
// a coroutine body.
json flood_request() {
    return json{{"run_id", "run-1"},
                {"file_path", "bench"},
                {"args", {fmt::format("flood:{}:{}", kLines, kTextBytes)}}};
}

// Counts the 40-byte texts of a round until its finished notification.
class CountingVisitor final : public mirelo::AdapterLineVisitor {
public:
    bool output(mirelo::OutputStream stream, std::string_view text) override {
        if (stream == mirelo::OutputStream::Stdout && text.size() == kTextBytes) {
            ++texts;
        }
        return true;
    }
    bool message(mirelo::RpcMessage&& m) override { return m.method != "execution/finished"; }
    long texts = 0;
};

// Reads the round's lines a read at a time; the number of texts.
asio::awaitable<long> read_lines(mirelo::AdapterClient& c) {
    CountingVisitor visitor;
    for (;;) {
        auto lines = co_await mirelo::read_adapter_lines(c, visitor, true);
        if (!lines || *lines == mirelo::AdapterLines::Ended) {
            die("adapter output ended early");
        }
        if (*lines == mirelo::AdapterLines::Stopped) {
            co_return visitor.texts;
        }
    }
}

// Reads the round's messages one at a time; the number of texts.
asio::awaitable<long> read_messages(mirelo::AdapterClient& c) {
    long texts = 0;
    for (;;) {
        auto m = co_await mirelo::read_adapter_message(c);
        if (!m || !*m) {
            die("adapter output ended early");
        }
        const auto& method = (*m)->method;
        if (method == "execution/stdout") {
            const auto it = (*m)->params.find("text");
            if (it != (*m)->params.end() && it->is_string() &&
                it->get_ref<const std::string&>().size() == kTextBytes) {
                ++texts;
            }
        } else if (method == "execution/finished") {
            co_return texts;
        }
    }
}

// One round through the client; the seconds from the run request to its end.
asio::awaitable<double> client_round(asio::any_io_executor ex, bool by_message) {
    auto client = mirelo::spawn_adapter_process(ex, MIRELO_TEST_ADAPTER, {}, std::nullopt);
    if (!client) {
        die(client.error().display());
    }
    auto& c = **client;
    if (auto init = co_await mirelo::initialize_adapter(c); !init) {
        die(init.error().display());
    }
    const auto start = Clock::now();
    auto sent = co_await mirelo::send_adapter_request(c, "runFile", flood_request());
    if (!sent) {
        die(sent.error().display());
    }
    const long texts = by_message ? co_await read_messages(c) : co_await read_lines(c);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (texts != kLines) {
        die(fmt::format("decoded {} texts, expected {}", texts, kLines));
    }
    co_await mirelo::shutdown_adapter_process(c);
    co_return seconds;
}

// One round of the peer: the seconds to read `bytes` bytes of `yes` through a pipe.
double peer_round(std::size_t bytes) {
    mirelo::platform::SpawnOptions options;
    options.argv = {"/bin/sh", "-c", fmt::format("yes | head -c {}", bytes)};
    options.stdin_mode = mirelo::platform::Stdio::Null;
    options.stderr_mode = mirelo::platform::Stdio::Null;
    const auto start = Clock::now();
    auto p = mirelo::platform::spawn_process(options);
    if (!p) {
        die("cannot start the peer: " + p.error().message());
    }
    std::vector<char> buf(64 * 1024);
    std::size_t got = 0;
    for (;;) {
        const ssize_t n = ::read(p->stdout_pipe().get(), buf.data(), buf.size());
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    p->wait();
    if (got != bytes) {
        die(fmt::format("peer delivered {} bytes, expected {}", got, bytes));
    }
    return seconds;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main() {
    // The byte volume of the notifications as they travel.
    const std::size_t line_bytes =
        mirelo::encode_notification(
            "execution/stdout", json{{"run_id", "run-1"}, {"text", std::string(kTextBytes, 'x')}})
            .size();
    const std::size_t bytes = line_bytes * static_cast<std::size_t>(kLines);

    asio::io_context io;
    std::vector<double> ours, by_message, peer;
    for (int i = 0; i < kRounds; ++i) {
        for (const bool single : {false, true}) {
            auto round =
                asio::co_spawn(io, client_round(io.get_executor(), single), asio::use_future);
            io.restart();
            io.run();
            (single ? by_message : ours).push_back(round.get());
        }
        peer.push_back(peer_round(bytes));
    }
    const double peer_rate = kLines / median(peer);
    for (const bool single : {false, true}) {
        const double ours_rate = kLines / median(single ? by_message : ours);
        fmt::print("protocol{}: ours {:.0f} lines/s, peer {:.0f} lines/s, ratio {:.3f} ({} lines, "
                   "{} bytes)\n",
                   single ? " (one message at a time)" : "", ours_rate, peer_rate,
                   ours_rate / peer_rate, kLines, bytes);
    }
    return 0;
}
