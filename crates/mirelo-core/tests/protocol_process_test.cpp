// The adapter client against real adapter processes: the test adapter built on the
// shared request loop, and small shell scripts that misbehave on purpose.
#include "mirelo/protocol.hpp"

#include <chrono>
#include <future>
#include <sstream>
#include <thread>

#include <asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "mirelo_test.hpp"

namespace mirelo {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class AdapterClientTest : public ::testing::Test {
protected:
    AdapterClientTest() : work_(asio::make_work_guard(io_)) {
        for (int i = 0; i < 3; ++i) {
            threads_.emplace_back([this] { io_.run(); });
        }
    }
    ~AdapterClientTest() override {
        work_.reset();
        io_.stop();
        for (auto& t : threads_) {
            t.join();
        }
    }

    // Runs `task` on the runtime and waits for its result.
    template <class T> T sync(asio::awaitable<T> task) {
        auto future = asio::co_spawn(io_, std::move(task), asio::use_future);
        if (future.wait_for(60s) != std::future_status::ready) {
            ADD_FAILURE() << "task did not finish";
            std::abort();
        }
        return future.get();
    }

    AdapterClientPtr spawn(const std::filesystem::path& program, std::vector<std::string> args = {},
                           std::optional<std::filesystem::path> working_dir = std::nullopt) {
        auto client = spawn_adapter_process(io_.get_executor(), program, args, working_dir);
        if (!client) {
            ADD_FAILURE() << client.error().display();
            return nullptr;
        }
        return *client;
    }
    AdapterClientPtr test_adapter() { return spawn(MIRELO_TEST_ADAPTER); }
    AdapterClientPtr script(const std::string& sh) { return spawn("/bin/sh", {"-c", sh}); }

