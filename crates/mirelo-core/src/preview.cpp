#include "mirelo/preview.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <span>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <fmt/format.h>

#include "mirelo/core.hpp"
#include "mirelo/files.hpp"
#include "mirelo/platform/process.hpp"

namespace mirelo {

namespace fs = std::filesystem;
using asio::ip::tcp;

namespace {
// Completion token of awaited operations whose failures are values, not exceptions.
constexpr auto no_throw = asio::experimental::as_tuple(asio::use_awaitable);
} // namespace

void to_json(nlohmann::ordered_json& j, const PreviewInfo& info) {
    j = nlohmann::ordered_json{{"url", info.url}, {"port", info.port}, {"root", info.root}};
}

nlohmann::ordered_json serialize_preview_info(const PreviewInfo& info) {
    return info;
}

std::string preview_entry_path(const std::optional<std::string>& entry_rel) {
    if (!entry_rel) {
        return "index.html";
    }
    std::string_view rest = *entry_rel;
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) {
        rest.remove_prefix(1);
    }
    if (rest.empty()) {
        return "index.html";
    }
    std::string entry(rest);
    std::replace(entry.begin(), entry.end(), '\\', '/');
    return entry;
}

namespace {

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

std::string percent_decode_path(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        bytes.push_back(text[i]);
    }
    return to_text_lossy(bytes);
}

namespace {

// The longest request head read: room for a form's long query string.
constexpr std::size_t request_buffer_size = 16 * 1024;
// Files up to this size go out in the same write as their head.
constexpr std::uint64_t small_file_size = 64 * 1024;
constexpr std::size_t sendfile_chunk_size = 1024 * 1024;

// The accept loop's state, shared by the loop and its handle. The listener is only
// touched on its strand.
struct Listener {
    Listener(asio::any_io_executor io, tcp::acceptor a)
        : io_executor(std::move(io)), acceptor(std::move(a)) {}
    asio::any_io_executor io_executor; // where connections run
    tcp::acceptor acceptor;            // bound to its own strand
};

} // namespace

class PreviewAcceptTask {
public:
    explicit PreviewAcceptTask(std::shared_ptr<Listener> listener)
        : listener_(std::move(listener)) {}
    PreviewAcceptTask(const PreviewAcceptTask&) = delete;
    PreviewAcceptTask& operator=(const PreviewAcceptTask&) = delete;

    // Closes the listener on its strand: the pending accept fails, which ends the loop,
    // and the port is free once this returns.
    asio::awaitable<void> stop() {
        auto listener = listener_.lock();
        if (!listener) {
            co_return; // the loop has ended already
        }
        co_await asio::post(
            asio::bind_executor(listener->acceptor.get_executor(), asio::use_awaitable));
        std::error_code ignored;
        listener->acceptor.close(ignored);
    }

private:
    // Owned by the loop: the listener goes when the loop ends (or its io_context does).
    std::weak_ptr<Listener> listener_;
};

namespace {

// Status line and headers of every answer.
std::string response_head(std::string_view status, std::string_view content_type,
                          std::uint64_t length) {
    return fmt::format("HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n"
                       "Cache-Control: no-store\r\nConnection: close\r\n\r\n",
                       status, content_type, length);
}

struct Status {
    std::string_view text;
    std::string_view body;
};
constexpr Status status_forbidden{"403 Forbidden", "Forbidden"};
constexpr Status status_not_found{"404 Not Found", "Not Found"};
constexpr Status status_not_allowed{"405 Method Not Allowed", "Method Not Allowed"};
constexpr Status status_uri_too_long{"414 URI Too Long", "URI Too Long"};
constexpr Status status_too_large{"431 Request Header Fields Too Large",
                                  "Request Header Fields Too Large"};

// Unicode White_Space, the separators of the request line's words.
bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The length of the white-space character at the start of `s` (well-formed UTF-8), or 0.
std::size_t white_space_at(std::string_view s) noexcept {
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) {
        return is_white_space(b0) ? 1 : 0;
    }
    std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
    if (len > s.size()) {
        return 0;
    }
    char32_t c = b0 & (0x3F >> (len - 1));
    for (std::size_t i = 1; i < len; ++i) {
        c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    }
    return is_white_space(c) ? len : 0;
}

