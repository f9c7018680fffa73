// Where the program and the user's own folders are.
//
// The per-user folders follow the XDG base-directory rules: the roaming configuration
// folder is $XDG_CONFIG_HOME (else ~/.config) and the local data folder $XDG_DATA_HOME
// (else ~/.local/share). A relative XDG value is ignored, as the rules say.
#pragma once

#include <filesystem>
#include <optional>

namespace mirelo::platform {

struct UserFolders {
    std::filesystem::path config; // per-user configuration (roaming) folder
    std::filesystem::path data;   // per-user local application-data folder
};

// Both folders are resolved together: when either cannot be, neither is available.
std::optional<UserFolders> user_folders();

// The running program's executable, read from /proc/self/exe.
std::optional<std::filesystem::path> executable_path();

// The folder that holds the running program's executable.
std::optional<std::filesystem::path> executable_dir();

} // namespace mirelo::platform
