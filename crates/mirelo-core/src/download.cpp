/*
 * Downloads one HTTPS file with a blocking libcurl transfer, and lets coroutines await the same
 * work on another executor. The bytes go to a ".part" file beside the target, which takes the
 * target's name once transfer, HTTP status and close have all succeeded. libcurl drives a Transfer
 * object through C callbacks; these can signal no more than "stop", so the cause is stored in the
 * object. After the transfer, download_file_until looks at that stored cause first, then at the
 * status, then at libcurl's own code.
 */
#include "mirelo/download.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <optional>
#include <unistd.h>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <curl/curl.h>
#include <fmt/format.h>

#include "mirelo/files.hpp"
#include "mirelo/platform/descriptor.hpp"
#include "mirelo/progress.hpp"
#include "mirelo/wire.hpp"

namespace mirelo {

namespace fs = std::filesystem;

namespace {

// A long, because curl_easy_setopt is variadic and reads this option as one.
constexpr long kReceiveBuffer = 128 * 1024;

// Gives the fixed phrase for a redirect or error status. status_text prefers it to the server's
// wording, which may differ or, with HTTP/2, be absent. An empty view means the code is not
// listed.
std::string_view canonical_reason(long code) {
    switch (code) {
    case 300:
        return "Multiple Choices";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 407:
        return "Proxy Authentication Required";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 417:
        return "Expectation Failed";
    case 418:
        return "I'm a teapot";
    case 421:
        return "Misdirected Request";
    case 422:
        return "Unprocessable Entity";
    case 425:
        return "Too Early";
    case 426:
        return "Upgrade Required";
    case 428:
        return "Precondition Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 451:
        return "Unavailable For Legal Reasons";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    case 507:
        return "Insufficient Storage";
    case 508:
        return "Loop Detected";
    case 511:
        return "Network Authentication Required";
    default:
        return {};
    }
}

void global_init_once() {
    // Transfers may start on several pool threads at once, so the global set-up of libcurl runs
    // under a once flag.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_https(std::string_view url) {
    return url.size() >= 8 && url.starts_with("https://");
}

// A Location value that names a scheme other than https. Relative values keep the
// current (https) scheme.
bool leaves_https(std::string_view location) {
    const auto colon = location.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    const auto scheme = location.substr(0, colon);
    if (scheme.empty() || scheme.find_first_of("/?#") != std::string_view::npos) {
        return false;
    }
    std::string lower;
    for (char c : scheme) {
        lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return lower != "https";
}

// Header lines arrive with their CRLF, which would otherwise end up in messages.
std::string_view trim_line(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) {
        s.remove_suffix(1);
    }
    while (!s.empty() && s.front() == ' ') {
        s.remove_prefix(1);
    }
    return s;
}

// Whether a transfer is no longer wanted; asked about once a second while it runs.
using GivenUp = std::function<bool()>;

// The state of one transfer, given to libcurl as the user pointer of its callbacks, so it must
// stay in place until curl_easy_perform returns. It owns the part file: unless close_and_keep has
// succeeded, the destructor deletes it.
class Transfer {
public:
    // The sink is borrowed and must outlive the transfer; the key is copied. An empty given_up
    // means that nobody can call the transfer off.
    Transfer(EventSink* sink, std::string_view key, fs::path part, GivenUp given_up)
        : sink_(sink), key_(key), part_(std::move(part)), given_up_(std::move(given_up)) {}

    ~Transfer() {
        if (fd_) {
            fd_.reset();
        }
        if (!keep_) {
            // With an error code the removal cannot throw out of the destructor, and a file that
            // was never created is no error.
            std::error_code ec;
            fs::remove(part_, ec);
        }
    }

    static size_t on_header(char* data, size_t size, size_t count, void* self) {
        // The data has no terminating null, so its length comes from size * count. Returning any
        // other number than that length makes libcurl stop with CURLE_WRITE_ERROR.
        return static_cast<Transfer*>(self)->header(std::string_view(data, size * count));
    }
    static size_t on_body(char* data, size_t size, size_t count, void* self) {
        return static_cast<Transfer*>(self)->body(std::string_view(data, size * count));
    }
    // Non-zero ends the transfer (CURLE_ABORTED_BY_CALLBACK).
    static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        const auto& given_up = static_cast<Transfer*>(self)->given_up_;
        return given_up && given_up() ? 1 : 0;
    }
    bool watched() const { return static_cast<bool>(given_up_); }