// The first two white-space separated words of a request line (empty when missing).
std::pair<std::string_view, std::string_view> first_two_words(std::string_view line) {
    std::string_view words[2];
    std::size_t found = 0;
    std::size_t i = 0;
    while (i < line.size() && found < 2) {
        while (i < line.size()) {
            const std::size_t ws = white_space_at(line.substr(i));
            if (ws == 0) {
                break;
            }
            i += ws;
        }
        const std::size_t start = i;
        while (i < line.size() && white_space_at(line.substr(i)) == 0) {
            ++i;
        }
        if (i > start) {
            words[found++] = line.substr(start, i - start);
        }
    }
    return {words[0], words[1]};
}

// The extension the MIME table is looked up with: after the last dot of the name, none
// when there is no dot, the only dot starts the name, or it is not valid UTF-8.
std::string_view extension_of(const fs::path& file) {
    const std::string_view path = file.native();
    const std::string_view name = path.substr(path.rfind('/') + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return {};
    }
    const std::string_view ext = name.substr(dot + 1);
    if (!is_valid_utf8(ext)) {
        return {};
    }
    return ext;
}

// Reads exactly `out.size()` bytes at `offset`; false on a failure or a file that
// ended early.
bool read_exactly(int fd, std::span<char> out, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t got =
            ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool would_block(int error) noexcept {
    return error == EAGAIN || error == EWOULDBLOCK;
}

// How long a connection may wait after its answer for the client to close its side.
constexpr std::chrono::milliseconds drain_time_limit{2000};
// How long the accept loop rests when the process or the system is out of descriptors
// or memory: connections that end meanwhile give them back.
constexpr std::chrono::milliseconds accept_pause{100};

// One accepted connection, on its own strand. Its descriptor is non-blocking and is
// served directly for as long as every read and write completes at once; only a
// connection that has to wait (a request still on its way, an answer larger than the
// socket's buffer, a client that has not closed its side yet) is handed to the reactor.
//
// Every wait has a deadline: the end of the time for the request head, five seconds
// after the last write that made progress, or the end of the drain after the answer.
// One timer serves them all and is armed only when a first wait comes; it fires at the
// earliest deadline it was given and, when the deadline has moved later meanwhile,
// waits again. Its handler shares the strand.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    using clock = std::chrono::steady_clock;

    Connection(asio::any_io_executor strand, int fd) : strand_(std::move(strand)), fd_(fd) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        if (!socket_) {
            ::close(fd_);
        } // else the socket owns the descriptor and closes it
    }

    int fd() const noexcept { return fd_; }

    // Later waits end, failing, at `at`.
    void set_deadline(clock::time_point at) {
        deadline_ = at;
        if (timer_ && timer_->expiry() > at) {
            timer_->expires_at(at); // the pending wait ends as aborted
            start_timer();
        }
    }

    // A write went out (or the answer begins): a wait for room from here on fails five
    // seconds after the last write that made progress.
    void made_progress() noexcept { progressed_ = true; }

    // Waits until the descriptor is readable or writable; false when the wait failed or
    // the deadline passed.
    asio::awaitable<bool> wait(tcp::socket::wait_type what) {
        if (what == tcp::socket::wait_write && progressed_) {
            progressed_ = false;
            deadline_ = clock::now() + preview_request_time_limit;
        }
        tcp::socket* socket = registered();
        if (!socket || timed_out_) {
            co_return false;
        }
        if (!timer_) {
            timer_.emplace(strand_, deadline_);
            start_timer();
        }
        auto [ec] = co_await socket->async_wait(what, no_throw);
        // The deadline may have passed while the completion was queued.
        co_return !ec && !timed_out_;
    }

private:
    tcp::socket* registered() {
        if (!socket_) {
            std::error_code ec;
            socket_.emplace(strand_);
            socket_->assign(tcp::v4(), fd_, ec);
            if (ec) {
                socket_.reset(); // the descriptor is still ours to close
                return nullptr;
            }
        }
        return &*socket_;
    }

    void start_timer() {
        timer_->async_wait([weak = weak_from_this()](std::error_code ec) {
            auto self = weak.lock();
            if (ec || !self || !self->timer_) {
                return; // re-armed, or the connection is over
            }
            if (clock::now() < self->deadline_) {
                self->timer_->expires_at(self->deadline_);
                self->start_timer();
                return;
            }
            self->timed_out_ = true;
            if (self->socket_) {
                std::error_code ignored;
                self->socket_->cancel(ignored);
            }
        });
    }

    asio::any_io_executor strand_;
    int fd_;
    std::optional<tcp::socket> socket_;
    std::optional<asio::steady_timer> timer_;
    clock::time_point deadline_{};
    bool progressed_ = false;
    bool timed_out_ = false;
};

