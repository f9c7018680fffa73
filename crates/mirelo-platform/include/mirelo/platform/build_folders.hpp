// The private folders that compile-then-run builds go into, in the temporary folder.
//
// A folder is named "mirelo-run-<run id>-XXXXXX" (mkdtemp) and held, for as long as its
// owner lives, by a lock on the folder itself. Whatever ends the owner (a tree kill, a
// SIGKILL) ends the lock with it, so a folder nobody holds is known to be abandoned.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "mirelo/platform/descriptor.hpp"

namespace mirelo::platform {

// The run id reduced to characters that are safe in a file name ([A-Za-z0-9._-], any
// other byte becomes "_"), at most 64 of them.
std::string safe_file_part(std::string_view run_id);

// Where builds go: $TMPDIR when set and not empty, else /tmp.
std::filesystem::path temp_root();

struct BuildFolder {
    std::filesystem::path path;
    UniqueFd lock; // close-on-exec: a started program never holds it
};

// Makes and locks a new build folder for `run_id`; on failure, the reason.
std::expected<BuildFolder, std::string> make_build_folder(std::string_view run_id);

// Removes the build folders of `run_id` that no living owner holds.
void remove_abandoned_build_folders(std::string_view run_id) noexcept;
// Removes every build folder that no living owner holds, whatever its run.
void remove_every_abandoned_build_folder() noexcept;

} // namespace mirelo::platform
