// How a run's build folders are named, which both the script adapter (which makes them)
// and the desktop program (which clears what an adapter that was ended by force left)
// know: "mirelo-run-<run id>-XXXXXX" in the temporary folder, the run id as
// safe_file_part makes it.
#pragma once

#include <string>
#include <string_view>

namespace mirelo {

// What every build folder's name starts with.
inline constexpr std::string_view kBuildFolderPrefix = "mirelo-run-";

// The run id reduced to characters that are safe in a file name ([A-Za-z0-9._-], any
// other byte becomes "_"), at most 64 of them.
std::string safe_file_part(std::string_view run_id);

// What the names of the build folders of `run_id` start with.
std::string build_folder_prefix(std::string_view run_id);

} // namespace mirelo
