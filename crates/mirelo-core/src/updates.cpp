/*
 * Decides which installed runtimes, and whether the application itself, have something newer to
 * offer, and sums up the storage in use. runtime_update_reasons() compares each installed package
 * with a tool on the PATH, or with the catalog and the adapter's digest for velo.
 * core_refresh_update_reasons() stores the outcome in the core by language id, and
 * core_storage_info() later merges those stored reasons into its package list, so a refresh has to
 * come first for new flags to show. The application check reads a release record from the registry
 * folder. Version comparisons go through is_newer_version().
 */
#include "mirelo/updates.hpp"

#include <charconv>

#include <fmt/format.h>

#include "mirelo/core.hpp"
#include "mirelo/digest.hpp"
#include "mirelo/files.hpp"
#include "mirelo/install.hpp"
#include "mirelo/json_strict.hpp"
#include "mirelo/tools.hpp"
#include "mirelo/wire.hpp"
#include "record_json.hpp"

namespace mirelo {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// Stands in when the catalog has no velo entry.
constexpr std::string_view kVeloFallbackVersion = "0.4.2-fixture";

// The whole piece must be a number: "12" gives 12, while "", "rc1", "3x" and values beyond 64 bits
// count as 0. Version comparison therefore has no error path.
std::uint64_t version_piece(std::string_view piece) {
    if (piece.starts_with('+')) {
        piece.remove_prefix(1);
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (piece.empty() || error != std::errc() || end != piece.data() + piece.size()) {
        return 0;
    }
    return value;
}

// The first velo entry decides. Version "1.0.0" is returned as "1.0.0-fixture", and one that
// already ends that way stays as it is.
std::string latest_velo_fixture(const std::vector<CatalogEntry>& catalog) {
    for (const auto& entry : catalog) {
        if (entry.id == "velo") {
            return entry.version.ends_with("-fixture") ? entry.version
                                                       : fmt::format("{}-fixture", entry.version);
        }
    }
    return std::string(kVeloFallbackVersion);
}

// The update a tool on the PATH offers over `installed`, if it is newer.
std::optional<std::string> newer_on_path(const std::vector<std::string>& names,
                                         std::string_view installed) {
    auto found = where_lookup(names, {"--version"});
    // A tool found with the version "unknown" parses to 0 and so can't count as newer than what is
    // installed.
    if (found && is_newer_version(installed, found->version)) {
        return found->version;
    }
    return std::nullopt;
}

} // namespace

// The JSON library finds these to_json overloads by argument-dependent lookup, so they belong in
// the namespace of their types. With ordered_json, the order of assignments is the order of keys
// in the output.
void to_json(ordered_json& j, const RuntimeUpdate& u) {
    j = ordered_json::object();
    j["language_id"] = u.language_id;
    j["name"] = u.name;
    j["current_version"] = u.current_version;
    j["latest_version"] = u.latest_version;
    j["reason"] = u.reason;
}

void to_json(ordered_json& j, const RuntimeUpdateReport& r) {
    j = ordered_json::object();
    j["checked_at"] = r.checked_at;
    // The list is converted element by element through the RuntimeUpdate overload above.
    j["runtime_updates"] = r.runtime_updates;
    j["up_to_date_count"] = r.up_to_date_count;
}

void to_json(ordered_json& j, const StorageSummary& s) {
    j = ordered_json::object();
    j["storage_root"] = s.storage_root;
    j["installed_count"] = s.installed_count;
    j["total_measured_bytes"] = s.total_measured_bytes;
    j["cache_bytes"] = s.cache_bytes;
    j["runtimes"] = s.runtimes;
}

void to_json(ordered_json& j, const AppUpdateInfo& i) {
    j = ordered_json::object();
    j["current_version"] = i.current_version;
    j["latest_version"] = i.latest_version;
    j["update_available"] = i.update_available;
    j["source"] = i.source;
    j["message"] = i.message;
}

Result<AppReleaseManifest> parse_app_release(std::string_view text) {
    auto parsed = parse_json_strict(text);
    if (!parsed) {
        return fail(CoreError::json(parsed.error()));
    }
    // The record helpers report problems by throwing. Both handlers turn that into a JSON error,
    // so callers deal with a Result for bad syntax and bad fields alike.
    try {
        using namespace record_json;
        expect_object(*parsed, "AppReleaseManifest");
        AppReleaseManifest m;
        required(*parsed, "version", m.version);
        optional(*parsed, "notes", m.notes);
        return m;
    } catch (const record_json::RecordError& e) {
        return fail(CoreError::json(e.what()));
    } catch (const nlohmann::json::exception& e) {
        return fail(CoreError::json(e.what()));
    }
}

// "v1.10.2-fixture" becomes {1, 10, 2}. The result holds at least one number, since empty text
// still yields a single 0.
std::vector<std::uint64_t> parse_version_numbers(std::string_view text) {
    std::string_view s = trim_unicode_space(text);
    while (!s.empty() && (s.front() == 'v' || s.front() == 'V')) {
        s.remove_prefix(1);
    }
    // Everything from the first '-' or '+' is dropped, so "1.2.0-rc1" and "1.2.0" compare as
    // equal. Without either sign the whole text stays.
    s = s.substr(0, s.find_first_of("-+"));
    std::vector<std::uint64_t> numbers;
    for (;;) {
        const auto dot = s.find('.');
        // With no dot left, substr(0, npos) takes the rest, so the last piece is added before the
        // loop ends.
        numbers.push_back(version_piece(s.substr(0, dot)));
        if (dot == std::string_view::npos) {
            break;
        }
        s.remove_prefix(dot + 1);
    }
    return numbers;
}

// Pieces compare as numbers, so 1.10 is newer than 1.9, which a text comparison would get wrong.
// The first difference decides.
bool is_newer_version(std::string_view current, std::string_view candidate) {
    const auto a = parse_version_numbers(current);
    const auto b = parse_version_numbers(candidate);
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        // Missing pieces count as 0, which makes "1.2" and "1.2.0" the same version.
        const std::uint64_t x = i < a.size() ? a[i] : 0;
        const std::uint64_t y = i < b.size() ? b[i] : 0;
        if (x != y) {
            return y > x;
        }
    }
    return false;
}