// Sends all of `data`; false when the connection failed or stalled.
asio::awaitable<bool> send_all(Connection& conn, std::string_view data, int flags = 0) {
    while (!data.empty()) {
        const ssize_t sent = ::send(conn.fd(), data.data(), data.size(), MSG_NOSIGNAL | flags);
        if (sent >= 0) {
            data.remove_prefix(static_cast<std::size_t>(sent));
            conn.made_progress();
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (!would_block(errno) || !co_await conn.wait(tcp::socket::wait_write)) {
            co_return false;
        }
    }
    co_return true;
}

asio::awaitable<bool> write_status(Connection& conn, Status status, bool head_only) {
    std::string out = response_head(status.text, "text/plain", status.body.size());
    if (!head_only) {
        out += status.body;
    }
    co_return co_await send_all(conn, out);
}

// The file's bytes after its head, handed to the kernel in chunks: nothing larger than
// one chunk is ever held, and no byte is copied through this process. False when the
// connection failed or stalled, or the file shrank.
asio::awaitable<bool> send_body(Connection& conn, int fd, std::uint64_t size) {
    off_t offset = 0;
    while (static_cast<std::uint64_t>(offset) < size) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(
            size - static_cast<std::uint64_t>(offset), sendfile_chunk_size));
        const ssize_t sent = ::sendfile(conn.fd(), fd, &offset, want);
        if (sent > 0) {
            conn.made_progress();
            continue;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && would_block(errno) && co_await conn.wait(tcp::socket::wait_write)) {
            continue;
        }
        co_return false;
    }
    co_return true;
}

// What the path of a request names.
struct Target {
    enum Kind { file, not_found, forbidden, unreadable };
    Kind kind = unreadable;
    platform::UniqueFd fd;  // a file: open for reading
    std::uint64_t size = 0; // a file: its length
    std::string_view mime;  // a file: its content type

    static Target answered_with(Kind kind) {
        Target t;
        t.kind = kind;
        return t;
    }
};

constexpr int read_flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// Opens for reading without following a link anywhere on the way, a FIFO without
// waiting for a writer; -1 with errno set on a failure.
int open_without_links(int dir_fd, const char* path, std::uint64_t resolve = 0) noexcept {
    open_how how{};
    how.flags = read_flags;
    how.resolve = RESOLVE_NO_SYMLINKS | resolve;
    return static_cast<int>(::syscall(SYS_openat2, dir_fd, path, &how, sizeof how));
}

// True when openat2 failed as a kernel before 5.6 or a sandbox's filter makes it fail.
bool openat2_missing() noexcept {
    return errno == ENOSYS || errno == EPERM;
}

// The same without openat2: from a descriptor of `root`, each folder of `path` (which
// lies below `root`, in canonical form) is opened without following a link, then its
// last component likewise. A link met anywhere, one swapped in after the check
// included, fails the open.
int open_walking_down(const fs::path& root, const fs::path& path) noexcept {
    constexpr int dir_flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    platform::UniqueFd dir(::open(root.c_str(), dir_flags));
    std::string_view rest = path.native();
    rest.remove_prefix(std::min(root.native().size(), rest.size()));
    while (dir) {
        rest.remove_prefix(std::min(rest.find_first_not_of('/'), rest.size()));
        const std::size_t slash = rest.find('/');
        const std::string name(rest.substr(0, slash));
        if (name.empty()) {
            errno = EISDIR;
            return -1;
        }
        if (slash == std::string_view::npos) {
            return ::openat(dir.get(), name.c_str(), read_flags | O_NOFOLLOW);
        }
        rest.remove_prefix(slash);
        dir.reset(::openat(dir.get(), name.c_str(), dir_flags));
    }
    return -1;
}

