/*
 * Keeps the catalogue of language runtimes: the built-in Lua and web entries plus the packages
 * found on disk, each marked as default or not from the runtime configuration. The listing is
 * rebuilt from disk on each call, and both the adapter lookup and the choice of a default work on
 * that fresh list. Changes to the configuration go through one mutex in RuntimeShared, so that a
 * read, a change and a write form one step. Records and configuration are parsed strictly, and
 * parse failures travel as Result values instead of exceptions.
 */
#include "mirelo/packages.hpp"

#include <algorithm>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <lua.hpp> // its version macros only: the core links no Lua

#include "mirelo/atomic_file.hpp"
#include "mirelo/core.hpp"
#include "mirelo/files.hpp"
#include "mirelo/json_strict.hpp"
#include "mirelo/platform/executables.hpp"
#include "mirelo/unicode.hpp"
#include "record_json.hpp"

namespace mirelo {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// Serves both as the name shown in the entry and as the file name searched for on disk, so
// changing it changes which executable is found.
constexpr std::string_view kLuaAdapterName = "mirelo-lua-adapter";
constexpr std::string_view kWebAdapterName = "mirelo-web-preview";
constexpr std::string_view kWebAdapterPath = "built-in://127.0.0.1";
// The release of the Lua the Lua adapter embeds, from the same header it is built with.
constexpr std::string_view kLuaVersion = LUA_VERSION_MAJOR "." LUA_VERSION_MINOR "." LUA_VERSION_RELEASE;
constexpr std::string_view kWebVersion = "1.0";

using record_json::nullable;

// The error_code form makes a missing or unreadable path answer false instead of throwing; the
// folder check below does the same.
bool exists_as_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool exists_as_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Parses `text` strictly and reads it into T with from_json; failures become Json.
template <class T> Result<T> parse_record(std::string_view text) {
    auto parsed = parse_json_strict(text);
    if (!parsed) {
        return fail(CoreError::json(parsed.error()));
    }
    try {
        // from_json reports a bad field by throwing. Both kinds of exception are caught here, so
        // callers only ever have a Result to check.
        T value{};
        from_json(*parsed, value);
        return value;
    } catch (const record_json::RecordError& e) {
        return fail(CoreError::json(e.what()));
    } catch (const nlohmann::json::exception& e) {
        return fail(CoreError::json(e.what()));
    }
}

// Indented JSON (two spaces); Json when a text in it is not UTF-8.
Result<std::string> dump_pretty(const ordered_json& value) {
    try {
        return value.dump(2);
    } catch (const nlohmann::json::exception& e) {
        return fail(CoreError::json(e.what()));
    }
}

fs::path runtime_config_path(const MireloData& layout) {
    return layout.config / "runtimes.json";
}

// The caller must already hold config_mutex. The split from save_runtime_config lets
// change_runtime_config write while it holds the lock, without locking the same mutex a second
// time.
Result<void> save_runtime_config_unlocked(const MireloData& layout, const RuntimeConfig& config) {
    std::error_code ec;
    // The folder may not exist before the first save. One that is already there is not an error.
    fs::create_directories(layout.config, ec);
    if (ec) {
        return fail(CoreError::io(ec));
    }
    auto text = dump_pretty(ordered_json(config));
    if (!text) {
        return fail(text.error());
    }
    return write_file_atomic(runtime_config_path(layout), *text);
}

Capabilities builtin_capabilities() {
    return Capabilities{.run_file = true, .run_project = true};
}

RuntimeStatus builtin_lua_entry(const fs::path& adapter, const RuntimeConfig& config) {
    std::error_code ec;
    const auto size = fs::file_size(adapter, ec);
    RuntimeStatus s;
    s.language_id = "lua";
    s.name = "Lua";
    s.version = kLuaVersion;
    s.adapter_name = kLuaAdapterName;
    s.adapter_path = path_text(adapter);
    s.source = "built-in";
    // On failure file_size returns the largest value of its type, which must not be shown as a
    // size, so an error counts as 0.
    s.size_bytes = ec ? 0 : size;
    auto it = config.defaults.find("lua");
    // Without a configured default for Lua the built-in one counts as default; with one, only an
    // exact match of the version does.
    s.is_default = it == config.defaults.end() || it->second == kLuaVersion;
    s.capabilities = builtin_capabilities();
    return s;
}

} // namespace

