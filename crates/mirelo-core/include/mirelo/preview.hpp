// The web preview server: a small static-file HTTP/1.1 server on 127.0.0.1 that serves
// one project folder to the preview tab. At most one runs; a start replaces it.
//
// Every connection carries one GET or HEAD request and is closed after the answer.
// Nothing outside the canonical root is served: paths are compared component by
// component after resolving links, so a link inside the root that points out of it is
// refused like a climb with "..".
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "mirelo/async_slot.hpp"
#include "mirelo/error.hpp"

namespace mirelo {

struct MireloCore;

// What start_web_preview answers: the address to load, its port and the served folder.
struct PreviewInfo {
    std::string url;
    std::uint16_t port = 0;
    std::string root;
};
void to_json(nlohmann::ordered_json& j, const PreviewInfo& info);
nlohmann::ordered_json serialize_preview_info(const PreviewInfo& info);

// The running accept loop of a server; stop() ends it and frees its port.
class PreviewAcceptTask;

// The content of the core's preview slot.
struct PreviewServer {
    std::filesystem::path root; // canonical
    std::shared_ptr<PreviewAcceptTask> accept_task;
    std::uint16_t port = 0;
};
using PreviewSlot = AsyncSlot<PreviewServer>;

// How long a client may take to send its request head, which is answered only when it
// arrived whole by then; and how long a write of the answer may go without progress
// (a client that stopped reading). The connection is closed when either runs out.
inline constexpr std::chrono::milliseconds preview_request_time_limit{5000};

// Serves `root_dir` on 127.0.0.1:`port` (any free port when absent, 0, or busy),
// replacing a running server. The accept loop and the connections run on `executor`.
// Fails with NotFound "Preview directory not found: {root_dir}" when `root_dir` is not
// a folder (a running server is then left alone), or Io (canonical form, binding).
asio::awaitable<Result<PreviewInfo>>
start_preview_server(MireloCore& core, asio::any_io_executor executor, std::string root_dir,
                     std::optional<std::string> entry_rel, std::optional<std::uint16_t> port);

// Stops the running server, if any: its listener is closed before this returns.
// Requests already accepted finish on their own.
asio::awaitable<void> stop_preview_server(MireloCore& core);

// The entry path of the preview address: "index.html" when `entry_rel` is absent or
// holds only separators, else `entry_rel` without its leading separators and with
// forward slashes only.
std::string preview_entry_path(const std::optional<std::string>& entry_rel);

// %XX escapes (two hex digits) decoded to their byte; everything else, a stray "%" or a
// "+" included, kept. The bytes are then read as UTF-8, ill-formed sequences becoming
// U+FFFD.
std::string percent_decode_path(std::string_view text);

} // namespace mirelo
