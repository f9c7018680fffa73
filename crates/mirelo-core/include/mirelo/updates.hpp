// Three read-only reports of the runtime manager: which installed runtimes have
// something newer (and why), where the data lives and how much room it takes, and
// whether a newer version of the application is announced in the data folder's
// registry (nothing is fetched from the network). None of them fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mirelo/catalog.hpp"
#include "mirelo/packages.hpp"
#include "mirelo/storage.hpp"

namespace mirelo {

struct MireloCore;

struct RuntimeUpdate {
    std::string language_id;
    std::string name;
    std::string current_version;
    std::string latest_version;
    std::string reason;

    friend bool operator==(const RuntimeUpdate&, const RuntimeUpdate&) = default;
};

// Reply of check_runtime_updates.
struct RuntimeUpdateReport {
    std::string checked_at; // decimal Unix seconds
    std::vector<RuntimeUpdate> runtime_updates;
    std::uint64_t up_to_date_count = 0;
};

// Reply of runtime_summary.
struct StorageSummary {
    std::string storage_root;
    std::uint64_t installed_count = 0;
    std::uint64_t total_measured_bytes = 0;
    std::uint64_t cache_bytes = 0; // cache and downloads
    std::vector<RuntimeStatus> runtimes;
};

// registry/app-release.json.
struct AppReleaseManifest {
    std::string version;
    std::string notes; // absent: empty
};

// Reply of check_app_update.
struct AppUpdateInfo {
    std::string current_version;
    std::string latest_version;
    bool update_available = false;
    std::string source; // the file's path, or "local"
    std::string message;
};

void to_json(nlohmann::ordered_json& j, const RuntimeUpdate& u);
void to_json(nlohmann::ordered_json& j, const RuntimeUpdateReport& r);
void to_json(nlohmann::ordered_json& j, const StorageSummary& s);
void to_json(nlohmann::ordered_json& j, const AppUpdateInfo& i);
// Json when `version` is missing or not text, or `notes` is present but not text.
Result<AppReleaseManifest> parse_app_release(std::string_view text);

// A version text as numbers: blanks trimmed, leading "v"/"V" removed, cut at the first
// "-" or "+", split at "."; a piece that is not a decimal number (one leading "+"
// allowed) or overflows reads as 0. "v1.2.3-beta" gives 1, 2, 3.
std::vector<std::uint64_t> parse_version_numbers(std::string_view text);
// True when `candidate` is newer than `current`, missing positions counting as 0.
bool is_newer_version(std::string_view current, std::string_view candidate);

// The checks of the installed runtimes (a newer Node.js or Python on the PATH, a newer
// Velo fixture in the catalog, or a changed script adapter program).
RuntimeUpdateReport runtime_update_reasons(const RuntimeShared& runtimes, const MireloData& layout,
                                           const std::vector<CatalogEntry>& builtin);
StorageSummary storage_info(const RuntimeShared& runtimes, const MireloData& layout,
                            const UpdateReasons& reasons);
AppUpdateInfo check_local_app_release(const MireloData& layout);

// The core's methods, each behind one command: check_runtime_updates replaces the
// core's update reasons with the report's in one step; runtime_summary shows them.
RuntimeUpdateReport core_refresh_update_reasons(MireloCore& core);
StorageSummary core_storage_info(const MireloCore& core);
AppUpdateInfo core_check_app_update(const MireloCore& core);

} // namespace mirelo