std::string_view builtin_lua_version() noexcept {
    return kLuaVersion;
}

namespace {

// The configuration is not consulted: this entry is the default whatever it says, and its size
// stays at the initial value because no file is measured.
RuntimeStatus builtin_web_entry() {
    RuntimeStatus s;
    s.language_id = "web";
    s.name = "HTML / Web";
    s.version = kWebVersion;
    s.adapter_name = kWebAdapterName;
    s.adapter_path = kWebAdapterPath;
    s.source = "built-in";
    s.is_default = true;
    s.capabilities = builtin_capabilities();
    return s;
}

// Takes the record by value so that its texts can be moved into the entry instead of copied.
RuntimeStatus package_entry(PackageRecord record, const fs::path& package_dir,
                            const RuntimeConfig& config) {
    RuntimeStatus s;
    // Has to come before the moves below, which empty language_id and version. If the language has
    // no configured default, each of its installed versions is marked as default.
    auto it = config.defaults.find(record.language_id);
    s.is_default = it == config.defaults.end() || it->second == record.version;
    s.language_id = std::move(record.language_id);
    s.name = std::move(record.name);
    s.version = std::move(record.version);
    s.adapter_name = std::move(record.adapter_name);
    s.adapter_path = std::move(record.adapter_path);
    s.adapter_args = std::move(record.adapter_args);
    s.source = std::move(record.source);
    // A package without a runtime of its own runs a tool of the system (found on the
    // PATH, or chosen by hand): what it takes on disk is the system's, not the package's.
    const bool own_runtime = exists_as_folder(package_dir / "runtime");
    s.size_bytes = own_runtime ? record.size_bytes : 0;
    s.size_is_measured = own_runtime;
    s.package_dir = path_text(package_dir);
    s.sha256 = std::move(record.sha256);
    s.installed_at = std::move(record.installed_at);
    s.capabilities = record.capabilities;
    return s;
}

// The packages found under packages/<language>/<version>/package.json, in listing order.
void add_package_entries(const MireloData& layout, const RuntimeConfig& config,
                         std::vector<RuntimeStatus>& out) {
    // Nothing here is reported as an error: a packages folder that cannot be opened adds no
    // entries, and a language folder or record that cannot be read is skipped, so one damaged
    // package does not hide the others.
    std::error_code ec;
    fs::directory_iterator languages(layout.packages, ec);
    if (ec) {
        return;
    }
    while (auto language = walk_next_entry(languages)) {
        if (!exists_as_folder(language->path())) {
            continue;
        }
        fs::directory_iterator versions(language->path(), ec);
        if (ec) {
            continue;
        }
        while (auto version = walk_next_entry(versions)) {
            // The folders only locate the record. The language and version that are listed come
            // from the text inside it.
            const fs::path record_path = version->path() / "package.json";
            if (!exists_as_file(record_path)) {
                continue;
            }
            auto text = record_json::read_record_file(record_path);
            if (!text) {
                continue;
            }
            auto record = parse_package_record(*text);
            if (!record) {
                continue;
            }
            out.push_back(package_entry(std::move(*record), version->path(), config));
        }
    }
}

} // namespace

// --- JSON forms ---

void to_json(ordered_json& j, const PackageRecord& r) {
    // An ordered_json keeps its keys in the order of insertion, so the order of these assignments
    // is the order in the written file.
    j = ordered_json::object();
    j["schema_version"] = r.schema_version;
    j["language_id"] = r.language_id;
    j["name"] = r.name;
    j["version"] = r.version;
    j["adapter_name"] = r.adapter_name;
    j["adapter_path"] = r.adapter_path;
    j["adapter_args"] = r.adapter_args;
    j["source"] = r.source;
    j["size_bytes"] = r.size_bytes;
    j["sha256"] = r.sha256;
    j["installed_at"] = r.installed_at;
    j["capabilities"] = r.capabilities;
}

