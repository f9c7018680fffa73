// Installing runtime packages: from a tool on the PATH, from a chosen executable, or
// from a catalog version's archive downloaded over HTTPS; and the three commands that
// run these installs (install_language, install_language_version, update_language).
//
// Every install ends the same way (stage_and_register_package): the package is staged
// in cache/staging-<key>-<safe version>, described by package.json (plus manifest.toml
// for a PATH install), tested by starting the script adapter with the package's command
// line and asking it to initialize, moved to packages/<key>/<safe version>, and made the
// language's default. An installed package of the same version is replaced only after
// the new one passed its start-up test, and is never lost when the move fails.
//
// Progress goes to the page as "runtime:progress" events (mirelo/progress.hpp); a
// failure is never an event but the command's answer. Callers must not run two installs
// of the same language and version at once: they share the staging and package folders.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "mirelo/capabilities.hpp"
#include "mirelo/catalog.hpp"
#include "mirelo/error.hpp"
#include "mirelo/events.hpp"
#include "mirelo/manifest.hpp"
#include "mirelo/packages.hpp"
#include "mirelo/storage.hpp"

namespace mirelo {

struct MireloCore;

// What an installer hands to staging and registration.
struct ResolvedPackage {
    std::string name; // display name
    std::string version;
    std::string source; // "optional", "community" or the catalog entry's source
    std::string adapter_name;
    std::vector<std::string> adapter_args; // the script adapter's command line for runs
    // The file whose digest is recorded (the tool, the chosen executable, or for Velo the
    // script adapter). Not used by a download, which digests its archive.
    std::filesystem::path runtime_path;
    Capabilities capabilities;

    friend bool operator==(const ResolvedPackage&, const ResolvedPackage&) = default;
};

// How the package came to be; the variants differ in messages, digest, size and order.
struct PathInstall {
    AdapterManifest manifest; // validated and written as manifest.toml
};
struct CustomExecutableInstall {};
struct DownloadInstall {
    std::string archive_sha256;            // taken before extraction
    std::vector<std::string> startup_args; // the command line of the staged executable
};
using InstallVariant = std::variant<PathInstall, CustomExecutableInstall, DownloadInstall>;

// The system clock as whole seconds since 1970-01-01 UTC, in decimal ("0" before then).
std::string unix_time_text();

// The staging folder of a language and version: cache/staging-<key>-<safe version>.
std::filesystem::path staging_folder(const MireloData& layout, std::string_view key,
                                     std::string_view version);

// Moves `staging` to `package_dir`. An existing package folder is first moved aside
// (cache/replaced-<key>-<safe version>) and deleted only once the new one is in place;
// when that move fails, the old folder is put back and the failure (Io) returned.
Result<void> replace_package_folder(const MireloData& layout, const std::filesystem::path& staging,
                                    const std::filesystem::path& package_dir, std::string_view key,
                                    std::string_view safe_version);

// Refuses (InvalidPath) a key or version whose folder would not be one plain level
// below `cache` or the language folder: empty, ".", "..", or holding a separator.
Result<void> check_package_names(std::string_view key, std::string_view version);

// Stages, tests, registers and makes default (under the runtimes.json lock of
// `runtimes`). For a download the staging folder's "runtime" folder already holds the
// unpacked archive.
asio::awaitable<Result<RuntimeStatus>>
stage_and_register_package(std::shared_ptr<EventSink> sink, MireloData layout,
                           std::shared_ptr<RuntimeShared> runtimes, std::string key,
                           ResolvedPackage package, std::filesystem::path adapter_path,
                           InstallVariant variant);

// The script adapter program (find_adapter_executable for "mirelo-script-adapter").
std::optional<std::filesystem::path> find_script_adapter(const RuntimeShared& runtimes,
                                                         const MireloData& layout);

// Installs `language_id` (trimmed, lower-cased) from its tool on the PATH. Lua and the
// web runtime are built in and refused; Velo needs no tool.
// The tool that installing `key` (trimmed, lower case) from the PATH would take now,
// looked up and probed as that install does; none when nothing is found, and for the
// languages with no tool of their own (Lua, the web, Velo, unknown ids).
std::optional<PathTool> find_path_tool(std::string_view key);

asio::awaitable<Result<RuntimeStatus>>
install_language_pipeline(std::shared_ptr<EventSink> sink, MireloData layout,
                          std::shared_ptr<RuntimeShared> runtimes, std::string language_id);

// Installs a chosen executable (`custom_executable` not blank), else the catalog's
// archive of `version` (or of the first version with an archive for this platform),
// downloaded on `blocking` (an executor for blocking work), else falls back to
// install_language_pipeline.
asio::awaitable<Result<RuntimeStatus>> install_language_version_pipeline(
    std::shared_ptr<EventSink> sink, MireloData layout, std::shared_ptr<RuntimeShared> runtimes,
    asio::any_io_executor blocking, std::vector<CatalogEntry> builtin, std::string language_id,
    std::optional<std::string> version, std::optional<std::string> custom_executable);

// The records of `records` whose language_id is exactly `language_id`, in order.
std::vector<RuntimeStatus> retain_language_records(std::vector<RuntimeStatus> records,
                                                   std::string_view language_id);

// ---- the commands (the reply is runtime_status_to_json, a failure core_error_to_text)

asio::awaitable<Result<RuntimeStatus>> install_language(std::shared_ptr<MireloCore> core,
                                                        std::shared_ptr<EventSink> sink,
                                                        std::string language_id);

asio::awaitable<Result<RuntimeStatus>>
install_language_version(std::shared_ptr<MireloCore> core, std::shared_ptr<EventSink> sink,
                         asio::any_io_executor blocking, std::string language_id,
                         std::optional<std::string> version,
                         std::optional<std::string> custom_executable);

// Reinstalls from the PATH, then removes the language's other installed versions (only
// folders inside the layout's `packages`) and clears its update reason.
asio::awaitable<Result<RuntimeStatus>> update_language(std::shared_ptr<MireloCore> core,
                                                       std::shared_ptr<EventSink> sink,
                                                       std::string language_id);

} // namespace mirelo