    // Must be called before the transfer runs: body() asks this handle for the status and the
    // length.
    void set_handle(CURL* curl) { curl_ = curl; }
    const std::optional<CoreError>& failure() const { return failure_; }
    bool body_started() const { return body_started_; }
    long status() const { return status_; }

    std::string status_text() const {
        // A 404 reads "404 Not Found" whatever the server wrote. An unlisted code takes the
        // server's phrase, which is raw bytes and hence goes through to_text_lossy, or else stands
        // as a bare number.
        std::string_view reason = canonical_reason(status_);
        if (reason.empty()) {
            reason = reason_;
        }
        return reason.empty() ? fmt::format("{}", status_)
                              : fmt::format("{} {}", status_, to_text_lossy(reason));
    }

    // Creates the file for a 2xx answer with no body.
    Result<void> ensure_file() {
        // libcurl does not call the body callback when there are no bytes, so without this the
        // final rename would find no part file.
        if (!fd_) {
            return open_file();
        }
        return {};
    }

    Result<void> close_and_keep() {
        // Closing can report a write error that was delayed until then. The file is marked as kept
        // after that check, so a failed close still leads to its removal.
        if (!fd_.close()) {
            return fail(CoreError::from_errno(errno));
        }
        keep_ = true;
        return {};
    }

private:
    size_t header(std::string_view line) {
        if (line.starts_with("HTTP/")) {
            // A new response (after a redirect, or past a 100 Continue).
            const auto first = line.find(' ');
            // From "HTTP/1.1 404 Not Found" this leaves "404 Not Found", which splits at the next
            // space into status 404 and the phrase "Not Found". Without a second space the phrase
            // is empty.
            const auto rest =
                first == std::string_view::npos ? std::string_view() : line.substr(first + 1);
            const auto second = rest.find(' ');
            reason_ = second == std::string_view::npos
                          ? std::string()
                          : std::string(trim_line(rest.substr(second + 1)));
            // strtol needs a terminated string, which a view into the header data is not, hence
            // the copy. Text without digits gives 0.
            status_ = std::strtol(std::string(rest.substr(0, second)).c_str(), nullptr, 10);
            return line.size();
        }
        // status_ comes from the latest status line, so a Location header on a 201 answer, which
        // is not followed, is ignored.
        if (status_ >= 300 && status_ < 400) {
            const auto colon = line.find(':');
            if (colon != std::string_view::npos) {
                std::string name(line.substr(0, colon));
                // Header names are case-insensitive, and HTTP/2 sends them in lower case.
                for (auto& c : name) {
                    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
                }
                const auto value = trim_line(line.substr(colon + 1));
                // libcurl is also told to follow https alone, but stopping here gives an error
                // that names the refused address. Returning 0 ends the transfer before the
                // redirect is followed.
                if (name == "location" && leaves_https(value)) {
                    failure_ = CoreError::adapter(
                        fmt::format("Download failed: Refused redirect to a non-HTTPS address: {}",
                                    to_text_lossy(value)));
                    return 0;
                }
            }
        }
        return line.size();
    }