void from_json(const nlohmann::json& j, PackageRecord& r) {
    using namespace record_json;
    if (j.is_array()) {
        // The twelve values in field order; only `adapter_args` may be missing, and only
        // when nothing follows it, which cannot happen with twelve fields.
        if (j.size() != 12) {
            throw RecordError(fmt::format("invalid length {}, expected struct PackageRecord with "
                                          "12 elements",
                                          j.size()));
        }
        // The positions follow the order in which to_json writes the fields. A field added or
        // moved there needs the same change here and in the length check.
        read_value(j[0], r.schema_version);
        read_value(j[1], r.language_id);
        read_value(j[2], r.name);
        read_value(j[3], r.version);
        read_value(j[4], r.adapter_name);
        read_value(j[5], r.adapter_path);
        read_value(j[6], r.adapter_args);
        read_value(j[7], r.source);
        read_value(j[8], r.size_bytes);
        read_value(j[9], r.sha256);
        read_value(j[10], r.installed_at);
        read_value(j[11], r.capabilities);
        return;
    }
    expect_object(j, "PackageRecord");
    required(j, "schema_version", r.schema_version);
    required(j, "language_id", r.language_id);
    required(j, "name", r.name);
    required(j, "version", r.version);
    required(j, "adapter_name", r.adapter_name);
    required(j, "adapter_path", r.adapter_path);
    // The one field read as optional; the others go through required.
    optional(j, "adapter_args", r.adapter_args);
    required(j, "source", r.source);
    required(j, "size_bytes", r.size_bytes);
    required(j, "sha256", r.sha256);
    required(j, "installed_at", r.installed_at);
    required(j, "capabilities", r.capabilities);
}

void to_json(ordered_json& j, const RuntimeConfig& c) {
    j = ordered_json::object();
    j["schema_version"] = c.schema_version;
    ordered_json defaults = ordered_json::object();
    for (const auto& [language, version] : c.defaults) {
        defaults[language] = version;
    }
    j["defaults"] = std::move(defaults);
}

void from_json(const nlohmann::json& j, RuntimeConfig& c) {
    using namespace record_json;
    expect_object(j, "RuntimeConfig");
    required(j, "schema_version", c.schema_version);
    // Needed when the target already holds entries: emplace below does not replace an existing
    // key, so an old version would win over the one being read.
    c.defaults.clear();
    // A missing `defaults` leaves the map empty, while a null one is refused, since null is not an
    // object.
    if (auto it = j.find("defaults"); it != j.end()) {
        if (!it->is_object()) {
            throw RecordError(
                fmt::format("invalid type: {}, expected a map at field `defaults`", type_of(*it)));
        }
        for (const auto& [language, version] : it->items()) {
            if (!version.is_string()) {
                throw RecordError(fmt::format("invalid type: {}, expected a string at field "
                                              "`defaults`",
                                              type_of(version)));
            }
            c.defaults.emplace(language, version.get<std::string>());
        }
    }
}

void to_json(ordered_json& j, const RuntimeStatus& s) {
    j = ordered_json::object();
    j["language_id"] = s.language_id;
    j["name"] = s.name;
    j["version"] = s.version;
    j["adapter_name"] = s.adapter_name;
    j["adapter_path"] = s.adapter_path;
    j["adapter_args"] = s.adapter_args;
    j["source"] = s.source;
    j["status"] = s.status;
    j["size_bytes"] = s.size_bytes;
    j["size_is_measured"] = s.size_is_measured;
    j["is_default"] = s.is_default;
    j["package_dir"] = nullable(s.package_dir);
    j["sha256"] = nullable(s.sha256);
    j["installed_at"] = nullable(s.installed_at);
    j["update_available"] = nullable(s.update_available);
    j["update_reason"] = nullable(s.update_reason);
    j["capabilities"] = s.capabilities;
}

// --- the two files ---

Result<PackageRecord> parse_package_record(std::string_view text) {
    return parse_record<PackageRecord>(text);
}

Result<std::string> write_package_record(const PackageRecord& record) {
    return dump_pretty(ordered_json(record));
}

Result<RuntimeConfig> parse_runtime_config(std::string_view text) {
    return parse_record<RuntimeConfig>(text);
}

// Never fails: a file that is missing, unreadable or malformed gives a default-constructed
// configuration. It takes no lock itself, which is why change_runtime_config can call it while
// holding one.
RuntimeConfig load_runtime_config(const MireloData& layout) {
    auto text = record_json::read_record_file(runtime_config_path(layout));
    if (!text) {
        return RuntimeConfig{};
    }
    auto config = parse_runtime_config(*text);
    return config ? std::move(*config) : RuntimeConfig{};
}

