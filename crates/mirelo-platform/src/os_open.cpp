#include "mirelo/platform/os_open.hpp"

#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "mirelo/platform/process.hpp"

namespace mirelo::platform {

namespace {

// Starts `argv` with no input and this program's output streams; `on_exit` (on a
// detached thread) gets the exit status once the program has ended.
template <class OnExit>
std::expected<void, std::error_code> start_detached(std::vector<std::string> argv, OnExit on_exit) {
    SpawnOptions options;
    options.argv = std::move(argv);
    options.stdin_mode = Stdio::Null;
    options.stdout_mode = Stdio::Inherit;
    options.stderr_mode = Stdio::Inherit;
    options.new_process_group = false;
    auto process = spawn_process(options);
    if (!process) {
        return std::unexpected(process.error());
    }
    std::thread([process = std::move(*process), on_exit = std::move(on_exit)]() mutable {
        auto status = process.wait();
        on_exit(status.value_or(-1));
    }).detach();
    return {};
}

// A path as xdg-open must receive it: absolute, so that a name starting with "-" can
// never be read as an option.
std::string absolute_text(const std::filesystem::path& path) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(path, ec);
    return (ec ? path : abs).string();
}

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

} // namespace

std::string file_uri(const std::filesystem::path& absolute_path) {
    std::string out = "file://";
    for (unsigned char c : absolute_path.native()) {
        if (is_unreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

std::expected<void, std::error_code> open_with_default_handler(const std::string& target) {
    return start_detached({"xdg-open", target}, [](int) {});
}

std::expected<void, std::error_code> reveal_in_file_manager(const std::filesystem::path& path) {
    const std::string absolute = absolute_text(path);
    std::filesystem::path parent = std::filesystem::path(absolute).parent_path();
    if (parent.empty()) {
        parent = "/";
    }
    // The URI is percent-encoded, so it holds no quote that could end the string of the
    // D-Bus argument.
    std::vector<std::string> argv = {"gdbus",
                                     "call",
                                     "--session",
                                     "--timeout",
                                     "3",
                                     "--dest",
                                     "org.freedesktop.FileManager1",
                                     "--object-path",
                                     "/org/freedesktop/FileManager1",
                                     "--method",
                                     "org.freedesktop.FileManager1.ShowItems",
                                     fmt::format("['{}']", file_uri(absolute)),
                                     ""};
    auto parent_text = parent.string();
    auto shown = start_detached(std::move(argv), [parent_text](int status) {
        if (status != 0) {
            (void)open_with_default_handler(parent_text);
        }
    });
    if (!shown) {
        // No D-Bus client here: open the folder instead.
        return open_with_default_handler(parent_text);
    }
    return {};
}

} // namespace mirelo::platform