    Result<InitializeResult> initialize(AdapterClient& c,
                                        std::chrono::milliseconds limit = kInitializeTimeLimit) {
        return sync(initialize_adapter(c, limit));
    }
    Result<std::optional<RpcMessage>> read(AdapterClient& c) {
        return sync(read_adapter_message(c));
    }
    Result<std::uint64_t> send(AdapterClient& c, std::string method, json params = json::object()) {
        return sync(send_adapter_request(c, method, params));
    }

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

// A fake adapter that reads the initialize request, then writes `reply` (printf format
// text, so "\n" ends lines) and keeps its output open until its input ends.
std::string answering(const std::string& reply) {
    return "read line; printf '" + reply + "'; while read line; do :; done";
}

const std::string kGoodResult =
    R"({"protocol":"mirelo-language/1","adapter_name":"fake","adapter_version":"1",)"
    R"("runtime_version":"r","capabilities":{"run_file":true}})";

TEST_F(AdapterClientTest, SpawnChecksTheProgramAndIgnoresAMissingWorkingFolder) {
    auto missing =
        spawn_adapter_process(io_.get_executor(), "/nonexistent/adapter", {}, std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(),
              "Not found: Adapter executable not found: /nonexistent/adapter");

    test::TempDir dir;
    test::write_text(dir / "not-executable", "#!/bin/sh\n");
    auto refused =
        spawn_adapter_process(io_.get_executor(), dir / "not-executable", {}, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "Adapter error: Failed to spawn adapter '" +
                                             (dir / "not-executable").string() +
                                             "': Permission denied");

    const std::string report = R"(printf '{"method":"cwd","params":{"dir":"%s"}}\n' "$PWD")";
    for (auto [wd, expected] :
         {std::pair{std::optional<std::filesystem::path>(dir.path()),
                    std::filesystem::canonical(dir.path())},
          std::pair{std::optional<std::filesystem::path>(dir / "missing"),
                    std::filesystem::current_path()},
          std::pair{std::optional<std::filesystem::path>(dir / "not-executable"),
                    std::filesystem::current_path()}}) {
        auto c = spawn("/bin/sh", {"-c", report}, wd);
        auto m = read(*c);
        ASSERT_TRUE(m && *m);
        EXPECT_EQ((*m)->params["dir"], expected.string());
    }
}

TEST_F(AdapterClientTest, InitializesTheTestAdapterAndNumbersRequestsFromOne) {
    auto c = test_adapter();
    auto init = initialize(*c);
    ASSERT_TRUE(init) << init.error().display();
    EXPECT_EQ(init->protocol, "mirelo-language/1");
    EXPECT_EQ(init->adapter_name, "mirelo-test-adapter");
    EXPECT_EQ(init->adapter_version, "0.1.0");
    EXPECT_TRUE(init->capabilities.run_file && init->capabilities.run_project);
    EXPECT_FALSE(init->capabilities.repl);
    EXPECT_EQ(send(*c, "capabilities").value(), 2u);
    EXPECT_EQ(send(*c, "no/such/method").value(), 3u);
    auto first = read(*c);
    ASSERT_TRUE(first && *first);
    EXPECT_TRUE(response_id_matches((*first)->id, 2));
    auto second = read(*c);
    ASSERT_TRUE(second && *second && (*second)->error);
    EXPECT_EQ((*second)->error->code, -32601);
    EXPECT_EQ((*second)->error->message, "Method not found: no/such/method");
    sync(shutdown_adapter_process(*c));
}

TEST_F(AdapterClientTest, InitializeSkipsEverythingButItsOwnAnswer) {
    std::ostringstream log;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log);
    protocol_logger()->sinks().push_back(sink);
    // The answer is the last line, without a line feed: output ends after it.
    const std::string lines =
        R"({"jsonrpc":"2.0","method":"adapter/log","params":{"level":"info"}}\n)"
        R"(\n   \r\n{not json\n{"id":"1","error":{"code":1,"message":"string id"}}\n)"
        R"({"id":1.0,"error":{"code":1,"message":"fraction"}}\n)"
        R"({"id":-1,"error":{"code":1,"message":"negative"}}\n)"
        R"({"id":2,"error":{"code":1,"message":"other request"}}\n)"
        R"({"jsonrpc":"2.0","id":1,"result":)" +
        kGoodResult + "}";
    auto c = script("read line; printf '" + lines + "'; exec cat >/dev/null");
    auto init = initialize(*c);
    protocol_logger()->sinks().pop_back();
    ASSERT_TRUE(init) << init.error().display();
    EXPECT_EQ(init->adapter_name, "fake");
    EXPECT_EQ(init->capabilities, (Capabilities{.run_file = true}));
    // Only the malformed line was logged, once, at warning level.
    const std::string text = log.str();
    EXPECT_NE(text.find("[warning] Skipping malformed adapter JSON-RPC message: "),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Skipping", text.find("Skipping") + 1), std::string::npos) << text;
    auto end = read(*c);
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
}

TEST_F(AdapterClientTest, InitializeFailuresCarryTheirTexts) {
    struct Case {
        std::string script;
        std::string display;
    } cases[] = {
        {"read line; exit 0",
         "Adapter error: Adapter closed stdout before responding to initialize"},
        {answering(R"({"id":1,"error":{"code":-32001,"message":"nope"},"result":)" + kGoodResult +
                   R"(}\n)"),
         "Adapter error: Initialize error (-32001): nope"},
        {answering(R"({"id":1,"result":null}\n)"),
         "Adapter error: Initialize response missing result"},
        {answering(R"({"id":1}\n)"), "Adapter error: Initialize response missing result"},
        {answering(
             R"({"id":1,"result":{"protocol":"mirelo-language/1","adapter_name":"a","adapter_version":"1",)"
             R"("runtime_version":"r"}}\n)"),
         "JSON error: missing field `capabilities`"},
        {answering(
             R"({"id":1,"result":{"protocol":"other/2","adapter_name":"a","adapter_version":"1",)"
             R"("runtime_version":"r","capabilities":{}}}\n)"),
         "Unsupported protocol: Adapter returned protocol 'other/2', expected 'mirelo-language/1'"},
    };
    for (const auto& c : cases) {
        auto client = script(c.script);
        auto init = initialize(*client);
        ASSERT_FALSE(init) << c.script;
        EXPECT_EQ(init.error().display(), c.display) << c.script;
        sync(kill_adapter_tree(*client));
    }
}

TEST_F(AdapterClientTest, InitializeTimesOutOnASilentAdapterOrAnUnreadableAnswer) {
    EXPECT_EQ(kInitializeTimeLimit, 10s);
    for (const std::string& sh :
         {std::string("exec sleep 300"), answering(R"({"id":1,"error":{"message":"no code"}}\n)"),
          answering(R"({"id":1,"error":{"code":4294967296,"message":"too big"}}\n)")}) {
        auto c = script(sh);
        const auto start = std::chrono::steady_clock::now();
        auto init = initialize(*c, 300ms);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(init);
        EXPECT_EQ(init.error().display(), "Adapter error: Adapter initialize timed out");
        EXPECT_GE(elapsed, 300ms);
        EXPECT_LT(elapsed, 10s);
        // The adapter is left running; the connection can still be used.
        EXPECT_TRUE(platform::process_alive(c->pid()));
        EXPECT_TRUE(send(*c, "shutdown"));
        sync(kill_adapter_tree(*c));
        EXPECT_FALSE(platform::process_alive(c->pid()));
    }
}

TEST_F(AdapterClientTest, LineLimitCountsTheLineFeed) {
    test::TempDir dir;
    auto line_of = [](std::size_t total_with_lf) {
        const std::string head = R"({"method":"big","params":{"t":")", tail = "\"}}";
        return head + std::string(total_with_lf - 1 - head.size() - tail.size(), 'x') + tail;
    };
    test::write_text(dir / "fits",
                     line_of(kMaxAdapterLineBytes) + "\n" + line_of(kMaxAdapterLineBytes + 1));
    test::write_text(dir / "over", line_of(kMaxAdapterLineBytes + 1) + "\n{}\n");
    {
        auto c = spawn("/bin/cat", {(dir / "fits").string()});
        auto m = read(*c);
        ASSERT_TRUE(m && *m) << (m ? "end" : m.error().display());
        EXPECT_EQ((*m)->method, "big");
        EXPECT_EQ((*m)->params["t"].get<std::string>().size() + 34 + 1, kMaxAdapterLineBytes);
        // A last line without a line feed may hold the limit.
        auto last = read(*c);
        ASSERT_TRUE(last && *last) << (last ? "end" : last.error().display());
        EXPECT_EQ((*last)->method, "big");
        auto end = read(*c);
        ASSERT_TRUE(end);
        EXPECT_FALSE(*end);
    }
    {
        auto c = spawn("/bin/cat", {(dir / "over").string()});
        auto m = read(*c);
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error().display(),
                  "Adapter error: Adapter message exceeded 1048576 byte limit");
    }
}