RuntimeUpdateReport runtime_update_reasons(const RuntimeShared& runtimes, const MireloData& layout,
                                           const std::vector<CatalogEntry>& builtin) {
    const auto catalog = load_catalog(layout, builtin);
    RuntimeUpdateReport report;
    for (const auto& package : list_installed_packages(runtimes, layout)) {
        // Holds the offered version and the reason. Left empty, it means up to date, which is also
        // how packages in languages without a branch below are counted.
        std::optional<std::pair<std::string, std::string>> flag;
        if (package.language_id == "javascript") {
            if (auto latest = newer_on_path({"node"}, package.version)) {
                flag.emplace(*latest, "Newer local Node.js detected on PATH");
            }
        } else if (package.language_id == "python") {
            // Names are tried in this order, and the first that runs successfully is the one
            // compared.
            if (auto latest = newer_on_path({"python", "python3", "py"}, package.version)) {
                flag.emplace(*latest, "Newer local Python detected on PATH");
            }
        } else if (package.language_id == "velo") {
            const std::string latest = latest_velo_fixture(catalog);
            // A newer catalog version takes precedence; the adapter is hashed only when there is
            // none.
            if (is_newer_version(package.version, latest)) {
                flag.emplace(latest, "Newer Velo fixture version in catalog");
            } else if (auto adapter = find_script_adapter(runtimes, layout)) {
                auto digest = sha256_file_hex(*adapter);
                // A package with no recorded digest is flagged as well as one whose digest
                // differs. If the adapter can't be hashed, nothing is flagged. The version offered
                // here may equal the installed one, since the change is in the file's contents.
                if (digest && (!package.sha256 || *package.sha256 != *digest)) {
                    flag.emplace(latest, "Adapter binary changed; reinstall/refresh recommended");
                }
            }
        }
        if (!flag) {
            ++report.up_to_date_count;
            continue;
        }
        report.runtime_updates.push_back(RuntimeUpdate{package.language_id, package.name,
                                                       package.version, std::move(flag->first),
                                                       std::move(flag->second)});
    }
    report.checked_at = unix_time_text();
    return report;
}

