// Downloading a runtime archive over HTTPS, streamed to disk as it arrives.
//
// TLS is verified against the system's certificate store, or against the bundle that
// $SSL_CERT_FILE names when it is set. Only https:// addresses are fetched, redirects
// included. The archive is written under a temporary name beside its final one and
// renamed into place only when the whole body has arrived, so a failed or cut-short
// download never leaves a partial archive behind.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "mirelo/error.hpp"
#include "mirelo/events.hpp"

namespace mirelo {

struct DownloadOptions {
    std::chrono::milliseconds connect_timeout{30'000};
    // The transfer is given up when fewer than `low_speed_bytes` a second arrive for
    // `low_speed_time`.
    std::chrono::seconds low_speed_time{60};
    long low_speed_bytes = 1;
    long max_redirects = 10;
};

// GETs `url` into `archive` with the User-Agent "Mirelo/<version>", sending
// "downloading" progress events under `key` (every 5 percent and at 100 percent, when
// the size is known). Failures:
//   InvalidPath "Only HTTPS download URLs are allowed." (nothing is requested)
//   Adapter     "HTTP client error: {}", "Download failed: {}" (no response, TLS,
//               time-out before the body, a redirect to anything but HTTPS),
//               "Download failed with HTTP {}" (the status code and reason, e.g.
//               "404 Not Found"; no file is created), "Download stream error: {}"
//   Io          the archive cannot be created or written
// Blocks until done.
Result<void> download_file(EventSink* sink, std::string_view key, std::string_view url,
                           const std::filesystem::path& archive,
                           const DownloadOptions& options = {});

// The same as a job on `blocking` (an executor for blocking work, such as a thread pool's);
// the awaiting task is resumed on its own executor.
asio::awaitable<Result<void>> download_archive(asio::any_io_executor blocking,
                                               std::shared_ptr<EventSink> sink, std::string key,
                                               std::string url, std::filesystem::path archive,
                                               DownloadOptions options = {});

} // namespace mirelo
