// The private folders that compile-then-run builds go into, in the temporary folder.
//
// A folder is named by its owner's prefix and six characters of mkdtemp's, and held, for
// as long as its owner lives, by a lock on the folder itself. Whatever ends the owner (a
// tree kill, a SIGKILL) ends the lock with it, so a folder nobody holds is known to be
// abandoned. What the prefixes are is the owners' business.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "mirelo/platform/descriptor.hpp"

namespace mirelo::platform {

// Where builds go: $TMPDIR when set and not empty, else /tmp.
std::filesystem::path temp_root();

struct BuildFolder {
    std::filesystem::path path;
    UniqueFd lock; // close-on-exec: a started program never holds it
};

// Makes and locks a new build folder whose name starts with `prefix` (a file name part);
// on failure, the reason.
std::expected<BuildFolder, std::string> make_build_folder(std::string_view prefix);

// Removes the build folders whose names start with `prefix` that no living owner holds,
// of this user's only. An empty prefix removes nothing.
void remove_abandoned_build_folders(std::string_view prefix) noexcept;

} // namespace mirelo::platform
