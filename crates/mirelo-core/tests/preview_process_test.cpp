// The preview server over real sockets on 127.0.0.1.
#include "mirelo/preview.hpp"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <set>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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
    // The descriptor is close-on-exec, so a program started by a test does not inherit it. A
    // failed connect is not an error here but is kept in connected_, because several tests want a
    // refused connection as proof that a server is gone.
    explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        // Twenty seconds for each receive and send turn a hung server into a failed test. The
        // value has to stay above the server's own request time limit, or the tests that wait for
        // the server to close would measure this timeout instead.
        timeval tv{20, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    // The destructor closes fd_, so a copy would close the same number twice, perhaps after
    // another thread had been given it.
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client() { ::close(fd_); }

    bool connected() const { return connected_; }
    // The assertion returns from this method only, and the caller goes on. MSG_NOSIGNAL turns a
    // write to a closed connection into an error value; without it the SIGPIPE could end the whole
    // test program.
    void send(std::string_view bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Closes the sending half only: the server sees the end of input while read_all can still
    // receive the answer.
    void finish_sending() { ::shutdown(fd_, SHUT_WR); }
    // Everything until the server closes the connection.
    std::string read_all() {
        std::string out;
        char buf[65536];
        for (;;) {
            // Zero is the server's close, a negative value a reset or the twenty second limit.
            // Both end the loop with the bytes received so far, so a test that expects a cut or
            // empty answer needs no error handling, and one that must tell a close from a timeout
            // has to look at the clock.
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

// Uses a new connection for each request and reads until the server closes it, which works because
// the server answers once and sends "Connection: close". A failed connect is recorded, and the
// empty answer then fails the caller's comparison too.
std::string round_trip(std::uint16_t port, std::string_view request) {
    Client c(port);
    EXPECT_TRUE(c.connected());
    c.send(request);
    return c.read_all();
}

// The target goes into the request line untouched. Nothing is normalised or encoded on the way, so
// "..", backslashes and broken percent escapes reach the server just as a case spells them.
std::string get(std::uint16_t port, std::string_view target, std::string_view method = "GET") {
    return round_trip(port,
                      fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", method, target));
}

// Builds the full expected answer byte for byte, so a comparison also pins the order and spelling
// of the headers. With head_only the length still counts the body that is left out: "body{}" gives
// Content-Length 6 and nothing after the empty line.
std::string response(std::string_view status, std::string_view type, std::string_view body,
                     bool head_only = false) {
    return fmt::format("HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n"
                       "Cache-Control: no-store\r\nConnection: close\r\n\r\n{}",
                       status, type, body.size(), head_only ? "" : body);
}

// Without a line end, find returns npos and substr yields the whole text, so an empty answer gives
// an empty status that equals none of the expected ones.
std::string status_of(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n"));
}
// Splits at the first empty line, so a body that happens to contain the same four bytes stays
// whole. An answer without an empty line counts as having no body.
std::string body_of(const std::string& answer) {
    const auto end = answer.find("\r\n\r\n");
    return end == std::string::npos ? "" : answer.substr(end + 4);
}

// A listener that holds a port for the test's duration.
struct HeldPort {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::uint16_t port = 0;
    // The address keeps port 0, which lets the kernel choose a free port. Only getsockname after
    // the bind can tell which one it was, so port is filled in last.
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

// Each test gets a fresh folder tree and core, starts a server through start or start_site and
// talks to it over a real socket. The tree has the served folder "site" and, beside it, files that
// must not be reachable through the server. The temporary folder comes from the fixture base.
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
        write_text(site / "back\\slash.txt", "backslash");
        fs::create_directories(site / "empty");
        write_text(tmp / "secret.txt", "secret");
        // The name begins with the root's own name, so a check that compares paths as plain text
        // prefixes would take /tmp/x/site2 for something inside /tmp/x/site.
        write_text(tmp / "site2" / "page.html", "sibling");
        write_text(tmp / "Site" / "page.html", "sibling in other letter case");
        // Three kinds of link: to a file outside the root, to the folder that contains the root,
        // and to a file inside it. The first two must be refused and the third served, so refusing
        // links outright would fail as well.
        fs::create_symlink(tmp / "secret.txt", site / "leak.txt");
        fs::create_symlink(tmp.path(), site / "out");
        fs::create_symlink(site / "style.css", site / "alias.css");
        ASSERT_EQ(::mkfifo((site / "pipe").c_str(), 0600), 0);
    }
    // GoogleTest runs this even when SetUp stopped at a failed assertion, and then core may still
    // be null. Tests that already stopped their server get here too; a second stop has nothing to
    // do and returns normally.
    void TearDown() override {
        if (core) {
            io.run(mirelo::stop_preview_server(*core));
        }
    }

    // Blocks the test's thread until the coroutine has finished on the io threads, so the server
    // is listening by the time a good result comes back. Without a port the server picks one
    // itself.
    mirelo::Result<mirelo::PreviewInfo> start(const fs::path& root,
                                              std::optional<std::string> entry = std::nullopt,
                                              std::optional<std::uint16_t> port = std::nullopt) {
        return io.run(mirelo::start_preview_server(*core, io.executor(), root.string(),
                                                   std::move(entry), port));
    }
    // Returns 0 after a recorded failure instead of reading the port of a failed result, so the
    // test goes on to fail at its first request rather than crash.
    std::uint16_t start_site() {
        auto info = start(site);
        EXPECT_TRUE(info) << info.error().debug();
        return info ? info->port : 0;
    }

    // Declared before core so that it is destroyed after it: the test's hold on the core is
    // dropped while the io threads still exist.
    mirelo::test::IoThreads io{2};
    std::shared_ptr<mirelo::MireloCore> core;
    fs::path site;
};

// Compares whole answers, not just status and body, so an added, missing or reordered header shows
// up here. A file without an extension falls back to application/octet-stream, and a HEAD for a
// missing file carries the length of the "Not Found" text without the text.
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
    // Method names are case sensitive in HTTP, so lower-case "get" is as unknown as any other
    // word.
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
    // The status tells two things apart. A target that leads to something outside the root, or to
    // something that is no regular file, is 403; one that leads to nothing is 404. So
    // "/../secret.txt" is 403 and "/../nothing.txt" is 404. Escapes are decoded before the path is
    // resolved, which makes "%2e%2e%2f" equal to "../", while a malformed escape such as "%zz" is
    // kept as it stands and "+" is no blank. The last case, an absolute path after an extra slash,
    // is looked up below the root.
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
        // A backslash is part of a name here, never a separator.
        {"/..%5csecret.txt", "HTTP/1.1 404 Not Found", "Not Found"},
        {"/sub\\index.html", "HTTP/1.1 404 Not Found", "Not Found"},
        {"/back%5Cslash.txt", "HTTP/1.1 200 OK", "backslash"},
        {"/back\\slash.txt", "HTTP/1.1 200 OK", "backslash"},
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
    // Each case has a connection of its own, and the target is added to the message because the
    // table gives no other hint of which row failed.
    for (const auto& c : cases) {
        const auto answer = get(port, c.target);
        EXPECT_EQ(status_of(answer), c.status) << c.target;
        EXPECT_EQ(body_of(answer), c.body) << c.target;
    }
}

TEST_F(PreviewServerTest, LinksAndFolderIndexesResolveAsTheirTargets) {
    // Relative links, which stay inside the folder, leave it, or leave and come back.
    fs::create_symlink("index.html", site / "shown.txt");
    // The link's text is resolved from the folder that holds the link, so this one leads to
    // secret.txt beside the root.
    fs::create_symlink("../secret.txt", site / "up.txt");
    // Climbs out of the root and comes back into it by name. Only the place where the path ends
    // counts, so this one is served.
    fs::create_symlink("../site/style.css", site / "round.css");
    fs::create_symlink("sub", site / "docs");
    // A chain of two links: from sub, "../out" is the link "out" in the root, which leads to the
    // temporary folder. "/sub/back/secret.txt" therefore ends at the outside file although each
    // link is named by a path inside the root.
    fs::create_symlink("../out", site / "sub" / "back");
    write_text(site / "deep" / "a" / "page.html", "deep page");
    // Three steps up from the link's folder site/deep/a are deep, site and then the temporary
    // folder, so the target is again the outside secret.txt.
    fs::create_symlink("../../../secret.txt", site / "deep" / "a" / "leak.txt");
    fs::create_directories(site / "linked-index");
    // An index file may itself be a link. This one ends inside the root and is served, while the
    // one in leaked-index ends outside and is refused, so the check has to run after the index
    // name has been joined.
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
    // Paths are walked through the file system and not shortened as text.
    // "/style.css/../index.html" and "/missing/../index.html" would both shrink to "/index.html",
    // but a file or a missing name cannot be stepped into, so they are 404.
    // "/deep/a/../../../site/index.html" leaves the root and returns to it, and is served because
    // it ends inside.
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

// Each request looks the root up again by its path. A server that kept the folder itself open
// would go on serving the old files from site.old after the rename.
TEST_F(PreviewServerTest, TheFolderIsServedByItsPathWhileItIsReplaced) {
    const auto port = start_site();
    EXPECT_EQ(body_of(get(port, "/")), "<h1>home</h1>");
    // A build that moves the old output aside and writes a new folder in its place.
    fs::rename(site, tmp / "site.old");
    EXPECT_EQ(status_of(get(port, "/")), "HTTP/1.1 404 Not Found");
    write_text(site / "index.html", "rebuilt");
    EXPECT_EQ(get(port, "/"), response("200 OK", "text/html; charset=utf-8", "rebuilt"));
    // style.css exists only in the folder that was moved away, so a 404 shows that nothing of the
    // old folder is still being served under the old path.
    EXPECT_EQ(status_of(get(port, "/style.css")), "HTTP/1.1 404 Not Found");
    // A link put where the folder was is not followed out of the canonical root.
    fs::remove_all(site);
    fs::create_symlink(tmp / "site.old", site);
    // The link's target still holds an index.html, so a 403 rather than a 404 shows that the file
    // was found and refused because it lies outside the root path fixed at the start.
    EXPECT_EQ(status_of(get(port, "/index.html")), "HTTP/1.1 403 Forbidden");
}

// Makes openat2 fail with `error` in this process from now on, as an older kernel
// (ENOSYS) or a sandbox's filter (EPERM) does; false when the filter cannot be set.
bool refuse_openat2(int error) {
    // Four instructions: load the system call number, compare it with openat2, return the error,
    // or allow the call. On a match the jump skips 0 instructions and reaches the error return;
    // otherwise it skips 1 and lands on the allow. With ENOSYS the caller sees openat2 return -1
    // with errno ENOSYS, and the call itself never runs.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K,
                 SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // The order matters: a process without privileges may install a filter only after no_new_privs
    // is set, and && keeps the second call from running when the first fails. Neither setting can
    // be taken back, and both pass to threads and children created later, so this belongs in a
    // child process and not in the test program.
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
    // The child can hand back only one string. It holds either a message that begins with "child:"
    // or the answers, each followed by a separator byte, and the two need no flag because a
    // message contains no separator.
    const std::string out = mirelo::test::run_as(user, {}, 022, [&]() -> std::string {
        // Must come before the io threads are created: a filter covers the calling thread and the
        // threads it starts afterwards, so threads that already ran would still reach openat2.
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
            // The separator follows every answer, even an empty one, so a connection closed
            // without an answer still takes up its place in the list. The served texts do not
            // contain this byte.
            answers += get(info->port, target) + '\x1e';
        }
        io.run(mirelo::stop_preview_server(**core));
        return answers;
    });
    std::vector<std::string> answers;
    std::size_t start = 0;
    // Takes the text up to each separator and drops what follows the last one. "A", separator,
    // separator gives the two answers "A" and ""; a "child:" message has no separator and gives
    // none.
    for (std::size_t end; (end = out.find('\x1e', start)) != std::string::npos; start = end + 1) {
        answers.push_back(out.substr(start, end - start));
    }
    // On a mismatch the raw text is printed, which is where a "child:" message becomes visible.
    // The shorter list is still returned, so callers must limit their loops to its size.
    EXPECT_EQ(answers.size(), targets.size()) << out;
    return answers;
}

TEST_F(PreviewServerTest, WhatTheUserCannotReadIsNotServed) {
    // Permission bits do not stop root, so the modes set below mean something only to a server
    // that runs as an ordinary user. Where there is no such user to switch to, the test is
    // skipped.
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
    // Mode 0711 gives other users the search bit without the read bit: a file inside can be opened
    // by its name, but the folder cannot be listed. A server that listed folders to find its files
    // would fail here.
    write_text(site / "search-only" / "page.html", "listed nowhere");
    ::chmod((site / "search-only").c_str(), 0711);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/style.css", response("200 OK", "text/css; charset=utf-8", "body{}")},
        // A folder that can be searched but not listed still leads to its files.
        {"/search-only/page.html",
         response("200 OK", "text/html; charset=utf-8", "listed nowhere")},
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
    // With openat2, and walking down from the folder without it.
    for (const int openat2_error : {0, ENOSYS}) {
        // Starts a new child for each round, since a filter cannot be removed from a process once
        // it is set.
        const auto answers = answers_as_nobody(*user, site, targets, openat2_error);
        // The smaller size guards against a child that returned fewer answers; answers_as_nobody
        // has already recorded that failure.
        for (std::size_t i = 0; i < std::min(answers.size(), cases.size()); ++i) {
            EXPECT_EQ(answers[i], cases[i].second)
                << cases[i].first << " with openat2 failing " << openat2_error;
        }
    }
}

// Compares the way that does without openat2 with the answers of a server that is not filtered,
// over plain files, links inside and outside the root, climbs and folders. A change to one way of
// resolving paths that is not made to the other shows up as a difference.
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
    // Both errors must lead to the same fallback. EPERM is the one easily missed, because it could
    // also be taken for a refusal of the file and answered with 403.
    for (const int error : {ENOSYS, EPERM}) {
        const auto answers = answers_as_nobody(*user, site, targets, error);
        for (std::size_t i = 0; i < std::min(answers.size(), targets.size()); ++i) {
            EXPECT_EQ(answers[i], expected[i]) << targets[i] << " with openat2 failing " << error;
        }
    }
}

// A server of `root` in a forked child of its own, for what must not touch this
// process: a system call filter, a low descriptor limit. It serves until destroyed.
class ServerInChild {
public:
    struct Options {
        int openat2_error = 0;      // openat2 fails with this in the child unless 0
        int spare_descriptors = -1; // the child's limit: this many above those open
    };
    // The constructor returns only when the child has written its port or has ended, so a server
    // that came up is ready for requests at once. Any failure, a failed pipe or fork included,
    // leaves port() at 0, and callers must check that first.
    ServerInChild(const fs::path& root, Options options) {
        int to_parent[2];
        int to_child[2];
        if (::pipe2(to_parent, O_CLOEXEC) != 0 || ::pipe2(to_child, O_CLOEXEC) != 0) {
            return;
        }
        // Only the thread that calls fork exists in the child; the test's io threads do not. That
        // is why serve builds a core and io threads of its own and uses nothing of the fixture's.
        pid_ = ::fork();
        // The child gives up the ends it does not use, above all the writing end of the stop pipe:
        // its own copy would keep its wait for the end of input from ever finishing. _exit leaves
        // out the exit handlers and static destructors copied from the test program.
        if (pid_ == 0) {
            ::close(to_parent[0]);
            ::close(to_child[1]);
            ::_exit(serve(root, options, to_parent[1], to_child[0]));
        }
        ::close(to_parent[1]);
        ::close(to_child[0]);
        stop_ = to_child[1];
        char buf[64] = {};
        std::size_t got = 0;
        // Reads until the end of input, since a pipe may deliver the number in pieces. The end
        // comes only when no writing end is left, so the parent has closed its own copy first and
        // the child closes its copy after the write. One byte of the zeroed buffer stays unused as
        // the terminator.
        while (got < sizeof buf - 1) {
            const ssize_t n = ::read(to_parent[0], buf + got, sizeof buf - 1 - got);
            if (n <= 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        ::close(to_parent[0]);
        // A child that failed wrote nothing, and atoi turns the empty text into 0, the mark for
        // "not serving".
        port_ = static_cast<std::uint16_t>(std::atoi(buf));
    }
    ServerInChild(const ServerInChild&) = delete;
    ServerInChild& operator=(const ServerInChild&) = delete;
    // Closing the pipe is what tells the child to stop, so it comes before the wait; the other way
    // round both processes would wait for each other. The wait also keeps the ended child from
    // staying behind as a zombie.
    ~ServerInChild() {
        ::close(stop_);
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }

    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    // How many of the descriptor numbers below `limit` the child holds now.
    int descriptors_below(int limit) const {
        std::error_code ec;
        int count = 0;
        for (fs::directory_iterator it(fmt::format("/proc/{}/fd", pid_), ec), end; !ec && it != end;
             it.increment(ec)) {
            count += std::stoi(it->path().filename().string()) < limit ? 1 : 0;
        }
        return count;
    }
    // A null new limit makes prlimit only read. The result is the soft limit, the one that counts
    // when a descriptor is opened, or -1 when it cannot be read.
    int descriptor_limit() const {
        rlimit limit{};
        return ::prlimit(pid_, RLIMIT_NOFILE, nullptr, &limit) == 0
                   ? static_cast<int>(limit.rlim_cur)
                   : -1;
    }

private:
    // The child: writes its port (nothing when it could not serve), then serves until
    // its parent closes the stop pipe.
    static int serve(const fs::path& root, Options options, int report, int stop) {
        // Set before IoThreads exists, because threads already running would not be covered by the
        // filter.
        if (options.openat2_error != 0 && !refuse_openat2(options.openat2_error)) {
            return 1;
        }
        auto core = mirelo::core_from_data(mirelo::layout_for_root(root / ".no-data"));
        if (!core) {
            return 1;
        }
        mirelo::test::IoThreads io{1};
        auto info = io.run(mirelo::start_preview_server(**core, io.executor(), root.string(),
                                                        std::nullopt, std::nullopt));
        if (!info) {
            return 1;
        }
        if (options.spare_descriptors >= 0) {
            // The limit that leaves that many numbers free below it: a new descriptor
            // takes the lowest free number, and those above the limit stay open.
            std::set<int> open;
            for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
                open.insert(std::stoi(entry.path().filename().string()));
            }
            int limit = 0;
            // With 0, 1, 2 and 5 open and two spare numbers wanted, 0 to 2 add nothing, 3 and 4
            // are free, and the loop ends with limit at 5. A limit of "open count plus two" would
            // be 6 here, which happens to fit, but it goes wrong as soon as open numbers lie far
            // above the gaps.
            for (int free_below = 0; free_below < options.spare_descriptors; ++limit) {
                free_below += open.contains(limit) ? 0 : 1;
            }
            rlimit rl{};
            ::getrlimit(RLIMIT_NOFILE, &rl);
            // Lowers the soft limit only and passes the hard limit back as it was read.
            rl.rlim_cur = static_cast<rlim_t>(limit);
            if (::setrlimit(RLIMIT_NOFILE, &rl) != 0) {
                return 1;
            }
        }
        const std::string port = std::to_string(info->port);
        // The port is reported only after the server listens and the limit is in force, so the
        // parent cannot connect too early or read the old limit.
        if (::write(report, port.data(), port.size()) != static_cast<ssize_t>(port.size())) {
            return 1;
        }
        ::close(report);
        char byte;
        // Nothing is ever written to this pipe. The read returns 0 once the parent closes its end,
        // which also happens when the parent dies, so no child is left serving after a crashed
        // test.
        while (::read(stop, &byte, 1) > 0) {
        }
        io.run(mirelo::stop_preview_server(**core));
        return 0;
    }

    pid_t pid_ = -1;
    int stop_ = -1;
    std::uint16_t port_ = 0;
};

// Keeps exchanging two paths (a file and a link, a folder and a link, two folders)
// until destroyed.
class Swapper {
public:
    // The thread gets its own copies of the paths, so the caller's temporaries may go away at
    // once.
    Swapper(fs::path a, fs::path b)
        : thread_([this, a = std::move(a), b = std::move(b)] {
              while (!stop_.load(std::memory_order_relaxed)) {
                  // The exchange is atomic, so both names exist at every moment and a request
                  // meets one thing or the other, not a gap. Both paths must exist beforehand; a
                  // failed exchange is not counted and is simply tried again.
                  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) {
                      swaps_.fetch_add(1, std::memory_order_relaxed);
                  }
              }
          }) {}
    Swapper(const Swapper&) = delete;
    Swapper& operator=(const Swapper&) = delete;
    ~Swapper() {
        // Ends the loop and waits for the thread before the two atomics it uses are destroyed.
        // After the destructor no swap is under way, which the clean-up in the test relies on.
        stop_ = true;
        thread_.join();
    }
    long swaps() const { return swaps_.load(); }

private:
    // The two atomics stay declared above thread_: members are initialised in this order, and the
    // thread reads them as soon as it starts.
    std::atomic<bool> stop_{false};
    std::atomic<long> swaps_{0};
    std::thread thread_;
};

TEST_F(PreviewServerTest, NoLinkIsFollowedAndNoClimbLeavesTheRootWhileThingsAreSwapped) {
    // The texts tell the answers apart: whatever lies outside the root says "OUTSIDE" in capitals
    // and whatever lies inside says "inside", so neither search finds the other's text.
    const fs::path outside = tmp / "outside";
    write_text(outside / "r1.html", "OUTSIDE file");
    write_text(outside / "d1" / "page.html", "OUTSIDE folder");
    write_text(outside / "secret.txt", "OUTSIDE climb");
    fs::create_directories(outside / "x1");
    write_text(site / "r1.html", "inside file");
    fs::create_symlink(outside / "r1.html", site / "r1.link");
    write_text(site / "d1" / "page.html", "inside folder");
    fs::create_symlink(outside / "d1", site / "d1.link");
    write_text(site / "x1" / "page.html", "inside climb");
    // The third target is the climb. If x1 is moved to the outside folder just after the server
    // has stepped into it, ".." leads to outside, where secret.txt exists. The root has no
    // secret.txt, so an orderly walk finds nothing, and an answer with "OUTSIDE climb" can only
    // come from that race.
    const std::string targets[] = {"/r1.html", "/d1/page.html", "/x1/../secret.txt",
                                   "/x1/page.html"};
    // With openat2 (this process), and without it as on an older kernel.
    for (const int openat2_error : {0, ENOSYS}) {
        std::optional<ServerInChild> child;
        std::uint16_t port = 0;
        if (openat2_error == 0) {
            port = start_site();
        } else {
            io.run(mirelo::stop_preview_server(*core)); // nothing of it in the child
            child.emplace(site, ServerInChild::Options{.openat2_error = openat2_error});
            port = child->port();
        }
        ASSERT_NE(port, 0) << "openat2 failing with " << openat2_error;
        long outside_answers = 0;
        long inside_answers = 0;
        long swaps = 0;
        {
            Swapper file(site / "r1.html", site / "r1.link");
            Swapper folder(site / "d1", site / "d1.link");
            Swapper climb(site / "x1", outside / "x1");
            const auto until = std::chrono::steady_clock::now() + 2s;
            // Stops after two seconds or 200,000 requests, whichever comes first, and takes the
            // four targets in turn.
            for (long i = 0; std::chrono::steady_clock::now() < until && i < 200000; ++i) {
                const auto answer = get(port, targets[i % std::size(targets)]);
                if (answer.find("OUTSIDE") != std::string::npos) {
                    ++outside_answers;
                } else if (answer.find("inside") != std::string::npos) {
                    ++inside_answers;
                }
            }
            // Read inside the block, since the swappers are gone after it. Leaving the block joins
            // their threads, so the names are at rest when they are put back below.
            swaps = file.swaps() + folder.swaps() + climb.swaps();
        }
        EXPECT_EQ(outside_answers, 0) << "openat2 failing with " << openat2_error;
        // The race was run: files were served while the swaps went on.
        EXPECT_GT(inside_answers, 0) << "openat2 failing with " << openat2_error;
        EXPECT_GT(swaps, 1000) << "openat2 failing with " << openat2_error;
        // Put back as it was for the next round.
        for (const auto& [path, link] : {std::pair{site / "r1.html", site / "r1.link"},
                                         std::pair{site / "d1", site / "d1.link"}}) {
            // After an odd number of swaps the link sits under the plain name, and one more
            // exchange puts both back. After an even number there is nothing to do.
            if (fs::is_symlink(path)) {
                ASSERT_EQ(
                    ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE),
                    0);
            }
        }
        // Both sides are real folders here, so the link test cannot tell them apart. The page
        // shows which of them is the one that started inside the root.
        if (!fs::exists(site / "x1" / "page.html")) {
            ASSERT_EQ(::renameat2(AT_FDCWD, (site / "x1").c_str(), AT_FDCWD,
                                  (outside / "x1").c_str(), RENAME_EXCHANGE),
                      0);
        }
    }
}

TEST_F(PreviewServerTest, TheListenerOutlivesAFullDescriptorTable) {
    // Runs in a child because a low descriptor limit would also hit the test's own sockets and
    // files.
    ServerInChild child(site, ServerInChild::Options{.spare_descriptors = 16});
    ASSERT_NE(child.port(), 0);
    const int limit = child.descriptor_limit();
    ASSERT_GT(limit, 0);
    // More idle clients than the child has descriptors left.
    std::vector<std::unique_ptr<Client>> idle;
    // All 64 connects can succeed although only about 16 descriptors are free: the kernel
    // completes the handshake for connections that still wait in the listener's queue, before the
    // server accepts them.
    for (int i = 0; i < 64; ++i) {
        idle.push_back(std::make_unique<Client>(child.port()));
        ASSERT_TRUE(idle.back()->connected());
    }
    bool full = false;
    // The table is full when every number below the limit is in use, so the count equals the
    // limit. This waits up to three seconds for the accept loop to get there.
    for (int i = 0; i < 300 && !full; ++i) {
        std::this_thread::sleep_for(10ms);
        full = child.descriptors_below(limit) == limit;
    }
    ASSERT_TRUE(full) << child.descriptors_below(limit) << " of " << limit;
    // Let the accept loop meet the full table a few times, then the clients leave.
    std::this_thread::sleep_for(300ms);
    idle.clear();
    std::string answer;
    // The server needs a moment to notice that the clients have left and to free their
    // descriptors. An empty answer is therefore tried again, up to 100 times, while a refused
    // connection fails at once, since it means the listener itself was closed.
    for (int i = 0; i < 100 && status_of(answer) != "HTTP/1.1 200 OK"; ++i) {
        Client c(child.port());
        ASSERT_TRUE(c.connected()) << "the listener is gone";
        c.send("GET /style.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        answer = c.read_all();
        if (answer.empty()) {
            std::this_thread::sleep_for(50ms);
        }
    }
    EXPECT_EQ(answer, response("200 OK", "text/css; charset=utf-8", "body{}"));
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
        // The header text is known only at run time, hence fmt::runtime. Rows without braces leave
        // the port argument unused, which fmt allows.
        const auto request =
            "GET /index.html HTTP/1.1\r\n" + fmt::format(fmt::runtime(headers), port) + "\r\n";
        EXPECT_EQ(status_of(round_trip(port, request)), status) << headers;
    }
}

TEST_F(PreviewServerTest, RequestLinesThatLackPartsOrNeverEnd) {
    const auto port = start_site();
    const auto home = response("200 OK", "text/html; charset=utf-8", "<h1>home</h1>");
    // Missing parts have defaults: no method means GET and no target means "/". The fourth request
    // also shows that a bare line feed ends a line as well as a carriage return and line feed do.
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
    // The second row comes close to the limit and still fits: its request line has 16,340 bytes,
    // and with the line ends and the Host line the head has 16,361 of the 16,384 allowed. The
    // 5,000 letter path is longer than any file name may be on Linux, which must give a plain 404
    // and not a dropped connection.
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
    // Header lines that do not end within 16 KiB are refused as well.
    EXPECT_EQ(round_trip(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " +
                                   std::string(20000, 'c') + "\r\n\r\n"),
              response("431 Request Header Fields Too Large", "text/plain",
                       "Request Header Fields Too Large"));
    // A client that sends its whole head and then closes its side is still answered;
    // one that closes its side before the head's empty line is not.
    const std::pair<std::string, std::string> closing[] = {
        {"GET /style.css HTTP/1.0\r\n\r\n",
         response("200 OK", "text/css; charset=utf-8", "body{}")},
        {"GET /style.css HTTP/1.0\n\n", response("200 OK", "text/css; charset=utf-8", "body{}")},
        {"GET /style.css HTTP/1.0", ""},
        {"GET /style.css HTTP/1.0\r\n", ""},
        {"GET /style.css HTTP/1.0\r\nHos", ""},
        {"GET /style.css HTTP/1.0\r\nHost: 127.0.0.1\r\n", ""},
    };
    // Closing the sending side tells the server that no more will come, so an unfinished head is
    // given up at once here instead of after the time limit.
    for (const auto& [request, answer] : closing) {
        Client c(port);
        c.send(request);
        c.finish_sending();
        EXPECT_EQ(c.read_all(), answer) << request;
    }
}

TEST_F(PreviewServerTest, AHeadCutByTheLimitIsNeverServed) {
    const auto port = start_site();
    // A page chooses the length of its request line through its own address, and a
    // browser sends Host first: the head ends within 16,384 bytes up to a line of
    // 16,360, the line itself up to 16,382.
    struct Lengths {
        std::size_t first;
        std::size_t last;
        std::string status;
    };
    // The Host line is 20 bytes long with its line end, so the head is the request line plus 2, 20
    // and 2 bytes: a line of 16,360 gives exactly 16,384. With 16,361 the head is over, and from
    // 16,383 on not even the line's own end fits. A 200 anywhere would mean that the Host line had
    // been cut off, since a request without a Host is served.
    const Lengths cases[] = {
        {16350, 16360, "HTTP/1.1 403 Forbidden"},
        {16361, 16382, "HTTP/1.1 431 Request Header Fields Too Large"},
        {16383, 16390, "HTTP/1.1 414 URI Too Long"},
    };
    const std::string start_of_line = "GET /index.html?q=";
    const std::string end_of_line = " HTTP/1.1";
    for (const auto& c : cases) {
        for (std::size_t length = c.first; length <= c.last; ++length) {
            // The fixed parts take 18 and 9 bytes, so a line of 16,350 gets 16,323 letters of
            // filling.
            const std::string line =
                start_of_line +
                std::string(length - start_of_line.size() - end_of_line.size(), 'q') + end_of_line;
            ASSERT_EQ(line.size(), length);
            const auto answer = round_trip(port, line + "\r\nHost: evil.example\r\n\r\n");
            EXPECT_EQ(status_of(answer), c.status) << length;
        }
    }
}

TEST_F(PreviewServerTest, AHeadThatStallsIsNeverAnswered) {
    const auto port = start_site();
    const std::string stalls[] = {
        "GET /index.html HTTP/1.1\r\nHos",
        "GET /index.html HTTP/1.1\r\n",
        "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n",
        "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r",
    };
    // All at once: each waits out the same time limit.
    std::vector<std::unique_ptr<Client>> clients;
    for (const auto& stall : stalls) {
        clients.push_back(std::make_unique<Client>(port));
        ASSERT_TRUE(clients.back()->connected());
        clients.back()->send(stall);
    }
    // The clock starts after the last client has sent, a little later than the server's own
    // timers, hence the 500 ms allowed below. The time limits run side by side, so reading the
    // clients one after the other takes about one limit in all and not four.
    const auto started = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < clients.size(); ++i) {
        EXPECT_EQ(clients[i]->read_all(), "") << stalls[i];
    }
    EXPECT_GE(std::chrono::steady_clock::now() - started,
              mirelo::preview_request_time_limit - 500ms);
}

