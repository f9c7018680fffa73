// The preview server over real sockets on 127.0.0.1.
#include "mirelo/preview.hpp"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "async_test.hpp"
#include "mirelo/core.hpp"
#include "mirelo/platform/process.hpp"
#include "mirelo/terminal.hpp"
#include "storage_fixture.hpp"
#include "unprivileged.hpp"

namespace fs = std::filesystem;
using mirelo::test::write_text;
using namespace std::chrono_literals;

namespace {

// A blocking client socket with generous time limits.
class Client {
public:
    explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        timeval tv{20, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client() { ::close(fd_); }

    bool connected() const { return connected_; }
    void send(std::string_view bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    void finish_sending() { ::shutdown(fd_, SHUT_WR); }
    // Everything until the server closes the connection.
    std::string read_all() {
        std::string out;
        char buf[65536];
        for (;;) {
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                return out;
            }
            out.append(buf, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_;
    bool connected_ = false;
};

std::string round_trip(std::uint16_t port, std::string_view request) {
    Client c(port);
    EXPECT_TRUE(c.connected());
    c.send(request);
    return c.read_all();
}

std::string get(std::uint16_t port, std::string_view target, std::string_view method = "GET") {
    return round_trip(port,
                      fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", method, target));
}

std::string response(std::string_view status, std::string_view type, std::string_view body,
                     bool head_only = false) {
    return fmt::format("HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n"
                       "Cache-Control: no-store\r\nConnection: close\r\n\r\n{}",
                       status, type, body.size(), head_only ? "" : body);
}

std::string status_of(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n"));
}
std::string body_of(const std::string& answer) {
    const auto end = answer.find("\r\n\r\n");
    return end == std::string::npos ? "" : answer.substr(end + 4);
}

// A listener that holds a port for the test's duration.
struct HeldPort {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::uint16_t port = 0;
    HeldPort() {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd, 1);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    ~HeldPort() { ::close(fd); }
};

class PreviewServerTest : public ::testing::Test, protected mirelo::test::UserFoldersFixture {
protected:
    void SetUp() override {
        auto made = mirelo::core_new(program_dir);
        ASSERT_TRUE(made) << made.error().debug();
        core = *made;
        site = tmp / "site";
        write_text(site / "index.html", "<h1>home</h1>");
        write_text(site / "style.css", "body{}");
        write_text(site / "sub" / "index.html", "<p>sub</p>");
        write_text(site / "a b.txt", "blank");
        write_text(site / "100%zz.txt", "percent");
        write_text(site / "a+b.txt", "plus");
        write_text(site / "noext", "plain");
        fs::create_directories(site / "empty");
        write_text(tmp / "secret.txt", "secret");
        write_text(tmp / "site2" / "page.html", "sibling");
        write_text(tmp / "Site" / "page.html", "sibling in other letter case");
        fs::create_symlink(tmp / "secret.txt", site / "leak.txt");
        fs::create_symlink(tmp.path(), site / "out");
        fs::create_symlink(site / "style.css", site / "alias.css");
        ASSERT_EQ(::mkfifo((site / "pipe").c_str(), 0600), 0);
    }
    void TearDown() override {
        if (core) {
            io.run(mirelo::stop_preview_server(*core));
        }
    }

    mirelo::Result<mirelo::PreviewInfo> start(const fs::path& root,
                                              std::optional<std::string> entry = std::nullopt,
                                              std::optional<std::uint16_t> port = std::nullopt) {
        return io.run(mirelo::start_preview_server(*core, io.executor(), root.string(),
                                                   std::move(entry), port));
    }
    std::uint16_t start_site() {
        auto info = start(site);
        EXPECT_TRUE(info) << info.error().debug();
        return info ? info->port : 0;
    }

    mirelo::test::IoThreads io{2};
    std::shared_ptr<mirelo::MireloCore> core;
    fs::path site;
};

TEST_F(PreviewServerTest, AnswersGetAndHeadWithTheExactHead) {
    const auto port = start_site();
    EXPECT_EQ(get(port, "/"), response("200 OK", "text/html; charset=utf-8", "<h1>home</h1>"));
    EXPECT_EQ(get(port, "/style.css"), response("200 OK", "text/css; charset=utf-8", "body{}"));
    EXPECT_EQ(get(port, "/noext"), response("200 OK", "application/octet-stream", "plain"));
    EXPECT_EQ(get(port, "/style.css", "HEAD"),
              response("200 OK", "text/css; charset=utf-8", "body{}", true));
    EXPECT_EQ(get(port, "/missing.html", "HEAD"),
              response("404 Not Found", "text/plain", "Not Found", true));
}

TEST_F(PreviewServerTest, RefusesEveryMethodButGetAndHead) {
    const auto port = start_site();
    const auto not_allowed = response("405 Method Not Allowed", "text/plain", "Method Not Allowed");
    EXPECT_EQ(round_trip(port, "POST /index.html HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"),
              not_allowed);
    EXPECT_EQ(get(port, "/", "get"), not_allowed);
    EXPECT_EQ(get(port, "/", "PUT"), not_allowed);
    EXPECT_EQ(get(port, "/", "OPTIONS"), not_allowed);
}

TEST_F(PreviewServerTest, ServesOnlyFilesInsideTheRoot) {
    const auto port = start_site();
    struct Case {
        std::string target;
        std::string status;
        std::string body;
    };
    const Case cases[] = {
        {"/sub/", "HTTP/1.1 200 OK", "<p>sub</p>"},
        {"/sub", "HTTP/1.1 200 OK", "<p>sub</p>"},
        {"/sub/../index.html", "HTTP/1.1 200 OK", "<h1>home</h1>"},
        {"//index.html", "HTTP/1.1 200 OK", "<h1>home</h1>"},
        {"/alias.css", "HTTP/1.1 200 OK", "body{}"},
        {"/a%20b.txt", "HTTP/1.1 200 OK", "blank"},
        {"/a%20b.txt?x=1&y=2#top", "HTTP/1.1 200 OK", "blank"},
        {"/index.html#frag", "HTTP/1.1 200 OK", "<h1>home</h1>"},
        {"/100%zz.txt", "HTTP/1.1 200 OK", "percent"},
        {"/a+b.txt", "HTTP/1.1 200 OK", "plus"},
        {"/empty/", "HTTP/1.1 404 Not Found", "Not Found"},
        {"/nothing.html", "HTTP/1.1 404 Not Found", "Not Found"},
        {"/../secret.txt", "HTTP/1.1 403 Forbidden", "Forbidden"},
        {"/../nothing.txt", "HTTP/1.1 404 Not Found", "Not Found"},
        {"/%2e%2e/secret.txt", "HTTP/1.1 403 Forbidden", "Forbidden"},
        {"/..%2fsecret.txt", "HTTP/1.1 403 Forbidden", "Forbidden"},
        {"/%2E%2E%2Fsecret.txt", "HTTP/1.1 403 Forbidden", "Forbidden"},
        {"/..%5csecret.txt", "HTTP/1.1 403 Forbidden", "Forbidden"},
        {"/sub\\index.html", "HTTP/1.1 403 Forbidden", "Forbidden"},
        {"/index.html%00.txt", "HTTP/1.1 403 Forbidden", "Forbidden"},
        {"/../site2/page.html", "HTTP/1.1 403 Forbidden", "Forbidden"},
        // Letter case tells folders and files apart.
        {"/../Site/page.html", "HTTP/1.1 403 Forbidden", "Forbidden"},
        {"/INDEX.html", "HTTP/1.1 404 Not Found", "Not Found"},
        {"/Sub/", "HTTP/1.1 404 Not Found", "Not Found"},
        {"/leak.txt", "HTTP/1.1 403 Forbidden", "Forbidden"},
        {"/pipe", "HTTP/1.1 403 Forbidden", "Forbidden"},
        {"/out/secret.txt", "HTTP/1.1 403 Forbidden", "Forbidden"},
        {"/" + (tmp / "secret.txt").string(), "HTTP/1.1 404 Not Found", "Not Found"},
    };
    for (const auto& c : cases) {
        const auto answer = get(port, c.target);
        EXPECT_EQ(status_of(answer), c.status) << c.target;
        EXPECT_EQ(body_of(answer), c.body) << c.target;
    }
}

TEST_F(PreviewServerTest, LinksAndFolderIndexesResolveAsTheirTargets) {
    // Relative links, which stay inside the folder, leave it, or leave and come back.
    fs::create_symlink("index.html", site / "shown.txt");
    fs::create_symlink("../secret.txt", site / "up.txt");
    fs::create_symlink("../site/style.css", site / "round.css");
    fs::create_symlink("sub", site / "docs");
    fs::create_symlink("../out", site / "sub" / "back");
    write_text(site / "deep" / "a" / "page.html", "deep page");
    fs::create_symlink("../../../secret.txt", site / "deep" / "a" / "leak.txt");
    fs::create_directories(site / "linked-index");
    fs::create_symlink("../index.html", site / "linked-index" / "index.html");
    fs::create_directories(site / "leaked-index");
    fs::create_symlink(tmp / "secret.txt", site / "leaked-index" / "index.html");
    write_text(site / "nest" / "index.html" / "index.html", "nested index");
    const auto port = start_site();
    struct Case {
        std::string target;
        std::string answer;
    };
    const auto ok = [](std::string_view type, std::string_view body) {
        return response("200 OK", type, body);
    };
    const auto html = "text/html; charset=utf-8";
    const auto forbidden = response("403 Forbidden", "text/plain", "Forbidden");
    const auto not_found = response("404 Not Found", "text/plain", "Not Found");
    const Case cases[] = {
        // A link answers with its target's type, named by the target's extension.
        {"/shown.txt", ok(html, "<h1>home</h1>")},
        {"/up.txt", forbidden},
        {"/round.css", ok("text/css; charset=utf-8", "body{}")},
        {"/docs/", ok(html, "<p>sub</p>")},
        {"/docs", ok(html, "<p>sub</p>")},
        {"/docs/index.html", ok(html, "<p>sub</p>")},
        {"/docs/missing.html", not_found},
        {"/sub/back/secret.txt", forbidden},
        {"/deep/a/page.html", ok(html, "deep page")},
        {"/deep/a/leak.txt", forbidden},
        {"/deep/a/../../index.html", ok(html, "<h1>home</h1>")},
        {"/deep/a/../../../site/index.html", ok(html, "<h1>home</h1>")},
        {"/deep/a/../../../secret.txt", forbidden},
        {"/deep/./a/./page.html", ok(html, "deep page")},
        {"/./", ok(html, "<h1>home</h1>")},
        {"/deep/a", not_found},
        {"/deep/a/page.html/", not_found},
        {"/style.css/../index.html", not_found},
        {"/missing/../index.html", not_found},
        {"/linked-index/", ok(html, "<h1>home</h1>")},
        {"/leaked-index/", forbidden},
        // The index file is joined once: a folder named index.html is refused.
        {"/nest/", forbidden},
        {"/nest/index.html", ok(html, "nested index")},
        {"/sub/missing.html", not_found},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(get(port, c.target), c.answer) << c.target;
    }
}

TEST_F(PreviewServerTest, TheFolderIsServedByItsPathWhileItIsReplaced) {
    const auto port = start_site();
    EXPECT_EQ(body_of(get(port, "/")), "<h1>home</h1>");
    // A build that moves the old output aside and writes a new folder in its place.
    fs::rename(site, tmp / "site.old");
    EXPECT_EQ(status_of(get(port, "/")), "HTTP/1.1 404 Not Found");
    write_text(site / "index.html", "rebuilt");
    EXPECT_EQ(get(port, "/"), response("200 OK", "text/html; charset=utf-8", "rebuilt"));
    EXPECT_EQ(status_of(get(port, "/style.css")), "HTTP/1.1 404 Not Found");
    // A link put where the folder was is not followed out of the canonical root.
    fs::remove_all(site);
    fs::create_symlink(tmp / "site.old", site);
    EXPECT_EQ(status_of(get(port, "/index.html")), "HTTP/1.1 403 Forbidden");
}

// Makes openat2 fail with `error` in this process from now on, as an older kernel
// (ENOSYS) or a sandbox's filter (EPERM) does; false when the filter cannot be set.
bool refuse_openat2(int error) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K,
                 SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The answers to `targets` of a server of `root` that runs in a child as "nobody",
// where openat2 fails with `openat2_error` unless that is 0; an empty list (and a
// failure) when the child could not serve.
std::vector<std::string> answers_as_nobody(const mirelo::test::Unprivileged& user,
                                           const fs::path& root,
                                           const std::vector<std::string>& targets,
                                           int openat2_error = 0) {
    const std::string out = mirelo::test::run_as(user, {}, 022, [&]() -> std::string {
        if (openat2_error != 0 && !refuse_openat2(openat2_error)) {
            return "child: no system call filter";
        }
        auto core = mirelo::core_from_data(mirelo::layout_for_root(root / ".no-data"));
        if (!core) {
            return "child: " + core.error().display();
        }
        mirelo::test::IoThreads io{1};
        auto info = io.run(mirelo::start_preview_server(**core, io.executor(), root.string(),
                                                        std::nullopt, std::nullopt));
        if (!info) {
            return "child: " + info.error().display();
        }
        std::string answers;
        for (const auto& target : targets) {
            answers += get(info->port, target) + '\x1e';
        }
        io.run(mirelo::stop_preview_server(**core));
        return answers;
    });
    std::vector<std::string> answers;
    std::size_t start = 0;
    for (std::size_t end; (end = out.find('\x1e', start)) != std::string::npos; start = end + 1) {
        answers.push_back(out.substr(start, end - start));
    }
    EXPECT_EQ(answers.size(), targets.size()) << out;
    return answers;
}

TEST_F(PreviewServerTest, WhatTheUserCannotReadIsNotServed) {
    const auto user = mirelo::test::unprivileged_user();
    if (!user) {
        GTEST_SKIP() << mirelo::test::kNoUnprivilegedUser;
    }
    mirelo::test::open_to_all(tmp.path());
    write_text(site / "closed.txt", "closed");
    ::chmod((site / "closed.txt").c_str(), 0);
    write_text(site / "locked" / "page.html", "locked");
    write_text(site / "locked" / "index.html", "locked index");
    ::chmod((site / "locked").c_str(), 0);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/style.css", response("200 OK", "text/css; charset=utf-8", "body{}")},
        // Unreadable: the connection closes without an answer.
        {"/closed.txt", ""},
        // Behind a folder that cannot be searched: as if nothing were there.
        {"/locked/page.html", response("404 Not Found", "text/plain", "Not Found")},
        {"/locked/", response("404 Not Found", "text/plain", "Not Found")},
    };
    std::vector<std::string> targets;
    for (const auto& c : cases) {
        targets.push_back(c.first);
    }
    const auto answers = answers_as_nobody(*user, site, targets);
    for (std::size_t i = 0; i < std::min(answers.size(), cases.size()); ++i) {
        EXPECT_EQ(answers[i], cases[i].second) << cases[i].first;
    }
}

TEST_F(PreviewServerTest, WithoutOpenat2EveryAnswerIsTheSame) {
    const auto user = mirelo::test::unprivileged_user();
    if (!user) {
        GTEST_SKIP() << mirelo::test::kNoUnprivilegedUser;
    }
    mirelo::test::open_to_all(tmp.path());
    // The FIFO, root's with mode 0600, is not what it is to root: left out.
    fs::remove(site / "pipe");
    fs::create_symlink("sub", site / "docs");
    const std::vector<std::string> targets = {
        "/",
        "/style.css",
        "/sub/",
        "/alias.css",
        "/docs/",
        "/leak.txt",
        "/out/secret.txt",
        "/../secret.txt",
        "/nothing.html",
        "/empty/",
        "/sub/../index.html",
        "/noext",
    };
    // The same server in this process, with openat2, gives the answers to match.
    const auto port = start_site();
    std::vector<std::string> expected;
    for (const auto& target : targets) {
        expected.push_back(get(port, target));
    }
    for (const int error : {ENOSYS, EPERM}) {
        const auto answers = answers_as_nobody(*user, site, targets, error);
        for (std::size_t i = 0; i < std::min(answers.size(), targets.size()); ++i) {
            EXPECT_EQ(answers[i], expected[i]) << targets[i] << " with openat2 failing " << error;
        }
    }
}

TEST_F(PreviewServerTest, OnlyRequestsForThisMachineByNameAreServed) {
    const auto port = start_site();
    const std::pair<std::string, std::string> cases[] = {
        {"Host: 127.0.0.1:{}\r\n", "HTTP/1.1 200 OK"},
        {"Host: localhost:{}\r\n", "HTTP/1.1 200 OK"},
        {"HOST:   LocalHost  \r\n", "HTTP/1.1 200 OK"},
        {"Accept: */*\r\n", "HTTP/1.1 200 OK"},
        {"Host: evil.example:{}\r\n", "HTTP/1.1 403 Forbidden"},
        {"Host: 127.0.0.1.evil.example\r\n", "HTTP/1.1 403 Forbidden"},
        {"Host: 127.0.0.1:{}\r\nHost: evil.example\r\n", "HTTP/1.1 403 Forbidden"},
    };
    for (const auto& [headers, status] : cases) {
        const auto request =
            "GET /index.html HTTP/1.1\r\n" + fmt::format(fmt::runtime(headers), port) + "\r\n";
        EXPECT_EQ(status_of(round_trip(port, request)), status) << headers;
    }
}

TEST_F(PreviewServerTest, RequestLinesThatLackPartsOrNeverEnd) {
    const auto port = start_site();
    const auto home = response("200 OK", "text/html; charset=utf-8", "<h1>home</h1>");
    EXPECT_EQ(round_trip(port, "\r\n\r\n"), home);
    EXPECT_EQ(round_trip(port, "   \r\n\r\n"), home);
    EXPECT_EQ(round_trip(port, "GET\r\n\r\n"), home);
    EXPECT_EQ(round_trip(port, "GET /style.css\n\n"),
              response("200 OK", "text/css; charset=utf-8", "body{}"));
    // A long query, as a form's text area sends it, is cut off the path; only a request
    // line that does not end within 16 KiB is refused, never cut short.
    struct Long {
        std::string method;
        std::string target;
        std::string answer;
    };
    const auto too_long = response("414 URI Too Long", "text/plain", "URI Too Long");
    const Long cases[] = {
        {"GET", "/index.html?text=" + std::string(5000, 'q'), home},
        {"GET", "/?text=" + std::string(16 * 1024 - 64, 'q'), home},
        {"GET", "/" + std::string(5000, 'a'), response("404 Not Found", "text/plain", "Not Found")},
        {"GET", "/index.html?text=" + std::string(16 * 1024, 'q'), too_long},
        {"HEAD", "/index.html?text=" + std::string(20000, 'q'),
         response("414 URI Too Long", "text/plain", "URI Too Long", true)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(round_trip(port, fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                                               c.method, c.target)),
                  c.answer)
            << c.method << " " << c.target.size();
    }
    // A client that sends its request and then closes its side is still answered.
    Client c(port);
    c.send("GET /style.css HTTP/1.0");
    c.finish_sending();
    EXPECT_EQ(c.read_all(), response("200 OK", "text/css; charset=utf-8", "body{}"));
}

TEST_F(PreviewServerTest, ARequestSentInTwoPartsIsReadWhole) {
    const auto port = start_site();
    Client c(port);
    ASSERT_TRUE(c.connected());
    c.send("GET");
    std::this_thread::sleep_for(150ms); // let the first part arrive on its own
    c.send(" /sub/ HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    std::this_thread::sleep_for(150ms);
    c.send("\r\n");
    EXPECT_EQ(c.read_all(), response("200 OK", "text/html; charset=utf-8", "<p>sub</p>"));
}

TEST_F(PreviewServerTest, AnIdleClientIsClosedAfterTheTimeLimit) {
    const auto port = start_site();
    Client idle(port);
    ASSERT_TRUE(idle.connected());
    const auto started = std::chrono::steady_clock::now();
    // Other clients are served meanwhile.
    EXPECT_EQ(status_of(get(port, "/")), "HTTP/1.1 200 OK");
    EXPECT_EQ(idle.read_all(), "");
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, mirelo::preview_request_time_limit - 100ms);
    EXPECT_LT(waited, mirelo::preview_request_time_limit + 10s);
}

std::string random_bytes(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::mt19937 gen(seed);
    for (auto& ch : bytes) {
        ch = static_cast<char>(gen());
    }
    return bytes;
}

TEST_F(PreviewServerTest, SendsLargeFilesWhole) {
    const std::string big = random_bytes(3 * 1024 * 1024 + 17, 7);
    write_text(site / "big.bin", big);
    const auto port = start_site();
    EXPECT_EQ(get(port, "/big.bin"), response("200 OK", "application/octet-stream", big));
    EXPECT_EQ(get(port, "/big.bin", "HEAD"),
              response("200 OK", "application/octet-stream", big, true));
}

TEST_F(PreviewServerTest, AClientThatReadsLateGetsTheWholeAnswer) {
    const std::string big = random_bytes(2 * 1024 * 1024 + 5, 11);
    write_text(site / "big.bin", big);
    const auto port = start_site();
    for (const std::string target : {"/big.bin", "/style.css"}) {
        Client c(port);
        ASSERT_TRUE(c.connected());
        c.send(fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", target));
        // The server fills the socket's buffer and has to wait for room.
        std::this_thread::sleep_for(300ms);
        const auto answer = c.read_all();
        EXPECT_EQ(status_of(answer), "HTTP/1.1 200 OK") << target;
        EXPECT_EQ(body_of(answer), target == "/big.bin" ? big : "body{}") << target;
    }
}

TEST_F(PreviewServerTest, AClientThatLeavesMidFileLeavesTheServerServing) {
    // As in a program that never set SIGPIPE aside.
    ::signal(SIGPIPE, SIG_DFL);
    write_text(site / "big.bin", random_bytes(4 * 1024 * 1024, 3));
    const auto port = start_site();
    for (int i = 0; i < 3; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        // A small window: the server has to wait for room while the client is there.
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        const std::string request = "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
        ::shutdown(fd, SHUT_WR);
        char buf[1024];
        ASSERT_GT(::recv(fd, buf, sizeof buf, 0), 0);
        std::this_thread::sleep_for(100ms);
        ::close(fd); // with the rest unread: a reset
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(get(port, "/style.css"), response("200 OK", "text/css; charset=utf-8", "body{}"));
}

// The sockets of this process whose own port is `port`.
std::vector<int> sockets_on_port(std::uint16_t port) {
    std::vector<int> found;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
            addr.sin_family == AF_INET && ntohs(addr.sin_port) == port) {
            found.push_back(fd);
        }
    }
    return found;
}

TEST_F(PreviewServerTest, TheServersSocketsAreNotInheritedByChildren) {
    const auto port = start_site();
    // A client whose connection the server holds open while it waits for the request.
    Client waiting(port);
    ASSERT_TRUE(waiting.connected());
    std::vector<int> sockets;
    for (int i = 0; i < 200 && sockets.size() < 2; ++i) {
        std::this_thread::sleep_for(10ms);
        sockets = sockets_on_port(port);
    }
    // The listener and the accepted connection.
    ASSERT_EQ(sockets.size(), 2u);
    for (const int fd : sockets) {
        const int flags = ::fcntl(fd, F_GETFD);
        ASSERT_GE(flags, 0) << fd;
        EXPECT_TRUE(flags & FD_CLOEXEC) << fd;
    }
    waiting.send("GET /style.css HTTP/1.1\r\n\r\n");
    EXPECT_EQ(waiting.read_all(), response("200 OK", "text/css; charset=utf-8", "body{}"));
}

TEST_F(PreviewServerTest, AnswersThePreviewAddress) {
    auto info = start(site, "\\docs\\start.html");
    ASSERT_TRUE(info) << info.error().debug();
    EXPECT_NE(info->port, 0);
    EXPECT_EQ(info->url, fmt::format("http://127.0.0.1:{}/docs/start.html", info->port));
    EXPECT_EQ(info->root, fs::canonical(site).string());

    // Port 0 asks for any free port.
    info = start(site, "", 0);
    ASSERT_TRUE(info);
    EXPECT_NE(info->port, 0);
    EXPECT_EQ(info->url, fmt::format("http://127.0.0.1:{}/index.html", info->port));

    // A link to the folder serves its canonical form.
    fs::create_symlink(site, tmp / "site-link");
    info = start(tmp / "site-link", "/");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->url, fmt::format("http://127.0.0.1:{}/index.html", info->port));
    EXPECT_EQ(info->root, fs::canonical(site).string());
}

TEST_F(PreviewServerTest, FallsBackToAFreePortWhenTheGivenOneIsTaken) {
    HeldPort held;
    auto info = start(site, std::nullopt, held.port);
    ASSERT_TRUE(info) << info.error().debug();
    EXPECT_NE(info->port, held.port);
    EXPECT_EQ(info->url, fmt::format("http://127.0.0.1:{}/index.html", info->port));
    EXPECT_EQ(status_of(get(info->port, "/")), "HTTP/1.1 200 OK");
}

TEST_F(PreviewServerTest, ASecondStartReplacesTheServerOnTheSamePort) {
    write_text(tmp / "other" / "index.html", "other");
    auto first = start(site);
    ASSERT_TRUE(first);
    // Served connections linger in TIME_WAIT on the server's side...
    EXPECT_EQ(body_of(get(first->port, "/")), "<h1>home</h1>");
    // ...yet the given port is free again as soon as the running server is stopped.
    auto second = start(tmp / "other", std::nullopt, first->port);
    ASSERT_TRUE(second) << second.error().debug();
    EXPECT_EQ(second->port, first->port);
    EXPECT_EQ(body_of(get(second->port, "/")), "other");

    io.run(mirelo::stop_preview_server(*core));
    Client refused(second->port);
    EXPECT_FALSE(refused.connected());
    io.run(mirelo::stop_preview_server(*core)); // nothing left to stop
}

TEST_F(PreviewServerTest, ItsSocketsStayWithThisProgramWhileTheTerminalRuns) {
    auto first = start(site);
    ASSERT_TRUE(first) << first.error().debug();
    // A connection accepted and still open while the shell starts.
    Client open_connection(first->port);
    ASSERT_TRUE(open_connection.connected());
    auto events = std::make_shared<mirelo::test::RecordingSink>();
    auto shell =
        io.run(mirelo::start_terminal_session(*core, io.executor(), events, tmp.path().string()));
    ASSERT_TRUE(shell) << shell.error().debug();
    const auto shell_pid =
        static_cast<pid_t>(events->events().at(0).payload["pid"].get<std::uint32_t>());
    ASSERT_TRUE(io.run(mirelo::write_terminal(*core, "sleep 300 & echo \"job=$!\"\n")).value());
    ASSERT_TRUE(events->wait_until([](const auto& ev) {
        for (const auto& e : ev) {
            if (e.payload.value("kind", "") == "output" &&
                e.payload["text"].template get<std::string>().find("job=") != std::string::npos) {
                return true;
            }
        }
        return false;
    }));

    io.run(mirelo::stop_preview_server(*core));
    // The shell and its job live on, yet nobody holds the port any more.
    EXPECT_TRUE(mirelo::platform::process_alive(shell_pid));
    Client refused(first->port);
    EXPECT_FALSE(refused.connected());
    // A start on the same fixed port gets that port again.
    auto again = start(site, std::nullopt, first->port);
    ASSERT_TRUE(again) << again.error().debug();
    EXPECT_EQ(again->port, first->port);
    EXPECT_EQ(body_of(get(again->port, "/")), "<h1>home</h1>");
    io.run(mirelo::stop_terminal_session(*core));
}

TEST_F(PreviewServerTest, AFolderThatIsNotThereLeavesTheRunningServerAlone) {
    const auto port = start_site();
    for (const auto& bad : {tmp / "missing", site / "index.html"}) {
        auto info = start(bad);
        ASSERT_FALSE(info);
        EXPECT_EQ(info.error().display(),
                  "Not found: Preview directory not found: " + bad.string());
    }
    EXPECT_EQ(status_of(get(port, "/")), "HTTP/1.1 200 OK");
}

TEST_F(PreviewServerTest, ConcurrentStartsLeaveOneServerRunning) {
    std::vector<std::future<mirelo::Result<mirelo::PreviewInfo>>> starts;
    for (int i = 0; i < 4; ++i) {
        starts.push_back(
            asio::co_spawn(io.io(),
                           mirelo::start_preview_server(*core, io.executor(), site.string(),
                                                        std::nullopt, std::nullopt),
                           asio::use_future));
    }
    std::vector<std::uint16_t> ports;
    for (auto& f : starts) {
        auto info = f.get();
        ASSERT_TRUE(info);
        ports.push_back(info->port);
    }
    io.run(mirelo::stop_preview_server(*core));
    // Every server that was started has been stopped: none still accepts.
    for (auto port : ports) {
        Client c(port);
        EXPECT_FALSE(c.connected()) << port;
    }
}

} // namespace