Result<void> save_runtime_config(RuntimeShared& shared, const MireloData& layout,
                                 const RuntimeConfig& config) {
    std::lock_guard lock(shared.config_mutex);
    return save_runtime_config_unlocked(layout, config);
}

// Loading, changing and saving happen under one lock, so two concurrent changes cannot overwrite
// each other's result. `change` returns false to say that nothing needs writing, which still
// counts as success. It must not call back into this function or save_runtime_config, as both take
// the same mutex.
Result<void> change_runtime_config(RuntimeShared& shared, const MireloData& layout,
                                   const std::function<bool(RuntimeConfig&)>& change) {
    std::lock_guard lock(shared.config_mutex);
    RuntimeConfig config = load_runtime_config(layout);
    if (!change(config)) {
        return {};
    }
    return save_runtime_config_unlocked(layout, config);
}

// --- the installed runtimes ---

std::optional<fs::path> find_adapter_executable(const std::optional<fs::path>& program_dir,
                                                const fs::path& adapters_dir,
                                                std::string_view name) {
    // The order of the candidates is the order of preference. With a program folder /opt/app/bin
    // they are /opt/app/bin, /opt/app/bin/adapters, /opt/app and last the adapters folder of the
    // data layout. Without a program folder only the last one is tried.
    const std::string file_name = platform::executable_file_name(name);
    std::vector<fs::path> candidates;
    if (program_dir) {
        candidates.push_back(*program_dir / file_name);
        candidates.push_back(*program_dir / "adapters" / file_name);
        // The parent of a root folder is that folder itself; the comparison keeps it from being
        // tried twice.
        if (program_dir->has_parent_path() && program_dir->parent_path() != *program_dir) {
            candidates.push_back(program_dir->parent_path() / file_name);
        }
    }
    candidates.push_back(adapters_dir / file_name);
    for (auto& candidate : candidates) {
        if (exists_as_file(candidate)) {
            // The candidate is a reference into the vector, so without the move the path would be
            // copied into the result.
            return std::move(candidate);
        }
    }
    return std::nullopt;
}

std::vector<RuntimeStatus> list_installed_packages(const RuntimeShared& shared,
                                                   const MireloData& layout) {
    // Loaded once, so that the Lua entry and all packages are judged against the same defaults.
    const RuntimeConfig config = load_runtime_config(layout);
    std::vector<RuntimeStatus> list;
    // Lua is listed only when its adapter executable is found, whereas the web entry is always
    // there.
    if (auto lua = find_adapter_executable(shared.program_dir, layout.adapters, kLuaAdapterName)) {
        list.push_back(builtin_lua_entry(*lua, config));
    }
    list.push_back(builtin_web_entry());
    add_package_entries(layout, config, list);
    // Sorted by name, with defaults first among equal names. Stability keeps the remaining ties in
    // the order they were added, so built-in entries stay ahead of packages.
    std::stable_sort(list.begin(), list.end(), [](const RuntimeStatus& a, const RuntimeStatus& b) {
        // std::string compares its bytes as unsigned values: capitals before small letters.
        if (a.name != b.name) {
            return a.name < b.name;
        }
        return a.is_default && !b.is_default;
    });
    return list;
}

Result<RuntimeStatus> adapter_for_language(const RuntimeShared& shared, const MireloData& layout,
                                           std::string_view language_id) {
    const std::string key = normalize_language_id(language_id);
    // Remembers the first match in case no entry is marked as default. If the configuration names
    // 3.10 but only 3.11 and 3.12 are installed, neither is marked, and whichever is listed first
    // is used.
    std::optional<RuntimeStatus> first;
    for (auto& status : list_installed_packages(shared, layout)) {
        if (status.language_id != key) {
            continue;
        }
        if (status.is_default) {
            // The list is a temporary owned by this loop, so its entries can be moved out.
            return std::move(status);
        }
        if (!first) {
            first = std::move(status);
        }
    }
    if (first) {
        return std::move(*first);
    }
    return fail(CoreError::not_found(
        fmt::format("No adapter installed for language '{}'. Install it from Language Hub first.",
                    language_id)));
}

