/*
 * Turns language catalogs between JSON and records, and joins them with the installed packages to
 * give the list of languages and their states. The catalog comes from the registry folder's
 * catalog.json when that yields at least one entry, and otherwise from the list the caller passes
 * in. Each entry is then matched by language id to one installed package, whose version, path,
 * size and update state are copied beside it. Update reasons are laid over the packages before
 * that match, because the status text depends on them. A separate lookup goes from a file
 * extension to the id of the entry that lists it.
 */
#include "mirelo/catalog.hpp"

#include <cmath>
#include <system_error>

#include "mirelo/builtin_catalog_json.hpp"
#include "mirelo/core.hpp"
#include "mirelo/install.hpp"
#include "mirelo/json_strict.hpp"
#include "mirelo/packages.hpp"
#include "mirelo/unicode.hpp"
#include "record_json.hpp"

namespace mirelo {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

using record_json::nullable;

// A size in megabytes: the shortest decimal that reads back the same, with ".0" for
// whole numbers (the JSON writer's own form), and null when it is not finite.
ordered_json megabytes(const std::optional<double>& value) {
    if (!value || !std::isfinite(*value)) {
        return nullptr;
    }
    return *value;
}

// A missing file, a failed read and text that is not valid UTF-8 all give nullopt, so the caller
// cannot tell them apart and treats each as having no registry catalog.
std::optional<std::string> read_registry_catalog(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        return std::nullopt;
    }
    auto text = record_json::read_record_file(path);
    if (!text || !is_valid_utf8(*text)) {
        return std::nullopt;
    }
    return text;
}

// The package a language entry shows: its default, else its first, else none.
const RuntimeStatus* chosen_package(const std::vector<RuntimeStatus>& packages,
                                    const std::string& id) {
    // The first match is only remembered, since a default may still follow: with 1.0 and then 2.0
    // marked default, 2.0 is returned. The pointer leads into `packages`, so it holds only while
    // that vector stays unchanged.
    const RuntimeStatus* first = nullptr;
    for (const auto& package : packages) {
        if (package.language_id != id) {
            continue;
        }
        if (package.is_default) {
            return &package;
        }
        if (!first) {
            first = &package;
        }
    }
    return first;
}

} // namespace

// --- JSON forms ---

void to_json(ordered_json& j, const LanguageVersionOption& v) {
    // ordered_json keeps insertion order, so the order of these assignments is the order of the
    // keys in the output.
    j = ordered_json::object();
    j["version"] = v.version;
    j["label"] = v.label;
    j["release_url"] = v.release_url;
    j["archive_url_win_x64"] = nullable(v.archive_url_win_x64);
    j["runtime_rel_exe_win"] = nullable(v.runtime_rel_exe_win);
    j["archive_url_linux_x64"] = nullable(v.archive_url_linux_x64);
    j["runtime_rel_exe_linux"] = nullable(v.runtime_rel_exe_linux);
}

void from_json(const nlohmann::json& j, LanguageVersionOption& v) {
    using namespace record_json;
    expect_object(j, "LanguageVersionOption");
    required(j, "version", v.version);
    required(j, "label", v.label);
    optional(j, "release_url", v.release_url);
    optional(j, "archive_url_win_x64", v.archive_url_win_x64);
    optional(j, "runtime_rel_exe_win", v.runtime_rel_exe_win);
    optional(j, "archive_url_linux_x64", v.archive_url_linux_x64);
    optional(j, "runtime_rel_exe_linux", v.runtime_rel_exe_linux);
}

void to_json(ordered_json& j, const CatalogEntry& e) {
    j = ordered_json::object();
    j["id"] = e.id;
    j["name"] = e.name;
    j["description"] = e.description;
    j["version"] = e.version;
    j["source"] = e.source;
    j["maintainer"] = e.maintainer;
    j["license"] = e.license;
    j["homepage"] = e.homepage;
    j["download_url"] = e.download_url;
    j["docs_url"] = e.docs_url;
    j["available_versions"] = e.available_versions;
    j["extensions"] = e.extensions;
    j["categories"] = e.categories;
    j["download_size_mb"] = megabytes(e.download_size_mb);
    j["estimated_installed_size_mb"] = megabytes(e.estimated_installed_size_mb);
    j["platforms"] = e.platforms;
    j["protocol"] = e.protocol;
    j["notes"] = e.notes;
    j["capabilities"] = e.capabilities;
}

