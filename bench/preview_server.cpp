// The preview server as a stand-alone program for bench/preview.bench: serves a folder
// on 127.0.0.1 with one io_context thread, prints "port N", and stops when its
// standard input ends.
//   mirelo_bench_preview_server <folder> [threads]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <fmt/format.h>

#include "mirelo/core.hpp"
#include "mirelo/platform/process.hpp"
#include "mirelo/preview.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: mirelo_bench_preview_server <folder> [threads]\n", stderr);
        return 2;
    }
    const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    // As the desktop program does at its start.
    mirelo::platform::raise_descriptor_limit();
    // The core's data folder is never touched by the preview server.
    auto core =
        mirelo::core_from_data(mirelo::layout_for_root(std::filesystem::temp_directory_path()));
    if (!core) {
        std::fputs((core.error().display() + "\n").c_str(), stderr);
        return 1;
    }
    asio::io_context io(threads);
    auto work = asio::make_work_guard(io);
    std::vector<std::thread> runners;
    for (int i = 0; i < threads; ++i) {
        runners.emplace_back([&] { io.run(); });
    }
    auto info = asio::co_spawn(io,
                               mirelo::start_preview_server(**core, io.get_executor(), argv[1],
                                                            std::nullopt, std::nullopt),
                               asio::use_future)
                    .get();
    int status = 0;
    if (!info) {
        std::fputs((info.error().display() + "\n").c_str(), stderr);
        status = 1;
    } else {
        std::fputs(fmt::format("port {}\n", info->port).c_str(), stdout);
        std::fflush(stdout);
        while (std::fgetc(stdin) != EOF) {
        }
        asio::co_spawn(io, mirelo::stop_preview_server(**core), asio::use_future).get();
    }
    work.reset();
    io.stop();
    for (auto& t : runners) {
        t.join();
    }
    return status;
}