// Only a version that the listing shows can become the default. The language is normalized before
// the comparison, but the version must match exactly.
Result<void> set_runtime_default(RuntimeShared& shared, const MireloData& layout,
                                 std::string_view language_id, std::string_view version) {
    const std::string key = normalize_language_id(language_id);
    const auto installed = list_installed_packages(shared, layout);
    const bool listed =
        std::any_of(installed.begin(), installed.end(), [&](const RuntimeStatus& s) {
            return s.language_id == key && s.version == version;
        });
    if (!listed) {
        return fail(
            CoreError::not_found(fmt::format("Runtime {} {} is not installed", key, version)));
    }
    // Returning true writes the file even when the default was already this version.
    return change_runtime_config(shared, layout, [&](RuntimeConfig& config) {
        config.defaults[key] = std::string(version);
        return true;
    });
}

Result<void> uninstall_package(RuntimeShared& shared, const MireloData& layout,
                               std::string_view language_id, std::string_view version) {
    const std::string key = normalize_language_id(language_id);
    // Compared after normalization, so that every spelling normalized to a built-in id is refused
    // as well.
    if (key == "lua" || key == "web") {
        return fail(CoreError::adapter("Built-in runtimes cannot be uninstalled."));
    }
    // Used for the folder only. The message and the comparison with the configured default keep
    // the version as it was given.
    const std::string safe_version = safe_dir_name(version);
    const auto not_found = [&] {
        return fail(
            CoreError::not_found(fmt::format("Installed package not found: {} {}", key, version)));
    };
    // Guards the recursive delete below. safe_dir_name leaves dots and an empty text as they are,
    // so a version of ".." would point at the packages folder itself and an empty one at the whole
    // language folder. The key has not been through safe_dir_name, so its separators are caught
    // here too.
    if (!is_plain_folder_name(key) || !is_plain_folder_name(safe_version)) {
        return not_found();
    }
    const fs::path package_dir = layout.packages / key / safe_version;
    if (!exists_as_folder(package_dir)) {
        return not_found();
    }
    std::error_code ec;
    fs::remove_all(package_dir, ec);
    // Returning here leaves the configured default untouched when the folder could not be removed
    // completely.
    if (ec) {
        return fail(CoreError::io(ec));
    }
    // The uninstall has happened; a default that cannot be dropped now is dropped by the
    // listing's rules anyway (a default naming a missing version marks nothing).
    (void)change_runtime_config(shared, layout, [&](RuntimeConfig& config) {
        auto it = config.defaults.find(key);
        // Only a default that names the removed version is dropped; one for another version stays,
        // and the file is not rewritten.
        if (it == config.defaults.end() || it->second != version) {
            return false;
        }
        config.defaults.erase(it);
        return true;
    });
    return {};
}

// Accepts a name only if joining it to a folder leads to a direct child: it must not be empty,
// hold a separator, a colon or a NUL, or consist of dots alone.
bool is_plain_folder_name(std::string_view name) {
    if (name.empty() ||
        name.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) {
        return false;
    }
    return name.find_first_not_of('.') != std::string_view::npos;
}

// Keeps ASCII letters, digits, "-" and "." and turns every other character into "_". Different
// texts can give the same name: "1+2" and "1_2" both become "1_2". The result can still be empty
// or only dots, so a caller that builds a path from it needs is_plain_folder_name as well.
std::string safe_dir_name(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[pos]);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.') {
            out += static_cast<char>(c);
            ++pos;
            continue;
        }
        out += '_';
        // One "_" per character, whatever its encoded length.
        std::size_t length = 1;
        // The lead byte tells the encoded length: "é" is C3 A9, so two bytes become one "_". A
        // continuation byte without a lead keeps length 1 and gets a "_" of its own.
        if (c >= 0xC0) {
            length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        }
        std::size_t next = pos + 1;
        // Stops at the first byte that is not a continuation, so a sequence cut short does not
        // swallow what follows: C3 41 gives "_A".
        while (next < text.size() && next < pos + length &&
               (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) {
            ++next;
        }
        pos = next;
    }
    return out;
}

// Writes compact JSON on one line. Unlike dump_pretty it does not fail on text that is not UTF-8,
// because the replace handler puts U+FFFD in place of the bad bytes.
std::string serialize_runtime_status(const RuntimeStatus& status) {
    return runtime_status_to_json(status).dump(-1, ' ', false,
                                               nlohmann::json::error_handler_t::replace);
}

ordered_json runtime_status_to_json(const RuntimeStatus& status) {
    return ordered_json(status);
}

} // namespace mirelo
