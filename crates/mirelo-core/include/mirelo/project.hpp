// A project's settings in `.mirelo/project.toml`, their JSON form for the page, and the
// resolution of what a run executes (the file, the folder it runs in, its arguments).
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mirelo/error.hpp"

namespace mirelo {

// ---- Project settings ---------------------------------------------------------------------

struct ProjectRunConfig {
    std::string target;
    std::optional<std::string> entry;
    std::string working_directory;
    std::vector<std::string> arguments;
};

struct ProjectConfig {
    std::uint32_t schema_version = 0;
    std::string name;
    std::string language;
    std::optional<std::string> runtime;
    // When the settings have no `run` at all, every member is empty; a present but
    // partial run record defaults `target` to "file" and `working_directory` to ".".
    ProjectRunConfig run;
};

// Absent optional members are written as null.
void to_json(nlohmann::ordered_json& j, const ProjectRunConfig& run);
void to_json(nlohmann::ordered_json& j, const ProjectConfig& config);

// `<root>/.mirelo/project.toml`.
std::filesystem::path project_config_path(const std::filesystem::path& project_root);

// The settings of the project at `project_root`; nothing when the file is not there (or
// is not a regular file). Io when it cannot be read or is not UTF-8, FileTooLarge above
// 5 MiB, TomlDe (with the line and column) for bad TOML, a missing required key or a
// value of the wrong type.
Result<std::optional<ProjectConfig>> load_project_config(const std::filesystem::path& project_root);

// The settings as the file holds them: top-level keys, an empty line, the `[run]` table;
// one line per field in declaration order, absent optional fields left out. TomlSer when
// a text is not UTF-8.
Result<std::string> render_project_config(const ProjectConfig& config);

// Writes the settings, creating `.mirelo` (and the project folder) when missing, and
// returns the file's path. The file is saved as write_file_atomic saves
// (mirelo/atomic_file.hpp): a failed write leaves the old settings in place, and the
// file keeps its mode, owner, group and other names; a link is written through.
Result<std::filesystem::path> save_project_config(const std::filesystem::path& project_root,
                                                  const ProjectConfig& config);

// Reads the settings the page sends (the command argument `config`) by the same rules as
// the file; `runtime` and `entry` may be null. On failure, the reason in the words of a
// JSON reader ("missing field `name`", ...), for the shell's argument error.
std::expected<ProjectConfig, std::string> parse_project_config_arg(const nlohmann::json& value);
std::expected<ProjectConfig, std::string>
parse_project_config_arg(const nlohmann::ordered_json& value);

// The reply of `read_project_config`: "null" when there are no settings, else the compact
// object.
std::string project_config_to_json(const std::optional<ProjectConfig>& config);

// ---- Run-target resolution ------------------------------------------------------------------

// What a run executes.
struct RunTarget {
    std::filesystem::path path;
    // Absent only for a file run whose path has no parent folder.
    std::optional<std::filesystem::path> working_dir;
    std::vector<std::string> args;
};

// The members of a run request that the resolution reads.
struct RunTargetRequest {
    std::string target;
    std::optional<std::string> file_path;
    std::optional<std::string> project_root;
    std::optional<std::string> working_dir;
    std::vector<std::string> args;
};

// `base` joined with `relative`, a path taken from the settings file, when it cannot
// leave `base`. Both "/" and "\" separate components, so Windows forms are refused too:
// an absolute path (a drive or share with a root) fails with InvalidPath "Absolute path
// not allowed"; a drive prefix, a leading separator or a ".." component fails with
// InvalidPath "Path traversal rejected: …". Nothing is checked on the disk.
Result<std::filesystem::path> join_project_path(const std::filesystem::path& base,
                                                std::string_view relative);

// Decides the file, working folder and arguments of a run. A project run ("project",
// with an existing project folder) takes the settings' entry, else the open file, else
// the first default entry present ("main.lua", "main.py", "main.js", "index.js",
// "src/main.velo"); anything else is a file run of `file_path`. NotFound or InvalidPath.
Result<RunTarget> resolve_run_target(const RunTargetRequest& request);

// For any request record with the members above.
template <class Request>
requires(!std::same_as<Request, RunTargetRequest>) Result<RunTarget> resolve_run_target(
    const Request& request) {
    return resolve_run_target(RunTargetRequest{request.target, request.file_path,
                                               request.project_root, request.working_dir,
                                               request.args});
}

} // namespace mirelo