// What an opened file is served as: a regular file with its content type taken from
// `name` (a path whose last component is the file's own name); anything else refused.
Target opened_target(platform::UniqueFd fd, const struct stat& st, std::string_view name) {
    if (!S_ISREG(st.st_mode)) {
        return Target::answered_with(Target::forbidden);
    }
    Target file = Target::answered_with(Target::file);
    file.fd = std::move(fd);
    file.size = static_cast<std::uint64_t>(st.st_size);
    file.mime = mime_for_extension(extension_of(fs::path(name)));
    return file;
}

// True when a component of `rel` is "..".
bool climbs(std::string_view rel) noexcept {
    while (!rel.empty()) {
        const std::size_t slash = rel.find('/');
        if (rel.substr(0, slash) == "..") {
            return true;
        }
        rel = slash == std::string_view::npos ? std::string_view() : rel.substr(slash + 1);
    }
    return false;
}

// The common case in one open: a path without ".." that goes through no link names, as
// written, a place inside the root (the root is canonical and so holds no link either),
// and the kernel refuses a link met on the way, one put there after the check included.
// A path with ".." is never handed to the kernel as written: a folder moved out of the
// root while the kernel walks would let ".." climb out of it. A folder gets its index
// file, opened from the folder itself. None when any of this does not hold (a climb, a
// link, a missing file, an open that fails): the path is then resolved step by step.
std::optional<Target> open_direct(const fs::path& root, std::string_view rel) {
    if (climbs(rel)) {
        return std::nullopt;
    }
    std::string path = root.native();
    path += '/';
    path += rel.empty() ? std::string_view("index.html") : rel;
    platform::UniqueFd fd(open_without_links(AT_FDCWD, path.c_str()));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        return std::nullopt;
    }
    std::string_view name = path;
    if (S_ISDIR(st.st_mode)) {
        fd.reset(open_without_links(fd.get(), "index.html", RESOLVE_BENEATH));
        if (!fd || ::fstat(fd.get(), &st) != 0) {
            return std::nullopt;
        }
        name = "index.html";
    }
    return opened_target(std::move(fd), st, name);
}

// The path resolved through its links in text, as the kernel would: the canonical
// form, and for a folder that of its index file (joined once), which must lie inside the
// root. ".." is taken in the text after the links before it are resolved, so it never
// climbs from a folder that moved meanwhile. The checked form holds neither ".." nor a
// link, and it is opened without following any: one put there after the check is
// refused rather than followed out of the root.
Target open_resolved(const fs::path& root, std::string_view rel) {
    std::error_code ec;
    fs::path canonical =
        fs::canonical(rel.empty() ? root / "index.html" : root / fs::path(rel), ec);
    if (!ec && fs::is_directory(canonical, ec)) {
        canonical = fs::canonical(canonical / "index.html", ec);
    }
    if (ec) {
        return Target::answered_with(Target::not_found);
    }
    if (!path_is_within(canonical, root)) {
        return Target::answered_with(Target::forbidden);
    }
    platform::UniqueFd fd(open_without_links(AT_FDCWD, canonical.c_str()));
    if (!fd && openat2_missing()) {
        fd.reset(open_walking_down(root, canonical));
    }
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        return Target::answered_with(Target::unreadable);
    }
    return opened_target(std::move(fd), st, canonical.native());
}

