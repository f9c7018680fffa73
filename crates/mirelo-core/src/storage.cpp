#include "mirelo/storage.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "mirelo/atomic_file.hpp"
#include "mirelo/json_strict.hpp"
#include "mirelo/log.hpp"
#include "mirelo/platform/descriptor.hpp"
#include "mirelo/platform/folders.hpp"
#include "record_json.hpp"

namespace mirelo {

namespace fs = std::filesystem;

namespace {

constexpr const char* kAppFolder = "mirelo";
constexpr const char* kStorageLocationFile = "storage-location.json";
constexpr const char* kPortableFlag = "portable.flag";
constexpr const char* kPortableFolder = "MireloData";
constexpr const char* kNoConfigDir = "Unable to resolve OS config directory";
constexpr const char* kNoDataDir = "Unable to resolve OS application data directory";
constexpr const char* kWebFolder = "webview";
constexpr const char* kWebEarlier = "webview-earlier";
// Left in the web view's fixed folder once it is in use: from then on no folder of the
// earlier layout is taken over.
constexpr const char* kWebMark = ".fixed-folder";

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// The components of a path that name something: "/a//b/./" and "/a/b" are the same
// path, as are "a/b" and "./a/b". ".." is kept, since a link may stand before it.
std::vector<fs::path> significant_components(const fs::path& p) {
    std::vector<fs::path> parts;
    for (const auto& part : p) {
        if (part.empty() || part == ".") {
            continue;
        }
        parts.push_back(part);
    }
    return parts;
}

bool same_path(const fs::path& a, const fs::path& b) {
    return significant_components(a) == significant_components(b);
}

// Whether `inner` lies inside `outer` (or is it), judged on the absolute, link-resolved
// forms as far as they exist.
bool lies_within(const fs::path& inner, const fs::path& outer) {
    std::error_code ec;
    auto in = fs::weakly_canonical(fs::absolute(inner, ec), ec);
    if (ec) {
        in = fs::absolute(inner, ec).lexically_normal();
    }
    auto out = fs::weakly_canonical(fs::absolute(outer, ec), ec);
    if (ec) {
        out = fs::absolute(outer, ec).lexically_normal();
    }
    auto in_parts = significant_components(in);
    auto out_parts = significant_components(out);
    return out_parts.size() <= in_parts.size() &&
           std::equal(out_parts.begin(), out_parts.end(), in_parts.begin());
}


bool is_blank(std::string_view s) {
    return s.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

// The root recorded in storage-location.json, when there is a usable one.
std::optional<fs::path> stored_root() {
    auto location = storage_location_path();
    if (!location || !is_file(*location)) {
        return std::nullopt;
    }
    auto text = record_json::read_record_file(*location);
    if (!text) {
        return std::nullopt;
    }
    auto value = parse_storage_location(*text);
    if (!value || !value->is_object()) {
        return std::nullopt;
    }
    auto it = value->find("storage_root");
    if (it == value->end() || !it->is_string()) {
        return std::nullopt;
    }
    const auto& root = it->get_ref<const std::string&>();
    if (is_blank(root)) {
        return std::nullopt;
    }
    return fs::path(root);
}

// Identity of a folder, to notice a link cycle.
struct FolderId {
    dev_t dev;
    ino_t ino;
    bool operator==(const FolderId&) const = default;
};

std::uint64_t dir_size_within(const fs::path& path, const FolderId& self,
                              std::vector<FolderId>& open_folders) {
    std::error_code ec;
    fs::directory_iterator listing(path, ec);
    if (ec) {
        return 0;
    }
    open_folders.push_back(self);
    std::uint64_t total = 0;
    while (auto entry = walk_next_entry(listing)) {
        const auto& p = entry->path();
        // The entry itself first, as the listing sees it: one call for files and
        // folders; only a link needs a second to see where it leads.
        struct stat own {};
        if (::lstat(p.c_str(), &own) != 0) {
            continue;
        }
        struct stat followed = own;
        if (S_ISLNK(own.st_mode) && ::stat(p.c_str(), &followed) != 0) {
            followed = own; // a dangling link counts as itself
        }
        if (S_ISDIR(followed.st_mode)) {
            FolderId id{followed.st_dev, followed.st_ino};
            if (std::find(open_folders.begin(), open_folders.end(), id) == open_folders.end()) {
                total += dir_size_within(p, id, open_folders);
            }
            continue;
        }
        // A link to a file counts its own size, as the listing reports it.
        total += static_cast<std::uint64_t>(own.st_size);
    }
    open_folders.pop_back();
    return total;
}

// Empties a folder by removing it and creating it again; answers the bytes it held.
// A folder that does not exist counts 0 and is not created.
Result<std::uint64_t> empty_folder(const fs::path& folder) {
    if (!is_folder(folder)) {
        return 0;
    }
    std::uint64_t size = dir_size(folder);
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) {
        return fail(CoreError::io(ec));
    }
    fs::create_directory(folder, ec);
    if (ec) {
        return fail(CoreError::io(ec));
    }
    return size;
}

bool exists_at(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

bool same_folder(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec) || same_path(a, b);
}

// Whether `folder` holds the web view engine's own data and nothing else: every entry is
// one the engine makes in its data folder (or the cache folder this program gives it
// there), at least one of them the engine's. A folder of someone's own that happens to
// be called "webview" has other things in it.
bool holds_web_view_data(const fs::path& folder) {
    static constexpr std::string_view kEngineEntries[] = {
        "storage",   "localstorage",      "databases", "indexeddb",
        "mediakeys", "deviceidhashsalts", "itp",       "resourceloadstatistics",
        "hsts",      "serviceworkers",    "offlinewebapplicationcache",
    };
    constexpr std::string_view kCache = "cache";
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec))) {
        return false;
    }
    fs::directory_iterator listing(folder, ec);
    if (ec) {
        return false;
    }
    bool engine = false;
    while (auto entry = walk_next_entry(listing)) {
        const std::string name = entry->path().filename().string();
        if (name == kCache) {
            continue;
        }
        if (std::find(std::begin(kEngineEntries), std::end(kEngineEntries), name) ==
            std::end(kEngineEntries)) {
            return false;
        }
        engine = true;
    }
    return engine;
}