    Result<void> open_file() {
        // O_TRUNC drops whatever an earlier, interrupted run left in the part file.
        fd_ = platform::UniqueFd(
            ::open(part_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!fd_) {
            return fail(CoreError::from_errno(errno));
        }
        return {};
    }

    size_t body(std::string_view chunk) {
        // The first chunk settles whether the answer is wanted, so an error page does not even
        // create the part file.
        if (!body_started_) {
            long code = 0;
            curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &code);
            status_ = code;
            // Returning 0 with failure_ unset is what makes download_file_until report the HTTP
            // status instead of a write error.
            if (code < 200 || code > 299) {
                // Not a success: nothing is written; the status is the answer.
                return 0;
            }
            curl_off_t length = -1;
            curl_easy_getinfo(curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            // libcurl gives -1 for an unknown length. It becomes 0, which turns progress reports
            // off and keeps the division below from dividing by zero.
            total_ = length > 0 ? static_cast<std::uint64_t>(length) : 0;
            body_started_ = true;
            if (auto opened = open_file(); !opened) {
                failure_ = opened.error();
                return 0;
            }
        }
        // errno has to be read straight after the failed write, before another call can change it.
        if (!platform::write_all(fd_.get(), chunk)) {
            failure_ = CoreError::from_errno(errno);
            return 0;
        }
        downloaded_ += chunk.size();
        if (total_ != 0) {
            const std::uint64_t percent = downloaded_ * 100 / total_;
            // Reports come at steps of at least 5 points: after one at 7%, the next is due at 12%.
            // The test for 100 is needed because after 96% the step would ask for 101%, and the
            // end would go unreported.
            if (percent == 100 || percent >= last_percent_ + 5) {
                last_percent_ = percent;
                emit_runtime_progress(sink_, key_, stage::downloading,
                                      fmt::format("Downloading... {:.1f} / {:.1f} MB ({}%)",
                                                  static_cast<double>(downloaded_) / 1048576.0,
                                                  static_cast<double>(total_) / 1048576.0,
                                                  percent));
            }
        }
        return chunk.size();
    }

    EventSink* sink_;
    std::string key_;
    fs::path part_;
    GivenUp given_up_;
    CURL* curl_ = nullptr;
    platform::UniqueFd fd_;
    bool keep_ = false;
    bool body_started_ = false;
    long status_ = 0;
    // The phrase of the latest status line, replaced with each new response so that a redirect's
    // phrase does not stick to the final status.
    std::string reason_;
    // 0 stands for a length the server did not give.
    std::uint64_t total_ = 0;
    std::uint64_t downloaded_ = 0;
    std::uint64_t last_percent_ = 0;
    std::optional<CoreError> failure_;
};

// Owns what the transfer reads. The blocking job shares it, so the views and the sink pointer
// passed to download_file_until stay valid even if the waiting coroutine is destroyed first.
struct DownloadJob {
    std::shared_ptr<EventSink> sink;
    std::string key;
    std::string url;
    fs::path archive;
    DownloadOptions options;
};

// Whether the io_context behind `executor` has stopped (the program is closing); never
// for an executor of another kind.
GivenUp when_stopped(const asio::any_io_executor& executor) {
    const auto* io = executor.target<asio::io_context::executor_type>();
    if (io == nullptr) {
        return {};
    }
    // Holds a plain pointer: the io_context must still exist whenever the transfer asks.
    return [context = &io->context()] { return context->stopped(); };
}

// The sockets this libcurl opens are not close-on-exec: each one is made so as soon
// as it exists.
int close_socket_on_exec(void*, curl_socket_t socket, curlsocktype) {
    // Otherwise a child process started during the download would inherit the socket and could
    // hold the connection open.
    platform::set_close_on_exec(socket);
    return CURL_SOCKOPT_OK;
}

// download_file, given up (as a failed transfer, which leaves no file) once `given_up`
// answers true.
Result<void> download_file_until(EventSink* sink, std::string_view key, std::string_view url,
                                 const fs::path& archive, const DownloadOptions& options,
                                 GivenUp given_up) {
    // Checked before anything touches the disk or the network.
    if (!is_https(url)) {
        return fail(CoreError::invalid_path("Only HTTPS download URLs are allowed."));
    }
    global_init_once();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        return fail(CoreError::adapter("HTTP client error: cannot create a transfer handle"));
    }
    std::error_code ec;
    if (archive.has_parent_path()) {
        fs::create_directories(archive.parent_path(), ec);
        if (ec) {
            return fail(CoreError::io(ec));
        }
    }
    // "lua.tar.gz" becomes "lua.tar.gz.part" in the same folder. That keeps the final rename
    // within one directory, where it replaces an existing target in one step instead of copying.
    fs::path part = archive;
    part += ".part";
    Transfer transfer(sink, key, part, std::move(given_up));
    transfer.set_handle(curl.get());

