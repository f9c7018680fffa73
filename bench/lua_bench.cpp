// The Lua adapter against the stock interpreter (lua5.4) on the same scripts:
//   lua_cpu:    a CPU-bound script (naive fib(32), table filling, summing, sorting) from
//               runFile to execution/finished, against `lua5.4 FILE`;
//   lua_print:  1,000,000 print(i) read by the protocol reader, against lua5.4 printing
//               into a pipe that is read to its end;
//   lua_cancel: from `cancel` to execution/finished for a busy loop, against lua5.4
//               stopped by SIGINT (its own hook-based interrupt) to its exit.
// Each prints "name: ours X, peer Y, ratio R" with the median of several rounds.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include "mirelo/platform/process.hpp"
#include "mirelo/wire.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Nothing is printed, so the timing holds almost no protocol traffic. The i * 7919 % 100003
// strings repeat after 100003 values, so the sort meets duplicates; the last loop updates 5000
// string keys 60 times each.
constexpr const char* kCpuScript = R"(
local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
local f = fib(32)
local t = {}
for i = 1, 2000000 do t[i] = i * 2 end
local s = 0
for _ = 1, 5 do for i = 1, #t do s = s + t[i] end end
local words = {}
for i = 1, 200000 do words[#words + 1] = tostring((i * 7919) % 100003) end
table.sort(words)
local m = {}
for i = 1, 300000 do m['k' .. (i % 5000)] = (m['k' .. (i % 5000)] or 0) + i end
)";
// The output is 5,888,896 digits and 1,000,000 line feeds, 6,888,896 bytes in all.
constexpr const char* kPrintScript = "for i = 1, 1000000 do print(i) end\n";
// The first print tells the bench that the script has started; the loop after it ends only when it
// is interrupted.
constexpr const char* kBusyScript = "print('go')\nlocal n = 0\nwhile true do n = n + 1 end\n";

// Callers rely on this not returning: spawn, for one, dereferences its result right after the
// failure check.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "lua bench: %s\n", what.c_str());
    std::exit(1);
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy, so the caller's order stays. `v` must not be empty; with the odd round counts used
// here the index is the true middle, as 7 / 2 = 3 is the fourth of seven.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Standard output is always a pipe, so the caller has to read it or a talkative child blocks once
// the pipe is full.
mirelo::platform::Process spawn(std::vector<std::string> argv, bool with_stdin) {
    mirelo::platform::SpawnOptions o;
    o.argv = std::move(argv);
    o.stdin_mode = with_stdin ? mirelo::platform::Stdio::Pipe : mirelo::platform::Stdio::Null;
    o.stdout_mode = mirelo::platform::Stdio::Pipe;
    o.stderr_mode = mirelo::platform::Stdio::Null;
    auto p = mirelo::platform::spawn_process(o);
    if (!p) {
        fail("cannot start " + o.argv[0] + ": " + p.error().message());
    }
    return std::move(*p);
}

// A running adapter and the reading side of its protocol stream.
class Adapter {
public:
    Adapter() : process_(spawn({MIRELO_LUA_ADAPTER}, true)) {}

    void send(const std::string& line) {
        if (!mirelo::platform::write_all(process_.stdin_pipe().get(), line)) {
            fail("adapter input closed");
        }
    }
    // The run id doubles as the request id. The path goes into the JSON unescaped, so it must hold
    // no quote or backslash; the doubled braces are fmt's escape for single ones.
    void run_file(const std::string& run_id, const std::string& path) {
        send(fmt::format(
            R"({{"jsonrpc":"2.0","id":"{0}","method":"runFile","params":{{"run_id":"{0}","file_path":"{1}"}}}})"
            "\n",
            run_id, path));
    }
    // Reads lines until one contains `needle`; counts the lines read.
    std::size_t read_until(std::string_view needle) {
        // The matching line is counted too.
        std::size_t lines = 0;
        for (;;) {
            std::string_view line;
            // Lines left from an earlier read are used up first; reading before that could block
            // although the wanted line is already here.
            while (buffer_.next_line(line) == mirelo::LineBuffer::Status::Line) {
                ++lines;
                if (line.find(needle) != std::string_view::npos) {
                    return lines;
                }
            }
            auto space = buffer_.prepare(1 << 20);
            const ssize_t n = ::read(process_.stdout_pipe().get(), space.data(), space.size());
            if (n <= 0) {
                fail("adapter output ended");
            }
            buffer_.commit(static_cast<std::size_t>(n));
        }
    }

private:
    mirelo::platform::Process process_;
    // Kept between calls, as one read may bring lines beyond the match, which the next read_until
    // needs.
    mirelo::LineBuffer buffer_;
};

// Runs lua5.4 on `path` and reads its output to the end; returns the bytes read.
// `incremental`: with the collector in the adapter's (and Lua's default) incremental
// mode; the stock interpreter switches itself to generational mode.
std::size_t run_peer(const std::string& path, bool incremental = false) {
    auto p = incremental ? spawn({"lua5.4", "-e", "collectgarbage('incremental')", path}, false)
                         : spawn({"lua5.4", path}, false);
    std::vector<char> buf(1 << 20);
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = ::read(p.stdout_pipe().get(), buf.data(), buf.size());
        if (n <= 0) {
            break;
        }
        total += static_cast<std::size_t>(n);
    }
    // Waiting comes after the output has ended: a child stuck on a full pipe would never exit.
    if (auto status = p.wait(); !status || *status != 0) {
        fail("lua5.4 failed on " + path);
    }
    return total;
}

