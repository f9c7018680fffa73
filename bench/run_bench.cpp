// The run session against plain processes doing the same work:
//   run_output: a Lua script writing 2 MiB of 40-byte lines (and a little more), from
//               start_run to the truncation notice at the event sink, against lua5.4
//               writing the same lines to a pipe read by a plain loop;
//   run_output (compiled C): the same lines from a C program through the C / C++
//               package (compiled, then run as from a terminal), against gcc building
//               the program and the program writing to a pipe, and against gcc and
//               the program on a pseudo-terminal;
//   run_output (putchar loop): a built C program writing 1 MiB with putchar, from its
//               first line at the event sink to the finished event, against the same
//               program on a pseudo-terminal from its first byte to its end;
//   run_start:  start_run of an empty Lua file to its finished event, against spawning
//               lua5.4 on the same file and waiting for it;
//   run_stop:   stop_run to the finished event for a busy Lua loop and for a sleeping
//               Python program, against killing the same program's process tree.
// Each prints "name: ours X, peer Y, ratio R" with the median of several rounds.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fcntl.h>
#include <termios.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <fmt/format.h>

#include "mirelo/core.hpp"
#include "mirelo/packages.hpp"
#include "mirelo/platform/process.hpp"
#include "mirelo/runner.hpp"
#include "mirelo/storage.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Waits for events by a predicate over their payloads.
class WaitingSink : public mirelo::EventSink {
public:
    void emit(std::string_view, const nlohmann::ordered_json& payload) override {
        const auto& kind = payload["kind"];
        const bool finished = kind == "finished";
        const bool notice = kind == "stderr" && payload["text"] == mirelo::kTruncationNotice;
        const bool output = kind == "stdout";
        std::lock_guard lock(mutex_);
        const bool marked = output && !marker_.empty() && !marked_ &&
                            payload["text"].get<std::string>().find(marker_) != std::string::npos;
        if (marked) {
            marked_at_ = Clock::now();
        }
        if (finished && !finished_) {
            finished_at_ = Clock::now();
        }
        // Only a change wakes the waiting thread: the sink must not slow the run down.
        if ((finished && !finished_) || (notice && !notice_) || (output && !output_) || marked) {
            finished_ = finished_ || finished;
            notice_ = notice_ || notice;
            output_ = output_ || output;
            marked_ = marked_ || marked;
            changed_.notify_all();
        }
    }
    // `marker`: a text of the program's output whose arrival is timed.
    void reset(std::string marker = {}) {
        std::lock_guard lock(mutex_);
        finished_ = notice_ = output_ = marked_ = false;
        marker_ = std::move(marker);
    }
    // When the marker arrived (the run has finished, so it did or the bench fails).
    Clock::time_point marked_at() {
        wait([this] { return marked_; });
        return marked_at_;
    }
    Clock::time_point finished_at() {
        wait([this] { return finished_; });
        return finished_at_;
    }
    void wait_finished() {
        wait([this] { return finished_; });
    }
    void wait_notice() {
        wait([this] { return notice_; });
    }
    void wait_output() {
        wait([this] { return output_; });
    }

private:
    void wait(const std::function<bool()>& pred) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, 60s, pred)) {
            std::fprintf(stderr, "run bench: an event never arrived\n");
            std::exit(1);
        }
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    bool finished_ = false;
    bool notice_ = false;
    bool output_ = false;
    bool marked_ = false;
    std::string marker_;
    Clock::time_point marked_at_;
    Clock::time_point finished_at_;
};

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void print(const char* name, double ours, double peer) {
    std::printf("%s: ours %.2f ms, peer %.2f ms, ratio %.2f\n", name, ours, peer, ours / peer);
    std::fflush(stdout);
}

