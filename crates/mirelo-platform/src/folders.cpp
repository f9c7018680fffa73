/*
 * Finds the user's configuration and data folders from the environment, and the running program's
 * own path from /proc.
 */
#include "mirelo/platform/folders.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

namespace mirelo::platform {

namespace {

std::optional<std::filesystem::path> xdg_folder(const char* variable, const char* home_relative) {
    if (const char* value = std::getenv(variable); value && *value) {
        std::filesystem::path p(value);
        // A relative value counts as unset: XDG_DATA_HOME=data with HOME=/home/a gives
        // /home/a/.local/share.
        if (p.is_absolute()) {
            return p;
        }
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        return std::filesystem::path(home) / home_relative;
    }
    return std::nullopt;
}

} // namespace

std::optional<UserFolders> user_folders() {
    auto config = xdg_folder("XDG_CONFIG_HOME", ".config");
    auto data = xdg_folder("XDG_DATA_HOME", ".local/share");
    // Both or nothing: when HOME is unset or empty, each variable must itself hold an absolute
    // path.
    if (!config || !data) {
        return std::nullopt;
    }
    return UserFolders{std::move(*config), std::move(*data)};
}

std::optional<std::filesystem::path> executable_path() {
    std::error_code ec;
    // With an error_code, a link that cannot be read ends in nullopt instead of an exception.
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty()) {
        return std::nullopt;
    }
    return p;
}

std::optional<std::filesystem::path> executable_dir() {
    auto exe = executable_path();
    if (!exe || !exe->has_parent_path()) {
        return std::nullopt;
    }
    return exe->parent_path();
}

} // namespace mirelo::platform
