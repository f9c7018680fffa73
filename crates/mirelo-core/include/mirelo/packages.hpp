// Installed runtime packages and the default runtime of each language.
//
// A package is a folder packages/<language id>/<safe_dir_name(version)> of the data
// folder holding its record "package.json" (and whatever its installer unpacked). The
// default version per language is kept in config/runtimes.json. Two runtimes are built
// in and have no folder: Lua, served by the mirelo-lua-adapter program found beside the
// running program (or in the data folder's `adapters`), and HTML / Web, served by the
// preview server. Nothing is cached: every call reads the folders and files afresh.
//
// runtimes.json is only ever changed through change_runtime_config, which holds the
// core's lock over the file (RuntimeShared) over the whole read-change-write and replaces
// the file atomically, so a default change racing an install or an uninstall loses nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mirelo/capabilities.hpp"
#include "mirelo/error.hpp"
#include "mirelo/storage.hpp"

namespace mirelo {

// What the runtime manager shares for the whole run of the program: the core keeps one
// (MireloCore::runtimes) and hands it to the workers below that need it; a test makes its
// own.
struct RuntimeShared {
    // The running program's folder, where the adapters built with it are looked for first
    // (nullopt: unknown). Set when the core is created and never changed after, so it is
    // read without a lock.
    std::optional<std::filesystem::path> program_dir;
    // Held over every read-change-write of runtimes.json. Unlike the core's other guards
    // it is held over the file work, on purpose, and over nothing else.
    std::mutex config_mutex;
};

// The release of the Lua that the Lua adapter embeds ("5.4.4"): the built-in Lua's
// version.
std::string_view builtin_lua_version() noexcept;

// "package.json" of one installed package.
struct PackageRecord {
    std::uint32_t schema_version = 1; // the installers write 1; not checked on reading
    std::string language_id;
    std::string name;
    std::string version;
    std::string adapter_name;
    std::string adapter_path;              // full path of the adapter program a run starts
    std::vector<std::string> adapter_args; // absent on input: empty
    std::string source;
    std::uint64_t size_bytes = 0;
    std::string sha256;       // lower-case hexadecimal
    std::string installed_at; // decimal Unix seconds
    Capabilities capabilities;

    friend bool operator==(const PackageRecord&, const PackageRecord&) = default;
};

// "runtimes.json": the default version per language id.
struct RuntimeConfig {
    std::uint32_t schema_version = 1;            // kept as read, not checked
    std::map<std::string, std::string> defaults; // absent on input: empty

    friend bool operator==(const RuntimeConfig&, const RuntimeConfig&) = default;
};

// One installed runtime as the page receives it.
struct RuntimeStatus {
    std::string language_id;
    std::string name;
    std::string version;
    std::string adapter_name;
    std::string adapter_path; // or "built-in://127.0.0.1" for the web runtime
    std::vector<std::string> adapter_args;
    std::string source;
    std::string status = "installed";
    std::uint64_t size_bytes = 0;
    bool size_is_measured = true;
    bool is_default = false;
    std::optional<std::string> package_dir;
    std::optional<std::string> sha256;
    std::optional<std::string> installed_at;
    std::optional<std::string> update_available;
    std::optional<std::string> update_reason;
    Capabilities capabilities;

    friend bool operator==(const RuntimeStatus&, const RuntimeStatus&) = default;
};

void to_json(nlohmann::ordered_json& j, const PackageRecord& r);
// Takes an object, or the twelve values as an array in field order.
void from_json(const nlohmann::json& j, PackageRecord& r);
void to_json(nlohmann::ordered_json& j, const RuntimeConfig& c);
void from_json(const nlohmann::json& j, RuntimeConfig& c);
// All seventeen keys, absent values as null.
void to_json(nlohmann::ordered_json& j, const RuntimeStatus& s);

// --- the two files ---

// One record, then only blanks; Json with the reader's text otherwise.
Result<PackageRecord> parse_package_record(std::string_view text);
// The record as indented JSON (two spaces, no line break at the end); Json when a text
// cannot be written (it is not UTF-8).
Result<std::string> write_package_record(const PackageRecord& record);

Result<RuntimeConfig> parse_runtime_config(std::string_view text);
// runtimes.json, or the default configuration (schema 1, no defaults) when it is missing,
// unreadable or not a valid record. Never fails, reports nothing, touches nothing.
RuntimeConfig load_runtime_config(const MireloData& layout);
// Under the runtimes.json lock: creates `config` and replaces runtimes.json atomically (Io,
// or Json). Callers that change the file use change_runtime_config.
Result<void> save_runtime_config(RuntimeShared& shared, const MireloData& layout,
                                 const RuntimeConfig& config);
// Under the runtimes.json lock: loads the configuration, hands it to `change`, and saves
// it when `change` returns true. Returns the save's failure. `change` must not call
// save_runtime_config or change_runtime_config (the lock is not recursive).
Result<void> change_runtime_config(RuntimeShared& shared, const MireloData& layout,
                                   const std::function<bool(RuntimeConfig&)>& change);

// --- the installed runtimes ---

// The built-in entries and every readable package record, sorted by name (bytes), the
// default first among equal names. Never fails: what cannot be read is skipped.
// The Lua adapter is looked for with find_adapter_executable from `shared.program_dir`.
std::vector<RuntimeStatus> list_installed_packages(const RuntimeShared& shared,
                                                   const MireloData& layout);

// Where an adapter program `name` is: beside the running program (in `program_dir`;
// nullopt: unknown, so only `adapters_dir` is tried), in its "adapters" folder, in its
// parent folder, then in `adapters_dir` (the data folder's). The first regular file
// found, as built; nullopt when none is.
std::optional<std::filesystem::path>
find_adapter_executable(const std::optional<std::filesystem::path>& program_dir,
                        const std::filesystem::path& adapters_dir, std::string_view name);

// The runtime a run of `language_id` uses (trimmed, lower-cased): its default version,
// else its first version. NotFound "No adapter installed for language '{}'. Install it
// from Language Hub first." with the id as given.
Result<RuntimeStatus> adapter_for_language(const RuntimeShared& shared, const MireloData& layout,
                                           std::string_view language_id);

// Makes an installed version the language's default. NotFound "Runtime {} {} is not
// installed" when it is not listed; a failed save is returned.
Result<void> set_runtime_default(RuntimeShared& shared, const MireloData& layout,
                                 std::string_view language_id, std::string_view version);

// Removes an installed package folder and, when it was the default, the default entry.
// Adapter "Built-in runtimes cannot be uninstalled." for lua and web; NotFound
// "Installed package not found: {} {}" when there is no such folder; Io when removal
// fails (the default is kept then).
Result<void> uninstall_package(RuntimeShared& shared, const MireloData& layout,
                               std::string_view language_id, std::string_view version);

// A name that stays one folder level where it is joined: not empty, no separator,
// drive colon or NUL (which would cut the path short), and not made of dots only.
bool is_plain_folder_name(std::string_view name);

// The folder-name form of a version: ASCII letters, digits, "-" and "." kept, every other
// character replaced by one "_".
std::string safe_dir_name(std::string_view text);

// The compact JSON form of a runtime status, and the same as a command's result value.
std::string serialize_runtime_status(const RuntimeStatus& status);
nlohmann::ordered_json runtime_status_to_json(const RuntimeStatus& status);

} // namespace mirelo
