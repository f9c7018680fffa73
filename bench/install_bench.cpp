// Installing a downloaded runtime archive against the shell tools that do the same work:
// a 50 MB tar.gz from a local HTTPS server (test certificate made at start) is
// downloaded, its SHA-256 taken and unpacked, by download_file + sha256_file_hex +
// extract_archive against `curl -s URL -o f && sha256sum f && bsdtar -xf f`.
// Prints "install: ours X, peer Y, ratio R" with the median time of several rounds,
// the two taking turns.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "archive_builder.hpp"
#include "https_fixture.hpp"
#include "mirelo/archive.hpp"
#include "mirelo/digest.hpp"
#include "mirelo/download.hpp"
#include "mirelo_test.hpp"

namespace fs = std::filesystem;
using mirelo::test::ArchiveItem;

namespace {

constexpr int kRounds = 7;

// A runtime-like tree: many files, most of them poorly compressible.
std::vector<ArchiveItem> runtime_files() {
    std::vector<ArchiveItem> items{ArchiveItem::folder("runtime/"),
                                   ArchiveItem::file("runtime/bin/tool", "#!/bin/sh\n", 0755)};
    std::uint32_t x = 88172645u;
    for (int i = 0; i < 1040; ++i) {
        std::string bytes(52 * 1024, '\0');
        for (std::size_t b = 0; b < bytes.size(); ++b) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            // One file in five is text-like and compresses well.
            bytes[b] = i % 5 == 0 ? static_cast<char>('a' + x % 8) : static_cast<char>(x);
        }
        items.push_back(
            ArchiveItem::file(fmt::format("runtime/lib/part{:04}.bin", i), std::move(bytes)));
    }
    return items;
}

double seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void run_shell(const std::string& script) {
    mirelo::platform::SpawnOptions o;
    o.argv = {"/bin/sh", "-c", script};
    o.stdin_mode = mirelo::platform::Stdio::Null;
    o.stdout_mode = mirelo::platform::Stdio::Null;
    auto p = mirelo::platform::spawn_process(o);
    if (!p || p->wait().value_or(1) != 0) {
        std::fprintf(stderr, "install bench: the peer failed\n");
        std::exit(1);
    }
}

} // namespace

int main() {
    mirelo::test::TempDir tmp;
    mirelo::test::HttpsServer server(tmp / "server");
    mirelo::test::EnvGuard ca("SSL_CERT_FILE", server.ca_file().string());
    const fs::path source = tmp / "fixture.tar.gz";
    mirelo::test::write_archive(source, "tar.gz", runtime_files());
    server.put("runtime.tar.gz", mirelo::test::read_text(source));
    const std::string url = server.url("/files/runtime.tar.gz");

    std::vector<double> ours, peer;
    for (int round = 0; round <= kRounds; ++round) {
        const fs::path work = tmp / fmt::format("round-{}", round);
        fs::create_directories(work / "peer-out");
        const double o = seconds([&] {
            const fs::path archive = work / "downloads" / "runtime.tar.gz";
            auto got = mirelo::download_file(nullptr, "bench", url, archive);
            auto digest = got ? mirelo::sha256_file_hex(archive) : mirelo::Result<std::string>();
            auto unpacked = got && digest
                                ? mirelo::extract_archive(archive, work / "staging" / "runtime")
                                : mirelo::Result<void>();
            if (!got || !digest || !unpacked) {
                std::fprintf(stderr, "install bench: our install failed\n");
                std::exit(1);
            }
        });
        const double p = seconds([&] {
            const std::string f = (work / "peer.tar.gz").string();
            run_shell(fmt::format("curl -s --cacert '{}' '{}' -o '{}' && sha256sum '{}' && "
                                  "bsdtar -xf '{}' -C '{}'",
                                  server.ca_file().string(), url, f, f, f,
                                  (work / "peer-out").string()));
        });
        if (round > 0) { // the first round warms the caches
            ours.push_back(o);
            peer.push_back(p);
        }
        fs::remove_all(work);
    }
    const double o = median(ours), p = median(peer);
    std::printf("install: ours %.3f s, peer %.3f s, ratio %.2f (%.1f MB archive)\n", o, p, o / p,
                static_cast<double>(fs::file_size(source)) / 1e6);
    return 0;
}