StorageSummary storage_info(const RuntimeShared& runtimes, const MireloData& layout,
                            const UpdateReasons& reasons) {
    StorageSummary summary;
    summary.runtimes = list_installed_packages(runtimes, layout);
    for (auto& runtime : summary.runtimes) {
        // Reasons are keyed by language, so installed packages sharing a language get the same
        // one. Packages without an entry keep the values they were listed with.
        if (auto it = reasons.find(runtime.language_id); it != reasons.end()) {
            runtime.update_available = it->second.first;
            runtime.update_reason = it->second.second;
        }
        summary.total_measured_bytes += runtime.size_bytes;
    }
    summary.installed_count = summary.runtimes.size();
    // Cache and downloads are reported together, apart from the total measured for the runtimes.
    summary.cache_bytes = dir_size(layout.cache) + dir_size(layout.downloads);
    summary.storage_root = path_text(layout.root);
    return summary;
}

AppUpdateInfo check_local_app_release(const MireloData& layout) {
    const std::string own(software_version());
    const fs::path file = layout.registry / "app-release.json";
    AppUpdateInfo info;
    info.current_version = own;
    std::optional<AppReleaseManifest> manifest;
    // A record that can't be read or parsed leaves `manifest` empty and is treated like an absent
    // one: the caller gets an "up to date" answer, not an error.
    if (auto text = record_json::read_record_file(file)) {
        if (auto parsed = parse_app_release(*text)) {
            manifest = std::move(*parsed);
        }
    }
    if (!manifest) {
        info.latest_version = own;
        info.update_available = false;
        info.source = "local";
        info.message = fmt::format("Mirelo v{} is up to date (local build \xE2\x80\x94 place "
                                   "app-release.json in MireloData/registry/ to test update "
                                   "notices).",
                                   own);
        return info;
    }
    // An older or equal release also ends up in latest_version below; only this flag tells whether
    // it is an update.
    info.update_available = is_newer_version(own, manifest->version);
    if (!info.update_available) {
        info.message = fmt::format("You are running the latest version (v{}).", own);
    } else if (!manifest->notes.empty()) {
        info.message = fmt::format("Mirelo v{} available: {}", manifest->version, manifest->notes);
    } else {
        info.message =
            fmt::format("Mirelo v{} is available in local release registry.", manifest->version);
    }
    // The move comes last because the messages above still read the version.
    info.latest_version = std::move(manifest->version);
    info.source = path_text(file);
    return info;
}

RuntimeUpdateReport core_refresh_update_reasons(MireloCore& core) {
    RuntimeUpdateReport report =
        runtime_update_reasons(*core.runtimes, core_data(core), core.catalog);
    // The stored map is replaced as a whole, so a runtime that has since caught up loses its old
    // reason.
    UpdateReasons reasons;
    for (const auto& update : report.runtime_updates) {
        reasons[update.language_id] = {update.latest_version, update.reason};
    }
    core_replace_update_reasons(core, std::move(reasons));
    return report;
}

StorageSummary core_storage_info(const MireloCore& core) {
    // Takes the reasons as the last refresh left them and doesn't compare versions again.
    const UpdateReasons reasons = core_update_reasons(core);
    return storage_info(*core.runtimes, core_data(core), reasons);
}

AppUpdateInfo core_check_app_update(const MireloCore& core) {
    return check_local_app_release(core_data(core));
}

} // namespace mirelo