void from_json(const nlohmann::json& j, CatalogEntry& e) {
    using namespace record_json;
    expect_object(j, "CatalogEntry");
    required(j, "id", e.id);
    required(j, "name", e.name);
    required(j, "description", e.description);
    required(j, "version", e.version);
    required(j, "source", e.source);
    required(j, "maintainer", e.maintainer);
    required(j, "license", e.license);
    required(j, "homepage", e.homepage);
    optional(j, "download_url", e.download_url);
    optional(j, "docs_url", e.docs_url);
    optional(j, "available_versions", e.available_versions);
    required(j, "extensions", e.extensions);
    required(j, "categories", e.categories);
    optional(j, "download_size_mb", e.download_size_mb);
    optional(j, "estimated_installed_size_mb", e.estimated_installed_size_mb);
    required(j, "platforms", e.platforms);
    required(j, "protocol", e.protocol);
    required(j, "notes", e.notes);
    required(j, "capabilities", e.capabilities);
}

void to_json(ordered_json& j, const LanguageEntry& e) {
    // This must come first: it makes `j` a fresh object and would wipe keys set earlier. The keys
    // below join the catalog entry's own in one flat object rather than nesting it.
    to_json(j, e.entry);
    j["installed"] = e.installed;
    j["status"] = e.status;
    j["installed_version"] = nullable(e.installed_version);
    j["adapter_path"] = nullable(e.adapter_path);
    j["measured_size_bytes"] = nullable(e.measured_size_bytes);
    j["update_available"] = nullable(e.update_available);
    j["update_reason"] = nullable(e.update_reason);
    if (e.path_tool) {
        ordered_json tool = ordered_json::object();
        tool["program"] = e.path_tool->program;
        tool["version"] = e.path_tool->version;
        tool["fallback"] = e.path_tool->fallback;
        j["path_tool"] = std::move(tool);
    } else {
        // The key is written even without a tool, so readers find it in every entry.
        j["path_tool"] = nullptr;
    }
}

// --- the catalogs ---

std::string_view builtin_catalog_json() noexcept {
    return embedded::builtin_catalog_json;
}

// All or nothing: an exception while reading any entry discards those already read and becomes an
// error result.
Result<std::vector<CatalogEntry>> parse_catalog_json(std::string_view text) {
    auto parsed = parse_json_strict(text);
    if (!parsed) {
        return fail(CoreError::json(parsed.error()));
    }
    try {
        std::vector<CatalogEntry> entries;
        record_json::read_value(*parsed, entries);
        return entries;
    } catch (const record_json::RecordError& e) {
        return fail(CoreError::json(e.what()));
    } catch (const nlohmann::json::exception& e) {
        return fail(CoreError::json(e.what()));
    }
}

// Changes the catalog in place, and only entries with the id "lua". The front of
// available_versions is taken as the bundled release, and later versions keep their values.
void name_embedded_lua_release(std::vector<CatalogEntry>& catalog) {
    const std::string release(builtin_lua_version());
    for (auto& entry : catalog) {
        if (entry.id != "lua") {
            continue;
        }
        if (!entry.available_versions.empty()) {
            auto& bundled = entry.available_versions.front();
            // The label is changed before the version, because the old version is the prefix to
            // find. With version 5.4.1, label "5.4.1 (bundled)" and release 5.4.2, the label
            // becomes "5.4.2 (bundled)". A label that starts otherwise is kept.
            if (bundled.label.starts_with(bundled.version)) {
                bundled.label.replace(0, bundled.version.size(), release);
            }
            bundled.version = release;
        }
        entry.version = release;
    }
}

std::vector<CatalogEntry> load_catalog(const MireloData& layout,
                                       const std::vector<CatalogEntry>& builtin) {
    if (auto text = read_registry_catalog(layout.registry / "catalog.json")) {
        // A registry catalog replaces the built-in one whole, with no merging of entries. One that
        // fails to parse or holds an empty list falls through to `builtin`.
        if (auto entries = parse_catalog_json(*text); entries && !entries->empty()) {
            return std::move(*entries);
        }
    }
    return builtin;
}

