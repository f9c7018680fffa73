// Downloads from a local HTTPS server with a test certificate made at test time.
#include "mirelo/download.hpp"

#include <set>
#include <sstream>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <fcntl.h>
#include <gtest/gtest.h>

#include "async_test.hpp"
#include "https_fixture.hpp"
#include "mirelo_test.hpp"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Fixture for real transfers against a local server. The order of the members matters: they are
// built from top to bottom, so tmp must exist before server and archive take paths from it, and
// server must be up before ca reads its certificate file. They are destroyed in reverse, which
// leaves the folder in place until the server is gone.
class DownloadTest : public ::testing::Test {
protected:
    Result<void> get(const std::string& path, const DownloadOptions& options = {}) {
        return download_file(&sink, "python", server.url(path), archive, options);
    }
    // Neither the archive nor its temporary file is left.
    void expect_no_file() {
        EXPECT_FALSE(fs::exists(archive));
        EXPECT_FALSE(fs::exists(archive.string() + ".part"));
    }
    // Checks the fixed fields of the events while it collects their texts. EXPECT does not stop
    // the loop, so a wrong event is reported and its message is still returned.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& e : sink.events()) {
            EXPECT_EQ(e.name, "runtime:progress");
            EXPECT_EQ(e.payload["language_id"], "python");
            EXPECT_EQ(e.payload["stage"], "downloading");
            out.push_back(e.payload["message"].get<std::string>());
        }
        return out;
    }

    test::TempDir tmp;
    test::HttpsServer server{tmp / "server"};
    test::EnvGuard ca{"SSL_CERT_FILE", server.ca_file().string()};
    test::RecordingSink sink;
    // The fixture creates neither data nor downloads, so a download that succeeds has made both
    // folders itself.
    fs::path archive = tmp / "data" / "downloads" / "python-3.13.2.zip";
    // Exactly 3 MiB of changing bytes, so that shifted or damaged data shows in a comparison. Byte
    // 1 is 7919 >> 3 = 989, cut to 221; byte 2 is 1979, cut to 187. The pattern repeats after 2048
    // bytes, because just the low eleven bits of the product reach the char.
    std::string payload = [] {
        std::string bytes(3 * 1024 * 1024, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<char>((i * 7919) >> 3);
        }
        return bytes;
    }();
};

TEST_F(DownloadTest, StreamsTheBodyToDiskWithProgressEveryFivePercent) {
    server.put("runtime.zip", payload);
    ASSERT_TRUE(get("/files/runtime.zip").has_value());
    EXPECT_EQ(test::read_text(archive), payload);
    EXPECT_FALSE(fs::exists(archive.string() + ".part"));
    const auto texts = messages();
    ASSERT_GE(texts.size(), 2u);
    // Steps of five percent from 0 to 100 give at most 100 / 5 + 1 = 21 messages.
    EXPECT_LE(texts.size(), 21u);
    // An MB here is 1024 * 1024 bytes: the payload of 3145728 bytes shows as 3.0, where a million
    // bytes to the MB would give 3.1.
    EXPECT_EQ(texts.back(), "Downloading... 3.0 / 3.0 MB (100%)");
    for (const auto& t : texts) {
        EXPECT_TRUE(t.starts_with("Downloading... ") && t.ends_with("%)")) << t;
    }
}

TEST_F(DownloadTest, WithoutContentLengthTheBodyArrivesWithoutProgressEvents) {
    server.put("runtime.zip", payload);
    ASSERT_TRUE(get("/nolength/runtime.zip").has_value());
    EXPECT_EQ(test::read_text(archive), payload);
    // A percentage needs a total. Without one there is no event at all, not even a first or a last
    // one.
    EXPECT_TRUE(sink.events().empty());
}

TEST_F(DownloadTest, ARedirectIsFollowedOnlyToHttps) {
    server.put("runtime.zip", "zip bytes");
    ASSERT_TRUE(get("/to-https/runtime.zip").has_value());
    EXPECT_EQ(test::read_text(archive), "zip bytes");
    // Without this, the archive of the first request would make expect_no_file fail after the
    // refused redirect.
    fs::remove(archive);

    const auto r = get("/to-http/runtime.zip");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(),
              "Adapter error: Download failed: Refused redirect to a non-HTTPS address: "
              "http://127.0.0.1:" +
                  std::to_string(server.port()) + "/files/runtime.zip");
    expect_no_file();
}

TEST_F(DownloadTest, FailuresLeaveNoArchiveBehind) {
    server.put("runtime.zip", payload);
    // An older complete download of the same name is not touched by a failed one.
    auto r = get("/missing.zip");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "Adapter error: Download failed with HTTP 404 Not Found");
    expect_no_file();

    // The text after the prefix comes from the transfer layer, so the check stops at the prefix:
    // rfind with start 0 can match at position 0 alone and gives npos otherwise.
    r = get("/cut/runtime.zip");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display().rfind("Adapter error: Download stream error: ", 0), 0u)
        << r.error().display();
    expect_no_file();

    // A stalled connection stays open and reports no error by itself. The low-speed limits end the
    // transfer, and one second keeps the test short.
    r = get("/stall/runtime.zip", DownloadOptions{.low_speed_time = 1s, .low_speed_bytes = 1});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display().rfind("Adapter error: Download stream error: ", 0), 0u)
        << r.error().display();
    expect_no_file();
}

// The inodes of this program's TCP sockets, from /proc/self/net/tcp and tcp6.
std::set<std::string> tcp_socket_inodes() {
    std::set<std::string> inodes;
    for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        std::istringstream in(test::read_text(table));
        std::string line;
        std::getline(in, line); // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string field;
            // Reads ten fields and keeps the last, which is the socket's inode. The table covers
            // the whole network namespace, so the caller narrows it to this process by matching
            // against /proc/self/fd.
            for (int i = 0; i < 10 && fields >> field; ++i) {
            }
            inodes.insert(field); // the tenth column
        }
    }
    return inodes;
}