// Records what read_adapter_lines hands out; stops after `stop_after` lines when set.
struct LineLog final : AdapterLineVisitor {
    bool output(OutputStream stream, std::string_view text) override {
        seen.push_back((stream == OutputStream::Stdout ? "out:" : "err:") + std::string(text));
        return ++lines != stop_after;
    }
    bool message(RpcMessage&& m) override {
        seen.push_back("msg:" + m.method.value_or("-"));
        return ++lines != stop_after;
    }
    std::vector<std::string> seen;
    int lines = 0;
    int stop_after = -1;
};

TEST_F(AdapterClientTest, LinesOfAReadGoOutTogetherInOrder) {
    // Everything arrives before the first read: one read hands it all out, output
    // notifications on the fast road and every other line as its message.
    test::TempDir dir;
    const std::string out_line = encode_output_notification("execution/stdout", "r", "a\n");
    const std::string err_line = encode_output_notification("execution/stderr", "r", "b\t\"c\"");
    test::write_text(dir / "lines",
                     out_line + "\n" + err_line +
                         "{\"method\":\"execution/stdout\",\"jsonrpc\":\"2.0\","
                         "\"params\":{\"text\":\"reordered\"}}\n{nope\n" +
                         out_line +
                         R"({"jsonrpc":"2.0","method":"execution/finished","params":{}})");
    auto c = spawn("/bin/sh", {"-c", "cat \"$0\"; sleep 300", (dir / "lines").string()});
    LineLog log;
    log.stop_after = 4;
    // Nothing may have come yet: a read that does not wait says so, or reads it all.
    for (;;) {
        auto r = sync(read_adapter_lines(*c, log, false));
        ASSERT_TRUE(r) << r.error().display();
        if (*r != AdapterLines::NoneYet) {
            EXPECT_EQ(*r, AdapterLines::Stopped);
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(log.seen, (std::vector<std::string>{"out:a\n", "msg:adapter/noop", "err:b\t\"c\"",
                                                  "msg:execution/stdout"}));
    // The lines after the stop stay for the next read; the last line has no line feed
    // yet, so it waits for the end of the output.
    log.stop_after = -1;
    auto r = sync(read_adapter_lines(*c, log, true));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, AdapterLines::Read);
    EXPECT_EQ(log.seen.size(), 6u);
    EXPECT_EQ(log.seen[4], "msg:adapter/log"); // the malformed line
    EXPECT_EQ(log.seen[5], "out:a\n");
    EXPECT_EQ(sync(read_adapter_lines(*c, log, false)).value(), AdapterLines::NoneYet);
    sync(kill_adapter_tree(*c));
    EXPECT_EQ(sync(read_adapter_lines(*c, log, true)).value(), AdapterLines::Read);
    EXPECT_EQ(log.seen.back(), "msg:execution/finished");
    EXPECT_EQ(sync(read_adapter_lines(*c, log, true)).value(), AdapterLines::Ended);
}

TEST_F(AdapterClientTest, SendingToAnExitedAdapterIsAnIoError) {
    auto c = spawn("/bin/true");
    auto end = read(*c); // its output ends when it exits
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
    sync(kill_adapter_tree(*c));
    auto sent = send(*c, "stdin", json{{"run_id", "r"}, {"data", "x"}, {"eof", false}});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().kind(), ErrorKind::Io);
    EXPECT_EQ(sent.error().display(), "I/O error: Broken pipe");
    // A request the JSON writer refuses is a JSON error, and nothing is written.
    auto bad = send(*c, "stdin", json{{"data", std::string("\xff")}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), ErrorKind::Json);
}