std::string catalog_status(const CatalogEntry& entry, const RuntimeStatus* chosen) {
    // The order of the tests decides: a built-in entry whose package has an update reads
    // "update-available", not "built-in". With no package chosen, a built-in entry reads
    // "available".
    if (chosen && chosen->update_available) {
        return "update-available";
    }
    if (chosen && entry.source == "built-in") {
        return "built-in";
    }
    if (chosen) {
        return "installed";
    }
    if (entry.source == "community") {
        return "community";
    }
    return "available";
}

std::vector<LanguageEntry> catalog_with_installed_status(const RuntimeShared& runtimes,
                                                         const MireloData& layout,
                                                         const std::vector<CatalogEntry>& builtin,
                                                         const UpdateReasons& reasons) {
    std::vector<CatalogEntry> catalog = load_catalog(layout, builtin);
    std::vector<RuntimeStatus> packages = list_installed_packages(runtimes, layout);
    if (!reasons.empty()) {
        for (auto& package : packages) {
            // A reason is keyed by language, so it overwrites the update fields of every installed
            // package of that language, whichever one is chosen below.
            if (auto it = reasons.find(package.language_id); it != reasons.end()) {
                package.update_available = it->second.first;
                package.update_reason = it->second.second;
            }
        }
    }
    std::vector<LanguageEntry> list;
    list.reserve(catalog.size());
    for (auto& entry : catalog) {
        // Points into `packages`, which must not change for the rest of the loop.
        const RuntimeStatus* chosen = chosen_package(packages, entry.id);
        LanguageEntry language;
        language.installed = chosen != nullptr;
        language.status = catalog_status(entry, chosen);
        if (chosen) {
            language.installed_version = chosen->version;
            language.adapter_path = chosen->adapter_path;
            // A package running a tool of the system has no size of its own to show.
            if (chosen->size_is_measured) {
                language.measured_size_bytes = chosen->size_bytes;
            }
            language.update_available = chosen->update_available;
            language.update_reason = chosen->update_reason;
        }
        // Moved last, since the lookup and the status above still read `entry`. The list keeps the
        // catalog's order, and a package whose language has no catalog entry does not appear in
        // it.
        language.entry = std::move(entry);
        list.push_back(std::move(language));
    }
    return list;
}

std::optional<std::string> find_catalog_entry(const std::vector<CatalogEntry>& builtin,
                                              std::string_view extension) {
    std::string_view text = trim_unicode_space(extension);
    // With nothing but dots the search gives npos, which the minimum cuts to the text's length:
    // ".." loses 2 characters and ends as nullopt.
    text.remove_prefix(std::min(text.find_first_not_of('.'), text.size()));
    if (text.empty()) {
        return std::nullopt;
    }
    const std::string wanted = to_lower_unicode(text);
    for (const auto& entry : builtin) {
        for (const auto& listed : entry.extensions) {
            // Listed extensions are lowercased but keep any leading dot, so the catalog must list
            // them without one: " .LUA" is looked up as "lua" and matches "lua", not ".lua". The
            // first entry in catalog order wins.
            if (to_lower_unicode(listed) == wanted) {
                return entry.id;
            }
        }
    }
    return std::nullopt;
}

// --- the core's methods ---

std::vector<LanguageEntry> core_catalog_with_status(const MireloCore& core) {
    const UpdateReasons reasons = core.update_reasons.copy();
    const MireloData layout = core_data(core);
    auto list = catalog_with_installed_status(*core.runtimes, layout, core.catalog, reasons);
    for (auto& language : list) {
        // Filled in only here: catalog_with_installed_status leaves path_tool unset.
        language.path_tool = find_path_tool(normalize_language_id(language.entry.id));
    }
    return list;
}

std::optional<std::string> core_find_catalog_entry(const MireloCore& core,
                                                   std::string_view extension) {
    // Searches the core's own catalog without reading the registry's catalog.json, so an extension
    // listed only there is not found.
    return find_catalog_entry(core.catalog, extension);
}

} // namespace mirelo