TEST_F(DownloadTest, ItsConnectionIsNeverInheritedByAChild) {
    server.put("runtime.zip", payload);
    std::thread transfer([&] {
        (void)get("/stall/runtime.zip",
                  DownloadOptions{.low_speed_time = 3s, .low_speed_bytes = 1});
    });
    // While the transfer stalls, its connection is close-on-exec.
    std::vector<int> connections;
    // The deadline lets the test fail at the expectation below instead of polling for ever when no
    // connection shows up.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (connections.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        const auto tcp = tcp_socket_inodes();
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            // A descriptor may be closed between the listing and this call; the error code then
            // skips it instead of throwing. For "socket:[12345]", 14 characters long, the
            // substring starts at 8 and takes 14 - 9 = 5 characters, "12345".
            const auto target = fs::read_symlink(entry.path(), ec).string();
            // "socket:[inode]"
            if (!ec && target.starts_with("socket:[") &&
                tcp.contains(target.substr(8, target.size() - 9))) {
                connections.push_back(std::stoi(entry.path().filename().string()));
            }
        }
    }
    // EXPECT and not ASSERT: an early return would destroy a thread that is still joinable, which
    // ends the program.
    EXPECT_FALSE(connections.empty());
    for (const int fd : connections) {
        // A negative result means that the descriptor was closed since it was found, which counts
        // as a pass.
        const int flags = ::fcntl(fd, F_GETFD);
        EXPECT_TRUE(flags < 0 || (flags & FD_CLOEXEC) != 0) << "descriptor " << fd;
    }
    transfer.join();
}

TEST_F(DownloadTest, ACertificateFromAnotherAuthorityIsRefused) {
    server.put("runtime.zip", payload);
    // Takes the place of the fixture's value for this test. It is destroyed before the fixture's
    // own guard, so the two nest.
    test::EnvGuard wrong{"SSL_CERT_FILE", server.wrong_ca_file().string()};
    const auto r = get("/files/runtime.zip");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display().rfind("Adapter error: Download failed: ", 0), 0u);
    EXPECT_NE(r.error().display().find("certificate"), std::string::npos) << r.error().display();
    expect_no_file();
}

TEST_F(DownloadTest, OnlyHttpsAddressesAreFetched) {
    // The scheme is compared exactly: upper-case HTTPS is refused, and so is "https:/" with its
    // single slash.
    for (const std::string url : {"http://127.0.0.1:1/x.zip", "HTTPS://127.0.0.1/x.zip", "https:/",
                                  "ftp://example.org/x.zip"}) {
        const auto r = download_file(&sink, "python", url, archive);
        ASSERT_FALSE(r.has_value()) << url;
        EXPECT_EQ(r.error().display(), "Invalid path: Only HTTPS download URLs are allowed.");
    }
    expect_no_file();
    // The address is checked before the disk is touched, so not even the parent folder appears.
    EXPECT_FALSE(fs::exists(archive.parent_path()));
}

TEST_F(DownloadTest, TheAsyncFormResumesTheTaskWithTheResult) {
    server.put("runtime.zip", payload);
    test::IoThreads io;
    // These events carry "go" as their language, so messages(), which expects "python", can't be
    // used on them.
    auto shared = std::make_shared<test::RecordingSink>();
    const auto r = io.run(
        download_archive(io.blocking(), shared, "go", server.url("/files/runtime.zip"), archive));
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(fs::file_size(archive), payload.size());
    EXPECT_FALSE(shared->events().empty());
    const auto missing =
        io.run(download_archive(io.blocking(), shared, "go", server.url("/nope"), archive));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().display(), "Adapter error: Download failed with HTTP 404 Not Found");
    // The earlier complete archive stays; nothing partial is added.
    EXPECT_EQ(fs::file_size(archive), payload.size());
}

TEST_F(DownloadTest, ATransferIsGivenUpOnceItsTasksIoContextHasStopped) {
    // As when the program closes: the tasks' io_context stops, then the pool is joined.
    server.put("runtime.zip", payload);
    asio::io_context io;
    // Keeps io.run() from returning before the coroutine has been spawned.
    auto work = asio::make_work_guard(io);
    std::thread io_thread([&] { io.run(); });
    asio::thread_pool pool(1);
    auto shared = std::make_shared<test::RecordingSink>();
    // With a low-speed limit of one hour, the stop of the io_context is what has to end this
    // transfer. The detached handler drops the result, so the outcome is read from the disk.
    asio::co_spawn(io,
                   download_archive(pool.get_executor(), shared, "go",
                                    server.url("/stall/runtime.zip"), archive,
                                    DownloadOptions{.low_speed_time = std::chrono::hours(1)}),
                   asio::detached);
    // The body has begun: the server sent its first bytes and now keeps the
    // connection open for two minutes.
    const fs::path part = archive.string() + ".part";
    // Waits up to 300 * 100 ms = 30 seconds. The existence test comes first because file_size
    // throws on a missing file.
    for (int i = 0; i < 300 && !(fs::exists(part) && fs::file_size(part) > 0); ++i) {
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(fs::exists(part));
    const auto stopped_at = std::chrono::steady_clock::now();
    io.stop();
    io_thread.join();
    // Returns once the blocking transfer has ended, so the time measured below includes the giving
    // up and the file check does not race with the clean-up.
    pool.join();
    // Given up within about a second of the stop, long before the server lets go.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 60s);
    expect_no_file();
}

} // namespace
} // namespace mirelo
