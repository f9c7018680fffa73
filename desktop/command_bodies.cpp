/*
 * Hands paths and addresses to the platform layer and searches for the examples folder. Failures
 * come back as text inside CommandResult, and a successful start answers JSON null. File system
 * checks use the error_code overloads, so a failed check becomes an ordinary answer instead of an
 * exception.
 */
#include "command_bodies.hpp"

#include <fmt/format.h>

#include "mirelo/platform/error_text.hpp"
#include "mirelo/platform/folders.hpp"
#include "mirelo/platform/os_open.hpp"

namespace mirelo::desktop {

namespace {

namespace fs = std::filesystem;

bool path_exists(const std::string& path) {
    // A check that itself fails, for instance for lack of permission, counts as a missing path.
    std::error_code ec;
    return fs::exists(fs::path(path), ec) && !ec;
}

CommandResult missing_path(const std::string& path) {
    return std::unexpected(fmt::format("Path does not exist: {}", path));
}

CommandResult started(const std::expected<void, std::error_code>& start) {
    if (!start) {
        return std::unexpected(platform::os_error_text(start.error().value()));
    }
    return nlohmann::ordered_json(nullptr);
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

} // namespace

std::string join_error_to_text(std::uint64_t job_id, const std::optional<std::string>& message) {
    if (!message) {
        return fmt::format("task {} panicked", job_id);
    }
    return fmt::format("task {} panicked with message \"{}\"", job_id, *message);
}

bool is_openable_address(std::string_view text) {
    if (text.starts_with("https://")) {
        return true;
    }
    for (std::string_view prefix : {"http://127.0.0.1:", "http://localhost:"}) {
        if (!text.starts_with(prefix)) {
            continue;
        }
        auto rest = text.substr(prefix.size());
        std::size_t digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
            ++digits;
        }
        // At least one digit must follow the colon, and the character after the digits decides the
        // rest. `localhost:8080/x` passes, `localhost:/x` and `localhost:80ab` do not.
        // `localhost:80@host` fails too: there the part before "@" would be user info and not the
        // host.
        if (digits == 0) {
            return false;
        }
        return digits == rest.size() || rest[digits] == '/' || rest[digits] == '?' ||
               rest[digits] == '#';
    }
    return false;
}

CommandResult reveal_in_os(const std::string& path) {
    if (!path_exists(path)) {
        return missing_path(path);
    }
    return started(platform::reveal_in_file_manager(path));
}

CommandResult open_path_in_os(const std::string& path) {
    // Addresses are tested first, since the existence check below would refuse them as missing
    // paths.
    if (is_openable_address(path)) {
        // Handed on as one argument: nothing in it is read as syntax by anyone.
        return started(platform::open_with_default_handler(path));
    }
    if (!path_exists(path)) {
        return missing_path(path);
    }
    std::error_code ec;
    auto absolute = fs::absolute(fs::path(path), ec);
    // A relative path is resolved against this process's working directory; if that fails, it goes
    // out as given.
    return started(platform::open_with_default_handler(ec ? path : absolute.string()));
}

std::optional<std::string> find_examples_dir(const std::optional<fs::path>& cwd,
                                             const std::optional<fs::path>& program_dir) {
    std::vector<fs::path> candidates;
    if (cwd) {
        candidates.push_back(*cwd / "examples");
        // A bare root such as "/" has no relative part and is its own parent, so it adds no second
        // candidate. "/work/demo" gives "/work/demo/examples", then "/work/examples".
        if (cwd->has_relative_path() && cwd->has_parent_path()) {
            candidates.push_back(cwd->parent_path() / "examples");
        }
    }
    if (program_dir) {
        candidates.push_back(*program_dir / "examples");
        // "/opt/app/bin" adds "/opt/examples", two levels up; "/opt" adds nothing here, because
        // its parent is already the root.
        if (program_dir->has_relative_path() && program_dir->parent_path().has_relative_path()) {
            candidates.push_back(program_dir->parent_path().parent_path() / "examples");
        }
    }
    for (const auto& candidate : candidates) {
        if (is_dir(candidate)) {
            return candidate.string();
        }
    }
    return std::nullopt;
}

std::optional<std::string> get_examples_dir() {
    std::error_code ec;
    auto cwd = fs::current_path(ec);
    // Without a readable working directory only the program folder is searched.
    return find_examples_dir(ec ? std::nullopt : std::optional<fs::path>(cwd),
                             platform::executable_dir());
}

} // namespace mirelo::desktop