void write_web_mark(const fs::path& folder) {
    (void)write_file_atomic(folder / kWebMark,
                            "The page's data stays here when the storage root moves.\n");
}

// Moves the web view's folder `from` to `to` and marks it there as taken over. To another
// file system it is copied beside `to` first and marked before it takes that name, so
// that `to` appears whole or not at all; only then is the old copy removed, and a start
// that dies while removing it finds the move done and never takes up what is left.
bool move_web_folder(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) {
        write_web_mark(to);
        return true;
    }
    if (ec != std::errc::cross_device_link) {
        return false;
    }
    fs::path partial = to;
    partial += ".partial";
    fs::remove_all(partial, ec);
    if (!copy_dir_recursive(from, partial)) {
        fs::remove_all(partial, ec);
        return false;
    }
    write_web_mark(partial);
    fs::rename(partial, to, ec);
    if (ec) {
        fs::remove_all(partial, ec);
        return false;
    }
    fs::remove_all(from, ec);
    return true;
}

// Moves the web view's folder of the earlier layout to `folder`, when there is one that
// holds web view data; false when that failed and everything was left as it was.
bool take_over_web_data(const fs::path& old, const fs::path& folder) {
    if (!holds_web_view_data(old)) {
        return true;
    }
    std::error_code ec;
    // What is already in the fixed folder is older: the earlier build, last run, used the
    // folder under the root.
    const fs::path earlier = folder.parent_path() / kWebEarlier;
    bool set_aside = false;
    if (exists_at(folder)) {
        if (exists_at(earlier)) {
            return true; // nowhere to keep it: it stays, the old folder too
        }
        fs::rename(folder, earlier, ec);
        if (ec) {
            return false;
        }
        set_aside = true;
    }
    if (!move_web_folder(old, folder)) {
        if (set_aside) {
            fs::rename(earlier, folder, ec);
        }
        return false;
    }
    return true;
}

// Why this process could not keep the web view's data in `folder` (made with its
// parents where missing); nothing when it can.
std::optional<std::string> unwritable_reason(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        return ec.message();
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        return std::error_code(errno, std::generic_category()).message();
    }
    return std::nullopt;
}

} // namespace