    char error_buffer[CURL_ERROR_SIZE] = {};
    // The view need not end in a null, and libcurl takes a C string.
    const std::string url_text(url);
    const std::string agent = fmt::format("Mirelo/{}", software_version());
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url_text.c_str());
    curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
    // The first option covers the address given, the second those reached by redirects.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, options.max_redirects);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate names the host contacted.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // An unset or empty variable leaves libcurl's own choice of certificates in place.
    if (const char* bundle = std::getenv("SSL_CERT_FILE"); bundle && *bundle) {
        curl_easy_setopt(h, CURLOPT_CAINFO, bundle);
    }
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options.connect_timeout.count()));
    // No limit is put on the total time, so a big file may take as long as it needs. What ends a
    // stalled transfer is staying below this many bytes per second for the low-speed time.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_bytes);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.low_speed_time.count()));
    // The transfer may run on a pool thread, where libcurl must not use signals for its timeouts.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, &close_socket_on_exec);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    // Progress calls are off by default in libcurl, so the callback has no effect until NOPROGRESS
    // is cleared. An unwatched transfer leaves them off.
    if (transfer.watched()) {
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }

    const CURLcode code = curl_easy_perform(h);
    // Comes first because libcurl would describe a stop by our own callback as a plain write error
    // and hide the real cause.
    if (transfer.failure()) {
        return fail(*transfer.failure());
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // A refused status ends in either code: a 404 with a page is stopped in body() and gives
    // CURLE_WRITE_ERROR, while a 404 without a body gives CURLE_OK. Other codes, such as a
    // timeout, go on to libcurl's own text below.
    if (code == CURLE_OK || code == CURLE_WRITE_ERROR) {
        if (status < 200 || status > 299) {
            return fail(CoreError::adapter(
                fmt::format("Download failed with HTTP {}", transfer.status_text())));
        }
    }
    if (code != CURLE_OK) {
        // The buffer holds details of this transfer; if libcurl left it empty, the general text
        // for the code is used.
        const std::string detail =
            to_text_lossy(error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code));
        return fail(CoreError::adapter(transfer.body_started()
                                           ? fmt::format("Download stream error: {}", detail)
                                           : fmt::format("Download failed: {}", detail)));
    }
    if (auto made = transfer.ensure_file(); !made) {
        return made;
    }
    if (auto closed = transfer.close_and_keep(); !closed) {
        return closed;
    }
    // The file is now marked as kept, so the Transfer destructor no longer deletes it and the
    // failure branch has to. The error is saved before that removal, which reports into a separate
    // code.
    fs::rename(part, archive, ec);
    if (ec) {
        const CoreError failure = CoreError::io(ec);
        std::error_code ignored;
        fs::remove(part, ignored);
        return fail(failure);
    }
    return {};
}

} // namespace

Result<void> download_file(EventSink* sink, std::string_view key, std::string_view url,
                           const fs::path& archive, const DownloadOptions& options) {
    // With an empty GivenUp no progress callback is installed, so this form runs until it finishes
    // or fails.
    return download_file_until(sink, key, url, archive, options, {});
}

// Takes its arguments by value because the awaitable starts later, when references to the caller's
// objects might no longer hold. Failures arrive in the Result.
asio::awaitable<Result<void>> download_archive(asio::any_io_executor blocking,
                                               std::shared_ptr<EventSink> sink, std::string key,
                                               std::string url, fs::path archive,
                                               DownloadOptions options) {
    auto job = std::make_shared<DownloadJob>(
        DownloadJob{std::move(sink), std::move(key), std::move(url), std::move(archive), options});
    auto executor = co_await asio::this_coro::executor;
    // The transfer blocks, so it runs as a job on the blocking executor; the task is
    // resumed on its own executor with the result.
    // A transfer whose task can no longer be resumed (its io_context has stopped: the
    // program is closing) is given up, so that joining the pool does not wait on it.
    auto start = [job, executor, blocking = std::move(blocking)](auto handler) {
        // Counts as outstanding work, so the io_context does not run dry and return from run()
        // while the transfer is busy on the other executor.
        auto guard = asio::make_work_guard(executor);
        asio::post(blocking,
                   [job, handler = std::move(handler), guard = std::move(guard)]() mutable {
                       Result<void> result =
                           download_file_until(job->sink.get(), job->key, job->url, job->archive,
                                               job->options, when_stopped(guard.get_executor()));
                       // Looked up before the handler is moved into the next post. A handler with
                       // no executor of its own falls back to the task's.
                       auto target = asio::get_associated_executor(handler, guard.get_executor());
                       // The work guard goes along with the result, so that the pool's thread holds
                       // nothing of the task's io_context once it has posted.
                       asio::post(target, [handler = std::move(handler), result = std::move(result),
                                           guard = std::move(guard)]() mutable {
                           std::move(handler)(std::move(result));
                       });
                   });
    };
    Result<void> result =
        co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result<void>)>(
            std::move(start), asio::use_awaitable);
    co_return result;
}

} // namespace mirelo