// Answers with the file: its head and, unless head-only, its bytes. False when the
// answer did not go out whole.
asio::awaitable<bool> send_file(Connection& conn, const Target& file, bool head_only) {
    std::string head = response_head("200 OK", file.mime, file.size);
    if (head_only) {
        co_return co_await send_all(conn, head);
    }
    if (file.size <= small_file_size) {
        // Head and body in one write.
        const std::size_t head_size = head.size();
        head.resize(head_size + static_cast<std::size_t>(file.size));
        if (!read_exactly(file.fd.get(), std::span<char>(head).subspan(head_size), 0)) {
            co_return false;
        }
        co_return co_await send_all(conn, head);
    }
    co_return co_await send_all(conn, head, MSG_MORE) &&
        co_await send_body(conn, file.fd.get(), file.size);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// What the header lines of a head (after the request line, up to the empty one) say.
struct HeadFields {
    // A Host names something other than this machine's loopback address. A request
    // without Host is from a local tool, never from a browser.
    bool foreign_host = false;
    // A body follows the head (a Content-Length other than 0, or a Transfer-Encoding).
    bool body_follows = false;
};

HeadFields read_head_fields(std::string_view headers) {
    HeadFields fields;
    while (!headers.empty()) {
        const std::size_t end = headers.find('\n');
        std::string_view line = headers.substr(0, end);
        headers = end == std::string_view::npos ? std::string_view() : headers.substr(end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.empty()) {
            break;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const std::string_view name = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
        value = value.substr(0, value.find_last_not_of(" \t") + 1);
        if (equals_ignoring_case(name, "host")) {
            const std::string_view host = value.substr(0, value.rfind(':')); // the port
            if (!equals_ignoring_case(host, "127.0.0.1") &&
                !equals_ignoring_case(host, "localhost")) {
                fields.foreign_host = true;
            }
        } else if ((equals_ignoring_case(name, "content-length") && value != "0") ||
                   equals_ignoring_case(name, "transfer-encoding")) {
            fields.body_follows = true;
        }
    }
    return fields;
}

// The length of the request head in `received`, up to and including the empty line that
// ends it (a line feed with at most a carriage return before it), looking for that line
// from `from` on; npos while it has not arrived.
std::size_t head_length(std::string_view received, std::size_t from) noexcept {
    for (std::size_t lf = received.find('\n', from); lf != std::string_view::npos;
         lf = received.find('\n', lf + 1)) {
        if (lf + 1 < received.size() && received[lf + 1] == '\n') {
            return lf + 2;
        }
        if (lf + 2 < received.size() && received[lf + 1] == '\r' && received[lf + 2] == '\n') {
            return lf + 3;
        }
    }
    return std::string_view::npos;
}

// What reading a request head gave.
struct RequestHead {
    enum Outcome {
        whole,     // its empty line arrived within the buffer and the time limit
        too_large, // the buffer filled before its empty line
        none,      // the client stalled, left early, or the read failed: no answer
    };
    Outcome outcome = none;
    std::string received;   // the buffer: the bytes read, the head first
    std::size_t length = 0; // whole: the head's length
};

// Reads the request head: until its empty line, request_buffer_size bytes, the end of
// the client's stream or the time limit, counted from the start of the read. Only a
// head that arrived whole is answered as a request; one cut by the limit of the buffer
// is refused, one cut by the time limit or by the client leaving is never answered. The
// timer is armed only when the head is not all there at once.
asio::awaitable<RequestHead> read_request_head(Connection& conn) {
    conn.set_deadline(Connection::clock::now() + preview_request_time_limit);
    RequestHead head;
    std::string& received = head.received;
    received.resize(request_buffer_size);
    std::size_t len = 0;
    for (;;) {
        if (len == received.size()) {
            head.outcome = RequestHead::too_large;
            break;
        }
        const ssize_t got = ::recv(conn.fd(), received.data() + len, received.size() - len, 0);
        if (got > 0) {
            // The empty line may begin in bytes already looked at.
            const std::size_t from = len < 2 ? 0 : len - 2;
            len += static_cast<std::size_t>(got);
            head.length = head_length(std::string_view(received.data(), len), from);
            if (head.length != std::string_view::npos) {
                head.outcome = RequestHead::whole;
                break;
            }
            continue;
        }
        if (got == 0) {
            break; // the client left before its head ended
        }
        if (errno == EINTR) {
            continue;
        }
        if (!would_block(errno) || !co_await conn.wait(tcp::socket::wait_read)) {
            break;
        }
    }
    received.resize(len);
    co_return head;
}

// How answering went.
struct Answered {
    bool whole = false;      // the answer went out whole
    bool more_input = false; // the client may still send: a body, or a head's rest
};

// Answers the request of `head`.
asio::awaitable<Answered> answer_request(Connection& conn, const RequestHead& head,
                                         const fs::path& root) {
    const std::string_view received = head.received;
    const std::size_t line_end = received.find('\n');
    std::string_view raw_line = received.substr(0, line_end);
    if (line_end != std::string_view::npos && !raw_line.empty() && raw_line.back() == '\r') {
        raw_line.remove_suffix(1);
    }
    const std::string line = to_text_lossy(raw_line);
    auto [method, target] = first_two_words(line);
    if (method.empty()) {
        method = "GET";
    }
    if (target.empty()) {
        target = "/";
    }
    conn.made_progress();
    // Bytes after the head are a body or a further request, which may go on arriving.
    Answered answered{.more_input = head.received.size() > head.length};
    if (method != "GET" && method != "HEAD") {
        answered.whole = co_await write_status(conn, status_not_allowed, false);
        answered.more_input = true;
        co_return answered;
    }
    const bool head_only = method == "HEAD";
    if (head.outcome == RequestHead::too_large) {
        // A head cut short is not guessed at: a line cut before its colon could be the
        // Host that decides whether the request is served.
        answered.whole = co_await write_status(
            conn, line_end == std::string_view::npos ? status_uri_too_long : status_too_large,
            head_only);
        answered.more_input = true;
        co_return answered;
    }
    const HeadFields fields =
        read_head_fields(received.substr(line_end + 1, head.length - line_end - 1));
    answered.more_input = answered.more_input || fields.body_follows;
    // A page from elsewhere that had its name resolve to 127.0.0.1 (DNS rebinding)
    // would otherwise read the project's files.
    if (fields.foreign_host) {
        answered.whole = co_await write_status(conn, status_forbidden, head_only);
        co_return answered;
    }
    const std::string path = percent_decode_path(target.substr(0, target.find_first_of("?#")));
    // A NUL would cut the path short in the system call: it names no file.
    if (path.find('\0') != std::string::npos) {
        answered.whole = co_await write_status(conn, status_forbidden, head_only);
        co_return answered;
    }
    const std::string_view rel =
        std::string_view(path).substr(std::min(path.find_first_not_of('/'), path.size()));
    std::optional<Target> file = open_direct(root, rel);
    if (!file) {
        file = open_resolved(root, rel);
    }
    switch (file->kind) {
    case Target::file:
        answered.whole = co_await send_file(conn, *file, head_only);
        break;
    case Target::not_found:
        answered.whole = co_await write_status(conn, status_not_found, head_only);
        break;
    case Target::forbidden:
        answered.whole = co_await write_status(conn, status_forbidden, head_only);
        break;
    case Target::unreadable:
        break;
    }
    co_return answered;
}

// True when input waits unread (or the read fails): closing now would reset the
// connection, and a reset throws away whatever of the answer the kernel has not sent
// yet.
bool input_waiting(int fd) noexcept {
    char byte;
    const ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK);
    return got > 0 || (got < 0 && !would_block(errno));
}

// After a whole answer with input left or still to come: the sending side is shut down
// (the client sees the answer end), and what the client still sends is read and dropped
// until it closes its side or the drain's time is up.
asio::awaitable<void> drain_input(Connection& conn, std::string& buffer) {
    ::shutdown(conn.fd(), SHUT_WR);
    buffer.resize(request_buffer_size);
    std::optional<Connection::clock::time_point> drain_end;
    for (;;) {
        const ssize_t got = ::recv(conn.fd(), buffer.data(), buffer.size(), 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got == 0 || (got < 0 && !would_block(errno))) {
            co_return;
        }
        if (!drain_end) {
            drain_end = Connection::clock::now() + drain_time_limit;
            conn.set_deadline(*drain_end);
        }
        if (got > 0) {
            // A client that never stops sending is not read for ever either.
            if (Connection::clock::now() >= *drain_end) {
                co_return;
            }
            continue;
        }
        if (!co_await conn.wait(tcp::socket::wait_read)) {
            co_return;
        }
    }
}

asio::awaitable<void> handle_preview_connection(std::shared_ptr<Connection> conn,
                                                std::shared_ptr<const fs::path> root) {
    RequestHead head = co_await read_request_head(*conn);
    if (head.outcome == RequestHead::none) {
        co_return;
    }
    const Answered answered = co_await answer_request(*conn, head, *root);
    // A request without a body whose client has sent nothing more is closed at once.
    if (answered.whole && (answered.more_input || input_waiting(conn->fd()))) {
        co_await drain_input(*conn, head.received);
    }
}

// Failures of accept that pass once other connections end and give back what they
// hold: the process's or the system's descriptors, socket buffers, memory.
bool out_of_resources(int error) noexcept {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

asio::awaitable<void> preview_accept_loop(std::shared_ptr<Listener> listener,
                                          std::shared_ptr<const fs::path> root) {
    asio::steady_timer pause(listener->acceptor.get_executor());
    while (listener->acceptor.is_open()) {
        // Non-blocking and close-on-exec from the start: no further call per connection.
        const int fd = ::accept4(listener->acceptor.native_handle(), nullptr, nullptr,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            auto strand = asio::make_strand(listener->io_executor);
            asio::co_spawn(
                strand, handle_preview_connection(std::make_shared<Connection>(strand, fd), root),
                asio::detached);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) {
            // A client that gave up before it was accepted is no fault of the listener.
            continue;
        }
        if (out_of_resources(errno)) {
            // The waiting connection stays queued; accepting again at once would spin.
            pause.expires_after(accept_pause);
            auto [ec] = co_await pause.async_wait(no_throw);
            if (ec) {
                break;
            }
            continue;
        }
        if (!would_block(errno)) {
            break;
        }
        auto [ec] = co_await listener->acceptor.async_wait(tcp::acceptor::wait_read, no_throw);
        if (ec) {
            break;
        }
    }
    std::error_code ignored;
    listener->acceptor.close(ignored);
}

Result<tcp::acceptor> bind_listener(const asio::any_io_executor& executor, std::uint16_t port) {
    tcp::acceptor acceptor(asio::make_strand(executor));
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    std::error_code ec;
    // Non-blocking, as the accept loop expects, and never inherited by a child.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return fail(CoreError::io(std::error_code(errno, std::system_category())));
    }
    acceptor.assign(endpoint.protocol(), fd, ec);
    if (ec) {
        ::close(fd);
    }
    if (!ec) {
        // Lets a restart bind the port again while closed connections linger in
        // TIME_WAIT; a port with a live listener stays refused.
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    }
    if (!ec) {
        acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        return fail(CoreError::io(ec));
    }
    return acceptor;
}

} // namespace