MireloData layout_for_root(const fs::path& root) {
    return MireloData{
        .root = root,
        .packages = root / "packages",
        .adapters = root / "adapters",
        .downloads = root / "downloads",
        .cache = root / "cache",
        .registry = root / "registry",
        .logs = root / "logs",
        .config = root / "config",
    };
}

std::optional<fs::path> portable_root(const std::optional<fs::path>& program_dir) {
    if (!program_dir) {
        return std::nullopt;
    }
    auto folder = *program_dir / kPortableFolder;
    if (is_file(*program_dir / kPortableFlag) || is_folder(folder)) {
        return folder;
    }
    return std::nullopt;
}

std::optional<fs::path> portable_root() {
    return portable_root(platform::executable_dir());
}

Result<fs::path> storage_location_path() {
    auto folders = platform::user_folders();
    if (!folders) {
        return fail(CoreError::not_found(kNoConfigDir));
    }
    return folders->config / kAppFolder / kStorageLocationFile;
}

Result<MireloData> default_storage_root() {
    auto folders = platform::user_folders();
    if (!folders) {
        return fail(CoreError::not_found(kNoDataDir));
    }
    return layout_for_root(folders->data / kAppFolder);
}

Result<MireloData> resolve_storage_root(const std::optional<fs::path>& program_dir) {
    if (auto root = portable_root(program_dir)) {
        return layout_for_root(*root);
    }
    if (auto root = stored_root()) {
        return layout_for_root(*root);
    }
    return default_storage_root();
}

Result<MireloData> resolve_storage_root() {
    return resolve_storage_root(platform::executable_dir());
}

Result<fs::path> web_data_folder(const std::optional<fs::path>& program_dir) {
    if (auto root = portable_root(program_dir)) {
        return *root / kWebFolder;
    }
    auto folders = platform::user_folders();
    if (!folders) {
        return fail(CoreError::not_found(kNoDataDir));
    }
    return folders->data / kAppFolder / kWebFolder;
}