void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class Bench {
public:
    Bench() : work_(asio::make_work_guard(io_)) {
        char tmpl[] = "/tmp/mirelo-bench-run-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        for (int i = 0; i < 3; ++i) {
            threads_.emplace_back([this] { io_.run(); });
        }
        auto layout = mirelo::layout_for_root(root_ / "data");
        fs::create_directories(root_ / "bin");
        fs::create_symlink(MIRELO_LUA_ADAPTER, root_ / "bin" / "mirelo-lua-adapter");
        mirelo::PackageRecord python;
        python.language_id = "python";
        python.name = "Python";
        python.version = "3";
        python.adapter_name = "mirelo-script-adapter";
        python.adapter_path = MIRELO_SCRIPT_ADAPTER;
        python.adapter_args = {"--runtime", "/usr/bin/python3", "--name",
                               "python",    "--version",        "3"};
        python.source = "path";
        python.sha256 = std::string(64, '0');
        python.installed_at = "0";
        python.capabilities = mirelo::Capabilities{.run_file = true, .run_project = true};
        write_text(layout.packages / "python" / "3" / "package.json",
                   mirelo::write_package_record(python).value());
        mirelo::PackageRecord cpp = python;
        cpp.language_id = "cpp";
        cpp.name = "C / C++";
        cpp.version = "12";
        cpp.adapter_args = {"--compile-run", "/usr/bin/g++", "--name", "cpp", "--version", "12"};
        cpp.capabilities = mirelo::Capabilities{.run_file = true, .build = true};
        write_text(layout.packages / "cpp" / "12" / "package.json",
                   mirelo::write_package_record(cpp).value());
        core_ = mirelo::core_from_data(layout, root_ / "bin").value();
    }
    ~Bench() {
        work_.reset();
        io_.stop();
        for (auto& t : threads_) {
            t.join();
        }
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    fs::path script(const std::string& name, const std::string& text) {
        write_text(root_ / name, text);
        return root_ / name;
    }

    void start(const std::string& language, const fs::path& file, std::string marker = {}) {
        sink_->reset(std::move(marker));
        mirelo::RunRequest request;
        request.language_id = language;
        request.target = "file";
        request.file_path = file.string();
        auto id = asio::co_spawn(io_, mirelo::start_run(core_, io_.get_executor(), sink_, request),
                                 asio::use_future)
                      .get();
        if (!id) {
            std::fprintf(stderr, "run bench: %s\n", id.error().display().c_str());
            std::exit(1);
        }
    }
    void stop() {
        asio::co_spawn(io_, mirelo::stop_run(core_, io_.get_executor()), asio::use_future).get();
    }
    // Until the run's adapter has been shut down and the slot is free for the next run.
    void wait_slot_free() {
        for (;;) {
            bool empty = asio::co_spawn(
                             io_,
                             [](std::shared_ptr<mirelo::RunSlot> slot) -> asio::awaitable<bool> {
                                 auto guard = co_await slot->lock();
                                 co_return !guard->has_value();
                             }(core_->run),
                             asio::use_future)
                             .get();
            if (empty) {
                return;
            }
            std::this_thread::sleep_for(1ms);
        }
    }

    WaitingSink& sink() { return *sink_; }

private:
    fs::path root_;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
    std::shared_ptr<mirelo::MireloCore> core_;
    std::shared_ptr<WaitingSink> sink_ = std::make_shared<WaitingSink>();
};

mirelo::platform::Process spawn(std::vector<std::string> argv, mirelo::platform::Stdio out) {
    mirelo::platform::SpawnOptions o;
    o.argv = std::move(argv);
    o.stdin_mode = mirelo::platform::Stdio::Null;
    o.stdout_mode = out;
    o.stderr_mode = mirelo::platform::Stdio::Null;
    auto p = mirelo::platform::spawn_process(o);
    if (!p) {
        std::fprintf(stderr, "run bench: cannot start %s: %s\n", o.argv[0].c_str(),
                     p.error().message().c_str());
        std::exit(1);
    }
    return std::move(*p);
}

// Reads a child's output until its first byte (started) or its end.
void read_first(mirelo::platform::Process& p) {
    char c;
    (void)!::read(p.stdout_pipe().get(), &c, 1);
}
void read_all(mirelo::platform::Process& p) {
    std::vector<char> buffer(65536);
    while (::read(p.stdout_pipe().get(), buffer.data(), buffer.size()) > 0) {
    }
}

// Runs `program` with its standard input and output on a new pseudo-terminal (as a
// terminal leaves it), reads the terminal to the program's end and returns the time from
// the first byte read.
double run_on_terminal(const fs::path& program) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::fprintf(stderr, "run bench: no pseudo-terminal\n");
        std::exit(1);
    }
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    mirelo::platform::SpawnOptions o;
    o.argv = {program.string()};
    o.stdin_mode = o.stdout_mode = mirelo::platform::Stdio::Descriptor;
    o.stdin_fd = o.stdout_fd = slave;
    o.stderr_mode = mirelo::platform::Stdio::Null;
    auto p = mirelo::platform::spawn_process(o);
    ::close(slave);
    if (!p) {
        std::fprintf(stderr, "run bench: cannot start %s\n", program.c_str());
        std::exit(1);
    }
    std::vector<char> buffer(65536);
    std::optional<Clock::time_point> first;
    // The terminal reports EIO once the program and everything that held it have ended.
    while (::read(master, buffer.data(), buffer.size()) > 0) {
        if (!first) {
            first = Clock::now();
        }
    }
    p->wait();
    const double ms = first ? ms_since(*first) : 0;
    ::close(master);
    return ms;
}

} // namespace

