// Project tree and text reading against the shell tools that do the same work:
//   tree: list_directory_tree of 20,000 files in 2,000 folders (the tree stops at its
//         2500-entry limit) against `find DIR -maxdepth 8 | head -2500`;
//   read: read_text_file of a 5 MiB text file against `cat FILE > /dev/null`.
// Each prints "name: ours X, peer Y, ratio R" with the median time of many rounds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "mirelo/files.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int kRounds = 40;

double median_ms(const std::function<void()>& work) {
    work(); // warm the caches
    std::vector<double> times;
    for (int i = 0; i < kRounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Runs a program to its end with its output sent to the null device.
void run(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", args[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
}

void report(const char* name, double ours, double peer) {
    fmt::print("{}: ours {:.3f} ms, peer {:.3f} ms, ratio {:.2f}\n", name, ours, peer, ours / peer);
}

// 40 folders of 49 folders each (2,000 in all), ten files in every one.
void make_tree(const fs::path& root) {
    auto files = [](const fs::path& folder) {
        for (int f = 0; f < 10; ++f) {
            std::ofstream(folder / fmt::format("file{}.txt", f)) << "x\n";
        }
    };
    for (int d = 0; d < 40; ++d) {
        fs::path top = root / fmt::format("d{:02}", d);
        fs::create_directories(top);
        files(top);
        for (int s = 0; s < 49; ++s) {
            fs::path sub = top / fmt::format("s{:02}", s);
            fs::create_directory(sub);
            files(sub);
        }
    }
}

} // namespace

int main() {
    char tmpl[] = "/tmp/mirelo-bench-files-XXXXXX";
    if (!::mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path work = tmpl;
    const fs::path tree = work / "tree";
    make_tree(tree);

    std::size_t shown = 0;
    double ours_tree = median_ms([&] {
        auto t = mirelo::list_directory_tree(tree);
        if (!t) {
            std::fprintf(stderr, "%s\n", t.error().display().c_str());
            std::exit(1);
        }
        shown = t->children->size();
    });
    double peer_tree = median_ms([&] {
        run({"sh", "-c", "find \"$1\" -maxdepth 8 | head -2500", "sh", tree.string()});
    });
    report("tree", ours_tree, peer_tree);

    const fs::path text = work / "five-mib.txt";
    {
        std::string line = "local value = compute(index, 42) -- a line of ordinary source text\n";
        std::string content;
        while (content.size() + line.size() <= mirelo::kTextLimit) {
            content += line;
        }
        content.append(mirelo::kTextLimit - content.size(), 'x');
        std::ofstream(text, std::ios::binary) << content;
    }
    double ours_read = median_ms([&] {
        auto r = mirelo::read_text_file(text);
        if (!r || r->content.size() != mirelo::kTextLimit) {
            std::fprintf(stderr, "read failed\n");
            std::exit(1);
        }
    });
    double peer_read = median_ms([&] { run({"cat", text.string()}); });
    report("read", ours_read, peer_read);

    std::error_code ec;
    fs::remove_all(work, ec);
    return shown > 0 ? 0 : 1;
}