Result<fs::path> prepare_web_data_folder(const MireloData& data,
                                         const std::optional<fs::path>& program_dir) {
    auto folder = web_data_folder(program_dir);
    if (!folder) {
        return folder;
    }
    const fs::path old = data.root / kWebFolder;
    std::error_code ec;
    if (!same_folder(old, *folder)) {
        // The takeover needs the fixed folder's parent; the fixed folder itself is only
        // made after it, as the moved folder may take its name.
        const fs::path parent = folder->parent_path();
        fs::create_directories(parent, ec);
        // One start at a time moves the folder: a second one waits and then finds it done.
        const platform::UniqueFd turn(
            ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (turn && ::flock(turn.get(), LOCK_EX) == 0 && !exists_at(*folder / kWebMark) &&
            ::access(parent.c_str(), W_OK) == 0 && take_over_web_data(old, *folder)) {
            fs::create_directories(*folder, ec);
            if (!exists_at(*folder / kWebMark)) {
                write_web_mark(*folder);
            }
        }
    }
    if (auto why = unwritable_reason(*folder); why && !same_folder(old, *folder)) {
        // Nothing the page stores would outlive the window there: it stays under the
        // storage root, where earlier builds kept it.
        named_logger("mirelo_core::storage")
            ->warn("The web view's data folder {} cannot be written ({}); using {} instead",
                   folder->string(), *why, old.string());
        fs::create_directories(old, ec);
        return old;
    }
    return folder;
}

Result<void> ensure_data_dirs(const MireloData& data) {
    for (const fs::path* folder : {&data.root, &data.packages, &data.adapters, &data.downloads,
                                   &data.cache, &data.registry, &data.logs, &data.config}) {
        std::error_code ec;
        fs::create_directories(*folder, ec);
        if (ec) {
            return fail(CoreError::io(ec));
        }
    }
    return {};
}

Result<void> save_storage_location(const fs::path& root) {
    auto location = storage_location_path();
    if (!location) {
        return fail(location.error());
    }
    std::error_code ec;
    fs::create_directories(location->parent_path(), ec);
    if (ec) {
        return fail(CoreError::io(ec));
    }
    nlohmann::ordered_json doc;
    doc["schema_version"] = 1;
    doc["storage_root"] = root.string();
    std::string text;
    try {
        // A root that is not valid UTF-8 is written with U+FFFD in place of each bad byte.
        text = doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    } catch (const nlohmann::ordered_json::exception& e) {
        return fail(CoreError::json(e.what()));
    }
    return write_file_atomic(*location, text);
}

Result<void> remove_storage_location() {
    auto location = storage_location_path();
    if (!location) {
        return fail(location.error());
    }
    if (!is_file(*location)) {
        return {};
    }
    std::error_code ec;
    fs::remove(*location, ec);
    if (ec) {
        return fail(CoreError::io(ec));
    }
    return {};
}

Result<nlohmann::json> parse_storage_location(std::string_view text) {
    auto value = parse_json_strict(text);
    if (!value) {
        return fail(CoreError::json(std::move(value.error())));
    }
    return std::move(*value);
}

Result<MireloData> migrate_storage_root(const MireloData& old_data, const fs::path& new_root,
                                        bool migrate) {
    MireloData next = layout_for_root(new_root);
    const bool copying = migrate && !same_path(new_root, old_data.root);
    // The copied folders, in the order they are copied.
    const std::pair<const fs::path*, const fs::path*> copies[] = {
        {&old_data.packages, &next.packages},
        {&old_data.config, &next.config},
        {&old_data.registry, &next.registry},
    };
    if (copying) {
        // A copy must never write into a folder it reads from: that would walk into its
        // own output (and change the old root). The new root and its copied folders are
        // checked on their link-resolved forms, whether or not the old folders exist yet
        // (laying out the new root could create them).
        const std::array<const fs::path*, 4> targets = {&new_root, &next.packages, &next.config,
                                                        &next.registry};
        for (const auto& copy : copies) {
            const fs::path& from = *copy.first;
            for (const fs::path* target : targets) {
                if (lies_within(*target, from)) {
                    return fail(CoreError::invalid_path(fmt::format(
                        "The new storage root {} would lie inside {}, which is copied to it",
                        new_root.string(), from.string())));
                }
            }
        }
    }
    if (auto made = ensure_data_dirs(next); !made) {
        return fail(made.error());
    }
    if (!copying) {
        return next;
    }
    for (const auto& [from, to] : copies) {
        if (!is_folder(*from)) {
            continue;
        }
        if (auto copied = copy_dir_recursive(*from, *to); !copied) {
            return fail(copied.error());
        }
    }
    return next;
}

Result<void> copy_dir_recursive(const fs::path& source, const fs::path& destination) {
    std::error_code ec;
    fs::create_directories(destination, ec);
    if (ec) {
        return fail(CoreError::io(ec));
    }
    fs::directory_iterator listing(source, ec);
    if (ec) {
        return fail(CoreError::io(ec));
    }
    for (; listing != fs::directory_iterator(); listing.increment(ec)) {
        const fs::directory_entry& entry = *listing;
        auto target = destination / entry.path().filename();
        auto own_type = entry.symlink_status(ec);
        if (ec) {
            return fail(CoreError::io(ec));
        }
        if (fs::is_directory(own_type)) {
            if (auto copied = copy_dir_recursive(entry.path(), target); !copied) {
                return copied;
            }
            continue;
        }
        fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            return fail(CoreError::io(ec));
        }
    }
    if (ec) {
        return fail(CoreError::io(ec));
    }
    return {};
}

std::uint64_t dir_size(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return 0;
    }
    std::vector<FolderId> open_folders;
    return dir_size_within(path, FolderId{st.st_dev, st.st_ino}, open_folders);
}

Result<std::uint64_t> clear_cache_dirs(const MireloData& data) {
    auto cache = empty_folder(data.cache);
    if (!cache) {
        return cache;
    }
    auto downloads = empty_folder(data.downloads);
    if (!downloads) {
        return downloads;
    }
    return *cache + *downloads;
}

std::optional<fs::directory_entry> walk_next_entry(fs::directory_iterator& listing) {
    if (listing == fs::directory_iterator()) {
        return std::nullopt;
    }
    fs::directory_entry entry = *listing;
    std::error_code ec;
    listing.increment(ec);
    if (ec) {
        listing = fs::directory_iterator();
    }
    return entry;
}

} // namespace mirelo
