// The storage root and the data folder laid out under it.
//
// Everything the system keeps for itself (runtime packages, adapters, downloads, cache,
// registry files, logs, configuration) lives under one folder, the storage root. Where
// it is, the first that applies wins:
//   1. portable mode: "portable.flag" (a file) beside the program selects the folder
//      "MireloData" there; without the flag an existing "MireloData" folder there does;
//   2. the stored choice: `storage_root` of <config>/mirelo/storage-location.json;
//   3. the per-user default <data>/mirelo.
// <config> and <data> are the per-user folders of mirelo/platform/folders.hpp.
//
// Nothing here locks anything: these are the workers that the core calls with a copy of
// its layout (mirelo/core.hpp), and that other areas call with theirs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "mirelo/error.hpp"

namespace mirelo {

// The storage layout: the root and its seven folders. A plain value; copying it copies
// the eight paths.
struct MireloData {
    std::filesystem::path root;
    std::filesystem::path packages;  // installed runtime packages
    std::filesystem::path adapters;  // adapter executables
    std::filesystem::path downloads; // downloaded runtime archives; emptied by clear_cache_dirs
    std::filesystem::path cache;     // staging and scratch; emptied by clear_cache_dirs
    std::filesystem::path registry;  // catalog.json, app-release.json
    std::filesystem::path logs;
    std::filesystem::path config; // runtimes.json

    friend bool operator==(const MireloData&, const MireloData&) = default;
};

// The layout under `root`, without touching the disk.
MireloData layout_for_root(const std::filesystem::path& root);

// The root for start-up: portable, else the stored choice, else the per-user default.
// Fails only when the default is needed and the per-user folders cannot be resolved
// (NotFound "Unable to resolve OS application data directory").
Result<MireloData> resolve_storage_root();
// The same with the program's folder given (nullopt: unknown, portable mode skipped).
Result<MireloData> resolve_storage_root(const std::optional<std::filesystem::path>& program_dir);

// The portable root beside the running program, if any.
std::optional<std::filesystem::path> portable_root();
std::optional<std::filesystem::path>
portable_root(const std::optional<std::filesystem::path>& program_dir);

// Where the stored choice of root lives; NotFound "Unable to resolve OS config directory"
// when the per-user folders cannot be resolved.
Result<std::filesystem::path> storage_location_path();

// The layout under the per-user default root; NotFound "Unable to resolve OS application
// data directory" when the per-user folders cannot be resolved.
Result<MireloData> default_storage_root();

// Where the window's web view keeps the page's own data (its local storage: settings,
// recent folders, the Hub's layout). It does not follow the storage root, so moving or
// resetting the root keeps the page's settings: in portable mode "webview" in the
// portable folder, else <data>/mirelo/webview. NotFound "Unable to resolve OS application
// data directory" when that is needed and the per-user folders cannot be resolved.
Result<std::filesystem::path>
web_data_folder(const std::optional<std::filesystem::path>& program_dir);

// The web view's folder for start-up, created. Earlier builds kept it as "webview" under
// the storage root: the first start with the fixed folder moves that folder there, when
// all it holds is the web view engine's own data (anything else is left alone), with a
// mark in it so that no later start takes over an old folder again; the mark goes in
// before the old copy is removed. What was in the fixed folder before goes aside to
// "webview-earlier" beside it, when that name is free. A takeover that fails leaves the
// old folder where it was and is tried at the next start. Where the fixed folder cannot be
// made or written, the root's "webview" is answered instead and a warning logged. Fails
// as web_data_folder does; nothing else fails it.
Result<std::filesystem::path>
prepare_web_data_folder(const MireloData& data,
                        const std::optional<std::filesystem::path>& program_dir);

// Creates the eight folders in layout order, with missing parents. The first failure
// stops and is returned (Io); the folders made before it stay.
Result<void> ensure_data_dirs(const MireloData& data);

// Records `root` as the stored choice ({"schema_version": 1, "storage_root": ...},
// indented), replacing the file atomically.
Result<void> save_storage_location(const std::filesystem::path& root);

// Deletes the stored choice when there is one.
Result<void> remove_storage_location();

// One JSON value with only blanks after it; Json on anything else.
Result<nlohmann::json> parse_storage_location(std::string_view text);

// Lays out and creates the folders of `new_root` and, when `migrate` is set and the root
// really changes, copies the old `packages`, `config` and `registry` into it (in that
// order, each only when it exists). A new root inside one of those three old folders
// (existing or not) is refused with InvalidPath before anything is created. The old root is never
// changed.
Result<MireloData> migrate_storage_root(const MireloData& old_data,
                                        const std::filesystem::path& new_root, bool migrate);

// Copies the tree under `source` into `destination` (created with missing parents).
// Folders are recursed into; every other entry, links included, is copied as a file,
// overwriting an existing one. The first failure stops the copy (Io); what was copied
// stays.
Result<void> copy_dir_recursive(const std::filesystem::path& source,
                                const std::filesystem::path& destination);

// The bytes of the files under `path`; 0 when it cannot be read or listed. Links to
// folders are followed, except into a folder that is already being measured further up
// (a link cycle), which counts nothing.
std::uint64_t dir_size(const std::filesystem::path& path);

// Empties `cache` and `downloads` (each removed and created again, when it exists) and
// answers the bytes they held. A removal or creation failure stops at once (Io).
Result<std::uint64_t> clear_cache_dirs(const MireloData& data);

// The next entry of a folder listing, advancing it; nullopt once it is exhausted. A
// listing that fails to advance ends there and stays ended.
std::optional<std::filesystem::directory_entry>
walk_next_entry(std::filesystem::directory_iterator& listing);

} // namespace mirelo
