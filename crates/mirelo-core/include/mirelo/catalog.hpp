// The language catalog: every language the workbench offers, with its extensions,
// offered versions and adapter capabilities, and its install state.
//
// There are two catalogs. The built-in one is a JSON document compiled into the program
// (data/catalog.json), parsed once when the core is created and kept in
// MireloCore::catalog. The registry one is an optional "catalog.json" in the data
// folder's `registry` folder: when it is there, parses and holds at least one entry it
// replaces the built-in list for the language list, chosen-version installs and update
// checks; it is read again on every use. Language detection always uses the built-in
// list. The system never writes a catalog file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "mirelo/capabilities.hpp"
#include "mirelo/error.hpp"
#include "mirelo/storage.hpp"

namespace mirelo {

struct MireloCore;
struct RuntimeShared;
struct RuntimeStatus;

// One version of a language that can be chosen (and, with an archive address, downloaded).
struct LanguageVersionOption {
    std::string version;
    std::string label;
    std::string release_url; // absent on input: empty
    // HTTPS address of a ZIP archive of this version's runtime for 64-bit Windows.
    std::optional<std::string> archive_url_win_x64;
    // The runtime's executable inside the unpacked archive, "/" between components.
    std::optional<std::string> runtime_rel_exe_win;
    // The same for 64-bit Linux (a tar.gz, tar.xz or ZIP archive); the installer of a
    // Linux build uses these two and leaves the Windows ones alone.
    std::optional<std::string> archive_url_linux_x64;
    std::optional<std::string> runtime_rel_exe_linux;

    friend bool operator==(const LanguageVersionOption&, const LanguageVersionOption&) = default;
};

// One language of the catalog.
struct CatalogEntry {
    std::string id; // the key of packages, defaults and run requests
    std::string name;
    std::string description;
    std::string version;
    std::string source; // "built-in", "optional" or "community"
    std::string maintainer;
    std::string license;
    std::string homepage;
    std::string download_url;                              // absent on input: empty
    std::string docs_url;                                  // absent on input: empty
    std::vector<LanguageVersionOption> available_versions; // absent on input: empty
    std::vector<std::string> extensions;                   // without the dot
    std::vector<std::string> categories;
    std::optional<double> download_size_mb;            // absent on input: null
    std::optional<double> estimated_installed_size_mb; // absent on input: null
    std::vector<std::string> platforms;
    std::string protocol; // not checked on reading
    std::string notes;
    Capabilities capabilities;

    friend bool operator==(const CatalogEntry&, const CatalogEntry&) = default;
};

// The tool that installing a language from the PATH would take now.
struct PathTool {
    std::string program; // its file name ("python3")
    std::string version; // as the install would record it
    // Found by a later row of the language's PATH table than its own tool (bash for
    // the shell language, node for TypeScript).
    bool fallback = false;
    friend bool operator==(const PathTool&, const PathTool&) = default;
};

// A catalog language with its install state: one element of the `list_languages` reply.
// Written as the 19 members of `entry` at the top level, then the fields below.
struct LanguageEntry {
    CatalogEntry entry;
    bool installed = false;
    std::string status; // "update-available", "built-in", "installed", "community", "available"
    // From the chosen package; all null when nothing is installed.
    std::optional<std::string> installed_version;
    std::optional<std::string> adapter_path;
    std::optional<std::uint64_t> measured_size_bytes;
    // The last update check's finding for the language, when a package is installed.
    std::optional<std::string> update_available;
    std::optional<std::string> update_reason;
    // What a PATH install would take now (the `list_languages` reply looks it up for the
    // languages that have a PATH tool); null when nothing is found or not looked for.
    std::optional<PathTool> path_tool;
};

// The latest version known for a language and the reason why it is offered.
using UpdateReason = std::pair<std::string, std::string>;
// Language id (trimmed, lower case) -> the update available for it; order means nothing.
using UpdateReasons = std::unordered_map<std::string, UpdateReason>;

// JSON forms. Written with the members in declaration order, every member present and
// absent values as null; sizes in megabytes as the shortest decimal that reads back the
// same (11 as 11.0), a value that is not finite as null. Read by the strict rules of the
// system's records: unknown keys skipped, wrong types and missing required keys refused.
void to_json(nlohmann::ordered_json& j, const LanguageVersionOption& v);
void from_json(const nlohmann::json& j, LanguageVersionOption& v);
void to_json(nlohmann::ordered_json& j, const CatalogEntry& e);
void from_json(const nlohmann::json& j, CatalogEntry& e);
void to_json(nlohmann::ordered_json& j, const LanguageEntry& e);

// The built-in catalog document, as compiled into the program.
std::string_view builtin_catalog_json() noexcept;

// A JSON array of catalog entries, then only blanks. One bad entry rejects the whole
// document (Json, with the reader's text). An empty array is a valid result.
Result<std::vector<CatalogEntry>> parse_catalog_json(std::string_view text);
// Lua's entry names the release the Lua adapter embeds: its `version`, and the version
// and label of its first option (the bundled one) in place of the catalog's.
void name_embedded_lua_release(std::vector<CatalogEntry>& catalog);

// The registry catalog when it is usable (a regular file, UTF-8, parses, at least one
// entry), else a copy of `builtin`. Never fails and reports nothing.
std::vector<CatalogEntry> load_catalog(const MireloData& layout,
                                       const std::vector<CatalogEntry>& builtin);

// The status of a catalog language, given its chosen package (nullptr: none installed).
std::string catalog_status(const CatalogEntry& entry, const RuntimeStatus* chosen);

// One LanguageEntry per entry of load_catalog, in catalog order, with the install state
// read from the package folders (list_installed_packages) and the update reasons given.
// Never fails.
std::vector<LanguageEntry> catalog_with_installed_status(const RuntimeShared& runtimes,
                                                         const MireloData& layout,
                                                         const std::vector<CatalogEntry>& builtin,
                                                         const UpdateReasons& reasons);

// The id of the first language of `builtin` that lists `extension` (trimmed, leading dots
// removed, case ignored), or nullopt.
std::optional<std::string> find_catalog_entry(const std::vector<CatalogEntry>& builtin,
                                              std::string_view extension);

// The core's methods: the language list (update reasons and layout copied under their
// locks, the work done with no lock held), and language detection on the built-in list.
std::vector<LanguageEntry> core_catalog_with_status(const MireloCore& core);
std::optional<std::string> core_find_catalog_entry(const MireloCore& core,
                                                   std::string_view extension);

} // namespace mirelo