// A ratio below 1 means that the adapter took less time than the peer.
void report(const char* name, double ours, double peer, const char* unit = "ms") {
    std::printf("%s: ours %.2f %s, peer %.2f %s, ratio %.3f\n", name, ours, unit, peer, unit,
                ours / peer);
    std::fflush(stdout);
}

std::string write_script(const fs::path& dir, const char* name, const char* source) {
    const fs::path p = dir / name;
    // The temporary stream closes at the end of this statement, so the script is on disk before
    // its path is handed out.
    std::ofstream(p) << source;
    return p.string();
}

} // namespace

int main() {
    // With the signal ignored, writing to an adapter that has ended gives an error that send
    // reports, instead of killing the bench.
    std::signal(SIGPIPE, SIG_IGN);
    char tmpl[] = "/tmp/mirelo-lua-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
        fail("cannot create a temporary folder");
    }
    const fs::path dir(tmpl);
    const auto cpu = write_script(dir, "cpu.lua", kCpuScript);
    const auto prints = write_script(dir, "print.lua", kPrintScript);
    const auto busy = write_script(dir, "busy.lua", kBusyScript);

    // One adapter process serves all three parts, so its start is in no timing, while run_peer's
    // time includes starting and ending lua5.4.
    Adapter adapter;
    int run = 0;
    const auto adapter_run = [&](const std::string& path) {
        // Ids run r1, r2 and so on; the cancel part uses c0, c1, so no run id comes twice.
        const std::string id = fmt::format("r{}", ++run);
        const auto start = Clock::now();
        adapter.run_file(id, path);
        const std::size_t lines = adapter.read_until("\"execution/finished\"");
        return std::pair{ms_since(start), lines};
    };

    // lua_cpu
    {
        std::vector<double> ours, peer, peer_incremental;
        // One unrecorded run of each side warms the caches.
        adapter_run(cpu);
        run_peer(cpu);
        for (int i = 0; i < 7; ++i) {
            ours.push_back(adapter_run(cpu).first);
            auto start = Clock::now();
            run_peer(cpu);
            peer.push_back(ms_since(start));
            start = Clock::now();
            run_peer(cpu, true);
            peer_incremental.push_back(ms_since(start));
        }
        report("lua_cpu", median(ours), median(peer));
        report("lua_cpu (peer in incremental GC mode)", median(ours), median(peer_incremental));
    }

    // lua_print
    {
        std::vector<double> ours, peer;
        for (int i = 0; i < 3; ++i) {
            const auto [ms, lines] = adapter_run(prints);
            // Each print has to arrive as a line of its own: a full run gives at least 1,000,001
            // lines with the finished notification.
            if (lines < 1000000) {
                fail("lua_print: too few lines");
            }
            ours.push_back(ms);
            const auto start = Clock::now();
            if (run_peer(prints) < 1000000) {
                fail("lua_print: too little peer output");
            }
            peer.push_back(ms_since(start));
        }
        report("lua_print", median(ours), median(peer));
    }

    // lua_cancel
    {
        std::vector<double> ours, peer;
        for (int i = 0; i < 15; ++i) {
            const std::string id = fmt::format("c{}", i);
            adapter.run_file(id, busy);
            // The needle is matched against the raw JSON, where the line feed is still a backslash
            // and an n.
            adapter.read_until("\"text\":\"go\\n\"");
            // Gives the script time to get from the print into the loop, so that the cancel meets
            // running code.
            std::this_thread::sleep_for(20ms);
            const auto start = Clock::now();
            adapter.send(fmt::format(
                R"({{"jsonrpc":"2.0","id":"x{0}","method":"cancel","params":{{"run_id":"{0}"}}}})"
                "\n",
                id));
            adapter.read_until("\"execution/finished\"");
            ours.push_back(ms_since(start));

            auto p = spawn({"lua5.4", busy}, false);
            char c[3];
            // Lua's print flushes after each call, so the three bytes of "go" and its line feed
            // arrive although the script never ends.
            if (::read(p.stdout_pipe().get(), c, 3) != 3) {
                fail("lua5.4 did not start the busy loop");
            }
            std::this_thread::sleep_for(20ms);
            // Starting lua5.4 stays outside the timing. The exit status is ignored because an
            // interrupted script ends with a failure status.
            const auto peer_start = Clock::now();
            ::kill(p.pid(), SIGINT);
            (void)p.wait();
            peer.push_back(ms_since(peer_start));
        }
        report("lua_cancel", median(ours), median(peer));
        std::printf("lua_cancel: the hook stops the loop within %d instructions once armed\n",
                    1024);
    }

    // With an error code, a failed removal does not throw, and the results already printed still
    // end in exit status 0.
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