TEST_F(AdapterClientTest, RunThroughTheTestAdapterWithConcurrentSenders) {
    auto c = test_adapter();
    ASSERT_TRUE(initialize(*c));
    auto run_id = send(*c, "runFile",
                       json{{"run_id", "run-1"},
                            {"file_path", "f"},
                            {"working_dir", nullptr},
                            {"args", {"echo", "out:end"}},
                            {"env", json::object()}});
    ASSERT_EQ(run_id.value(), 2u);
    // Fifty input requests from fifty tasks at once, while this test reads.
    constexpr int kSenders = 50;
    std::vector<std::future<Result<std::uint64_t>>> sends;
    for (int i = 0; i < kSenders; ++i) {
        sends.push_back(asio::co_spawn(
            io_,
            send_adapter_request(*c, "stdin",
                                 json{{"run_id", "run-1"}, {"data", "."}, {"eof", false}}),
            asio::use_future));
    }
    std::set<std::uint64_t> ids;
    for (auto& f : sends) {
        ids.insert(f.get().value());
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kSenders));
    EXPECT_EQ(*ids.begin(), 3u);
    EXPECT_EQ(*ids.rbegin(), 2u + kSenders);
    const auto eof_id =
        send(*c, "stdin", json{{"run_id", "run-1"}, {"data", ""}, {"eof", true}}).value();

    std::vector<std::string> order;
    std::string output;
    std::set<std::uint64_t> answered;
    for (;;) {
        auto m = read(*c);
        ASSERT_TRUE(m && *m);
        RpcMessage& msg = **m;
        if (msg.id) {
            for (std::uint64_t id : ids) {
                if (response_id_matches(msg.id, id)) {
                    EXPECT_EQ(msg.result->at("written"), true);
                    answered.insert(id);
                }
            }
            continue;
        }
        order.push_back(*msg.method);
        if (msg.method == "execution/stdout") {
            output += msg.params["text"].get<std::string>();
        }
        if (msg.method == "execution/finished") {
            EXPECT_EQ(msg.params["exit_code"], 0);
            break;
        }
    }
    EXPECT_EQ(answered.size(), ids.size());
    EXPECT_EQ(output, std::string(kSenders, '.') + "end");
    EXPECT_EQ(order.front(), "execution/started");
    EXPECT_EQ(order.back(), "execution/finished");
    EXPECT_GT(eof_id, 2u + kSenders);

    const auto start = std::chrono::steady_clock::now();
    sync(shutdown_adapter_process(*c));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms); // it exits on its own
    EXPECT_FALSE(platform::process_alive(c->pid()));
}

TEST_F(AdapterClientTest, ShutdownKillsAnAdapterThatIgnoresIt) {
    auto c = script("exec sleep 300");
    const auto start = std::chrono::steady_clock::now();
    sync(shutdown_adapter_process(*c));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, 500ms);
    EXPECT_LT(elapsed, 10s);
    EXPECT_FALSE(platform::process_alive(c->pid()));
    // Once gone, shutting down and killing again are harmless.
    sync(shutdown_adapter_process(*c));
    sync(kill_adapter_tree(*c));
}

TEST_F(AdapterClientTest, TreeKillEndsEveryDescendantAndReleasesABlockedReader) {
    // The adapter's children keep its output open, so only their end ends the stream.
    auto c = script("sleep 300 & setsid sleep 300 & (sleep 300 &); exec cat >/dev/null");
    std::vector<pid_t> tree;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while ((tree = platform::process_descendants(c->pid())).size() < 2 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_GE(tree.size(), 2u);
    auto blocked_read = asio::co_spawn(io_, read_adapter_message(*c), asio::use_future);
    EXPECT_EQ(blocked_read.wait_for(100ms), std::future_status::timeout);
    sync(kill_adapter_tree(*c));
    for (pid_t p : tree) {
        EXPECT_FALSE(platform::process_alive(p)) << p;
    }
    EXPECT_FALSE(platform::process_alive(c->pid()));
    ASSERT_EQ(blocked_read.wait_for(20s), std::future_status::ready);
    auto end = blocked_read.get();
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
}

TEST_F(AdapterClientTest, DroppingTheLastReferenceKillsTheAdapter) {
    auto c = script("exec sleep 300");
    const pid_t pid = c->pid();
    ASSERT_TRUE(platform::process_alive(pid));
    c.reset();
    EXPECT_FALSE(platform::process_alive(pid));
}

} // namespace
} // namespace mirelo