TEST_F(PreviewServerTest, ARequestSentInTwoPartsIsReadWhole) {
    const auto port = start_site();
    Client c(port);
    ASSERT_TRUE(c.connected());
    c.send("GET");
    // Without the pauses the kernel could join the parts into one read, and the test would no
    // longer cover a head that arrives in pieces. The third part completes only the empty line, so
    // the server must also recognise an end that is split between two reads.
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
    // Returns when the server closes the connection. The lower bound allows 100 ms because the
    // server's timer may have started just before the clock was read; the upper bound leaves ten
    // seconds for a busy machine.
    EXPECT_EQ(idle.read_all(), "");
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, mirelo::preview_request_time_limit - 100ms);
    EXPECT_LT(waited, mirelo::preview_request_time_limit + 10s);
}

// The fixed seed gives the same bytes in each run, so a failure can be repeated. Each number is
// cut to one byte, and the result includes zero bytes and line ends, which would expose code that
// treats a file as text.
std::string random_bytes(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::mt19937 gen(seed);
    for (auto& ch : bytes) {
        ch = static_cast<char>(gen());
    }
    return bytes;
}

TEST_F(PreviewServerTest, SendsLargeFilesWhole) {
    // The odd 17 bytes keep the size from being a multiple of a round buffer size, so the last
    // piece sent is a short one.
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
    // The large file makes the server wait in the middle of the answer. The small one fits into
    // the kernel's buffers, so the server may have sent everything and closed before the client
    // reads, and nothing may be lost then either.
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

// A client with a small receive window, which fills at once, that has sent `request`;
// -1 when it could not.
int send_with_small_window(std::uint16_t port, std::string_view request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The receive buffer is set before the connect, since the window offered to the server is
    // settled from the handshake on.
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The conditions run from left to right, so connect and send are reached only with a valid
    // descriptor. On failure the descriptor is closed here; on success it belongs to the caller,
    // who must close it.
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}

TEST_F(PreviewServerTest, AClientThatLeavesMidFileLeavesTheServerServing) {
    // As in a program that never set SIGPIPE aside.
    ::signal(SIGPIPE, SIG_DFL);
    // With the default action set above, a single write by the server to a reset connection
    // without protection against SIGPIPE would end this whole program, since the server runs
    // inside it.
    write_text(site / "big.bin", random_bytes(4 * 1024 * 1024, 3));
    const auto port = start_site();
    for (int i = 0; i < 3; ++i) {
        // The server has to wait for room while the client is there.
        const int fd =
            send_with_small_window(port, "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        ASSERT_GE(fd, 0);
        ::shutdown(fd, SHUT_WR);
        char buf[1024];
        // The first bytes show that the server has begun the answer, so the close below really
        // falls in the middle of the file.
        ASSERT_GT(::recv(fd, buf, sizeof buf, 0), 0);
        std::this_thread::sleep_for(100ms);
        ::close(fd); // with the rest unread: a reset
        // Gives the server time to meet the reset before the next round or the final request.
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
        // getsockname fails for anything that is not a socket, which leaves files and pipes out. A
        // test client's socket has a port of its own and is not matched either, so what remains is
        // the listener and the connections it accepted.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
            addr.sin_family == AF_INET && ntohs(addr.sin_port) == port) {
            found.push_back(fd);
        }
    }
    return found;
}

TEST_F(PreviewServerTest, AnswersArriveWholeWhateverTheClientStillSends) {
    // Larger than what the kernel holds of an answer, so a reset at the close would cut
    // it short.
    const std::string big = random_bytes(50 * 1024 * 1024, 5);
    write_text(site / "big.bin", big);
    const auto port = start_site();
    // Adds 15,010 bytes, which keeps the head within the 16,384 allowed but leaves little room
    // behind it. In the first case the head ends at 15,074 bytes, so the 6,000 byte body goes past
    // the limit and part of it may still be unread when the answer is done. Closing a socket with
    // unread input makes the kernel send a reset.
    const std::string cookie = "Cookie: " + std::string(15000, 'c') + "\r\n";
    const auto big_answer = response("200 OK", "application/octet-stream", big);
    struct Case {
        std::string name;
        std::string request;
        std::string answer;
    };
    const Case cases[] = {
        {"a body after a long head",
         "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n" + cookie + "Content-Length: 6000\r\n\r\n" +
             std::string(6000, 'b'),
         big_answer},
        {"a second request after a long head",
         "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n" + cookie +
             "\r\nGET /style.css HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(3000, 'x') +
             "\r\n\r\n",
         big_answer},
        {"a head past the limit",
         "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + std::string(20 * 1024, 'c') +
             "\r\n\r\n",
         response("431 Request Header Fields Too Large", "text/plain",
                  "Request Header Fields Too Large")},
        {"a large body of a refused method",
         "POST /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1048576\r\n\r\n" +
             std::string(1024 * 1024, 'p'),
         response("405 Method Not Allowed", "text/plain", "Method Not Allowed")},
    };
    for (const auto& c : cases) {
        Client client(port);
        ASSERT_TRUE(client.connected());
        // Sent from a thread of its own: a large body goes out only as the server drains.
        std::thread sender([&] { client.send(c.request); });
        // Reads while the other thread sends. If one thread did both, client and server could each
        // wait for the other to empty its buffers.
        const std::string answer = client.read_all();
        sender.join();
        EXPECT_EQ(answer.size(), c.answer.size()) << c.name;
        // A plain truth check, because EXPECT_EQ would print both texts on a failure, up to 50 MiB
        // each. The size check above gives the useful hint instead.
        EXPECT_TRUE(answer == c.answer) << c.name;
    }
}

TEST_F(PreviewServerTest, AClientThatStopsReadingIsClosedAfterTheTimeLimit) {
    write_text(site / "big.bin", random_bytes(16 * 1024 * 1024, 9));
    const auto port = start_site();
    std::vector<int> stalled;
    // The three clients never read, so their windows and the server's send buffers fill up and
    // each connection waits with most of its 16 MiB unsent.
    for (int i = 0; i < 3; ++i) {
        const int fd =
            send_with_small_window(port, "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        ASSERT_GE(fd, 0);
        stalled.push_back(fd);
    }
    const auto started = std::chrono::steady_clock::now();
    // The listener and the three connections, which wait for room to write.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(sockets_on_port(port).size(), 4u);
    // Another client is served meanwhile.
    EXPECT_EQ(get(port, "/style.css"), response("200 OK", "text/css; charset=utf-8", "body{}"));
    std::size_t left = 4;
    // Starts at 4 so that the loop runs at least once. It ends when only the listener is left, or
    // after 20 seconds, in which case the check below fails.
    while (left > 1 && std::chrono::steady_clock::now() - started < 20s) {
        std::this_thread::sleep_for(50ms);
        left = sockets_on_port(port).size();
    }
    EXPECT_EQ(left, 1u);
    EXPECT_GE(std::chrono::steady_clock::now() - started,
              mirelo::preview_request_time_limit - 500ms);
    // The clients stay open until here, so the drop in the count can only come from the server
    // closing its side.
    for (const int fd : stalled) {
        ::close(fd);
    }
}

TEST_F(PreviewServerTest, TheServersSocketsAreNotInheritedByChildren) {
    const auto port = start_site();
    // A client whose connection the server holds open while it waits for the request.
    Client waiting(port);
    ASSERT_TRUE(waiting.connected());
    std::vector<int> sockets;
    // connect returns before the server has accepted the connection, so the second socket may take
    // a moment to appear. This waits up to two seconds for it.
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
    // The request shows that the socket just examined was the live connection and that looking at
    // its flags did not disturb it.
    waiting.send("GET /style.css HTTP/1.1\r\n\r\n");
    EXPECT_EQ(waiting.read_all(), response("200 OK", "text/css; charset=utf-8", "body{}"));
}

TEST_F(PreviewServerTest, AnswersThePreviewAddress) {
    // The entry only shapes the address: backslashes become slashes and the leading one is not
    // doubled. The start succeeds although the folder has no docs/start.html, so the file's
    // existence is not checked.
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
    // Lives until the end of the test, so the port stays taken during the start and the request
    // after it.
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
    // Connects right after the stop has returned, without a pause, so the listener must already be
    // closed by then.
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
    // The job in the background is a process below the shell. A socket that slipped through to the
    // shell would be inherited by the job as well, and killing the shell alone would not release
    // it.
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
    // A listening socket stays open until its last copy is closed. If the shell or its job held
    // one, the kernel would still accept this connection although the server has stopped.
    Client refused(first->port);
    EXPECT_FALSE(refused.connected());
    // A start on the same fixed port gets that port again.
    auto again = start(site, std::nullopt, first->port);
    ASSERT_TRUE(again) << again.error().debug();
    EXPECT_EQ(again->port, first->port);
    EXPECT_EQ(body_of(get(again->port, "/")), "<h1>home</h1>");
    // Comes last so that the shell is still running during the checks above.
    io.run(mirelo::stop_terminal_session(*core));
}

TEST_F(PreviewServerTest, AFolderThatIsNotThereLeavesTheRunningServerAlone) {
    const auto port = start_site();
    // A missing path and a path to a file get the same error. Its text is compared in full, so
    // changing the wording breaks this test.
    for (const auto& bad : {tmp / "missing", site / "index.html"}) {
        auto info = start(bad);
        ASSERT_FALSE(info);
        EXPECT_EQ(info.error().display(),
                  "Not found: Preview directory not found: " + bad.string());
    }
    // Shows that the folder is checked before the running server is stopped; in the other order a
    // mistyped path would take the old preview down.
    EXPECT_EQ(status_of(get(port, "/")), "HTTP/1.1 200 OK");
}

TEST_F(PreviewServerTest, ConcurrentStartsLeaveOneServerRunning) {
    std::vector<std::future<mirelo::Result<mirelo::PreviewInfo>>> starts;
    // The four starts are launched without waiting, so they overlap on the two io threads. Each
    // must report success, even one whose server is soon replaced by another start.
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
    // One stop has to be enough. If two overlapping starts had each left a server behind, the core
    // would know only one of them, and the port of the other would still accept below.
    io.run(mirelo::stop_preview_server(*core));
    // Every server that was started has been stopped: none still accepts.
    for (auto port : ports) {
        Client c(port);
        EXPECT_FALSE(c.connected()) << port;
    }
}

} // namespace