int main() {
    Bench bench;
    constexpr int kLineBytes = 40;
    const int lines = static_cast<int>(mirelo::kRunOutputCap / kLineBytes) + 1000;
    const auto flood = bench.script(
        "flood.lua",
        fmt::format("local line = string.rep('x', {})\nfor i = 1, {} do print(line) end\n",
                    kLineBytes - 1, lines));
    const auto empty = bench.script("empty.lua", "");
    const auto busy = bench.script("busy.lua", "print('go')\nwhile true do end\n");
    const auto sleepy =
        bench.script("sleepy.py", "import time\nprint('go', flush=True)\ntime.sleep(600)\n");

    // start_run to the truncation notice, against `peer_round` doing the same work.
    const auto output_bench = [&](const char* name, const char* language, const fs::path& file,
                                  const std::function<void()>& peer_round) {
        std::vector<double> ours, peer;
        for (int i = 0; i < 9; ++i) {
            auto t0 = Clock::now();
            bench.start(language, file);
            bench.sink().wait_notice();
            ours.push_back(ms_since(t0));
            bench.sink().wait_finished();
            bench.wait_slot_free();

            t0 = Clock::now();
            peer_round();
            peer.push_back(ms_since(t0));
        }
        print(name, median(ours), median(peer));
    };
    const auto read_program = [](std::vector<std::string> argv) {
        auto p = spawn(std::move(argv), mirelo::platform::Stdio::Pipe);
        read_all(p);
        p.wait();
    };
    output_bench("run_output", "lua", flood, [&] { read_program({"lua5.4", flood.string()}); });

    const auto flood_c = bench.script(
        "flood.c", fmt::format("#include <stdio.h>\n"
                               "int main(void) {{\n"
                               "    for (int i = 0; i < {}; ++i) printf(\"%s\\n\", \"{}\");\n"
                               "    return 0;\n"
                               "}}\n",
                               lines, std::string(kLineBytes - 1, 'x')));
    const auto program = flood_c.parent_path() / "flood-c";
    output_bench("run_output (compiled C)", "cpp", flood_c, [&] {
        spawn({"/usr/bin/gcc", flood_c.string(), "-o", program.string()},
              mirelo::platform::Stdio::Null)
            .wait();
        read_program({program.string()});
    });
    // The same against the program on a terminal, where it writes a line at a time too.
    output_bench("run_output (compiled C, against a terminal)", "cpp", flood_c, [&] {
        spawn({"/usr/bin/gcc", flood_c.string(), "-o", program.string()},
              mirelo::platform::Stdio::Null)
            .wait();
        (void)run_on_terminal(program);
    });
    {
        // A first line, then 1 MiB of characters one putchar at a time, a line feed in
        // every 64.
        const auto putchar_c = bench.script(
            "putchar.c",
            "#include <stdio.h>\n"
            "int main(void) {\n"
            "    puts(\"start\");\n"
            "    for (long i = 0; i < 1L << 20; ++i) putchar(i % 64 == 63 ? '\\n' : 'x');\n"
            "    return 0;\n"
            "}\n");
        const auto putchar_program = putchar_c.parent_path() / "putchar";
        spawn({"/usr/bin/gcc", putchar_c.string(), "-o", putchar_program.string()},
              mirelo::platform::Stdio::Null)
            .wait();
        std::vector<double> ours, peer;
        for (int i = 0; i < 9; ++i) {
            bench.start("cpp", putchar_c, "start");
            const auto end = bench.sink().finished_at();
            ours.push_back(
                std::chrono::duration<double, std::milli>(end - bench.sink().marked_at()).count());
            bench.wait_slot_free();
            peer.push_back(run_on_terminal(putchar_program));
        }
        print("run_output (putchar loop)", median(ours), median(peer));
    }
    {
        std::vector<double> ours, peer;
        for (int i = 0; i < 21; ++i) {
            auto t0 = Clock::now();
            bench.start("lua", empty);
            bench.sink().wait_finished();
            ours.push_back(ms_since(t0));
            bench.wait_slot_free();

            t0 = Clock::now();
            auto p = spawn({"lua5.4", empty.string()}, mirelo::platform::Stdio::Null);
            p.wait();
            peer.push_back(ms_since(t0));
        }
        print("run_start", median(ours), median(peer));
    }
    struct StopCase {
        const char* name;
        const char* language;
        fs::path file;
        std::vector<std::string> plain;
    };
    const StopCase stops[] = {
        {"run_stop (busy Lua loop)", "lua", busy, {"lua5.4", busy.string()}},
        {"run_stop (sleeping Python)", "python", sleepy, {"/usr/bin/python3", sleepy.string()}},
    };
    for (const auto& c : stops) {
        std::vector<double> ours, peer;
        for (int i = 0; i < 9; ++i) {
            bench.start(c.language, c.file);
            bench.sink().wait_output();
            auto t0 = Clock::now();
            bench.stop();
            bench.sink().wait_finished();
            ours.push_back(ms_since(t0));
            bench.wait_slot_free();

            auto p = spawn(c.plain, mirelo::platform::Stdio::Pipe);
            read_first(p);
            t0 = Clock::now();
            mirelo::platform::kill_process_tree(p.pid());
            p.wait();
            peer.push_back(ms_since(t0));
        }
        print(c.name, median(ours), median(peer));
    }
    return 0;
}