asio::awaitable<Result<PreviewInfo>>
start_preview_server(MireloCore& core, asio::any_io_executor executor, std::string root_dir,
                     std::optional<std::string> entry_rel, std::optional<std::uint16_t> port) {
    std::error_code ec;
    if (!fs::is_directory(root_dir, ec)) {
        co_return fail(
            CoreError::not_found(fmt::format("Preview directory not found: {}", root_dir)));
    }
    fs::path root = fs::canonical(root_dir, ec);
    if (ec) {
        co_return fail(CoreError::io(ec));
    }
    co_await stop_preview_server(core);
    // sendfile takes no MSG_NOSIGNAL: a client that goes away mid-file must end its
    // connection, not this program.
    platform::ignore_sigpipe();

    const std::uint16_t wanted = port.value_or(0);
    auto acceptor = bind_listener(executor, wanted);
    if (!acceptor && wanted != 0) {
        acceptor = bind_listener(executor, 0);
    }
    if (!acceptor) {
        co_return fail(std::move(acceptor.error()));
    }
    const tcp::endpoint bound = acceptor->local_endpoint(ec);
    if (ec) {
        co_return fail(CoreError::io(ec));
    }
    const std::uint16_t bound_port = bound.port();

    auto listener = std::make_shared<Listener>(executor, std::move(*acceptor));
    auto task = std::make_shared<PreviewAcceptTask>(listener);
    asio::co_spawn(listener->acceptor.get_executor(),
                   preview_accept_loop(listener, std::make_shared<const fs::path>(root)),
                   asio::detached);

    std::optional<PreviewServer> replaced;
    {
        auto slot = co_await core.preview.lock();
        replaced = slot.replace(PreviewServer{root, task, bound_port});
    }
    // A server that another start stored meanwhile is stopped too, not left serving.
    if (replaced && replaced->accept_task) {
        co_await replaced->accept_task->stop();
    }

    co_return PreviewInfo{
        .url = fmt::format("http://127.0.0.1:{}/{}", bound_port, preview_entry_path(entry_rel)),
        .port = bound_port,
        .root = path_text(root),
    };
}

asio::awaitable<void> stop_preview_server(MireloCore& core) {
    std::optional<PreviewServer> server;
    {
        auto slot = co_await core.preview.lock();
        server = slot.take();
    }
    if (server && server->accept_task) {
        co_await server->accept_task->stop();
    }
}

} // namespace mirelo
