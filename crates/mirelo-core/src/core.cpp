/*
 * Builds the shared core object from a storage root and the built-in catalog, then lets callers
 * read and swap its data and update reasons. Both core_new forms resolve the root and hand over to
 * core_from_data, which does the assembly. A later root change does its disk work first and
 * replaces the data in memory last, so a step that fails returns its error while the core still
 * holds its former root.
 */
#include "mirelo/core.hpp"

#include <algorithm>

#include "mirelo/platform/folders.hpp"
#include "mirelo/unicode.hpp"

namespace mirelo {

Result<std::shared_ptr<MireloCore>>
core_new(const std::optional<std::filesystem::path>& program_dir) {
    auto data = resolve_storage_root(program_dir);
    if (!data) {
        return fail(data.error());
    }
    // A folder that cannot be created now (a drive that is gone) does not stop start-up:
    // the next install or root change creates it again or reports the failure.
    (void)ensure_data_dirs(*data);
    return core_from_data(std::move(*data), program_dir);
}

Result<std::shared_ptr<MireloCore>> core_new() {
    return core_new(platform::executable_dir());
}

Result<std::shared_ptr<MireloCore>> core_from_data(MireloData data) {
    return core_from_data(std::move(data), platform::executable_dir());
}

Result<std::shared_ptr<MireloCore>>
core_from_data(MireloData data, std::optional<std::filesystem::path> program_dir) {
    // A built-in catalog that does not parse fails the creation (Json).
    auto catalog = parse_catalog_json(builtin_catalog_json());
    if (!catalog) {
        return fail(catalog.error());
    }
    // Runs while the catalog is still a local value, before it is moved into the core.
    name_embedded_lua_release(*catalog);
    auto core = std::make_shared<MireloCore>();
    core->data.replace(std::move(data));
    core->catalog = std::move(*catalog);
    core->runtimes->program_dir = std::move(program_dir);

    return core;
}

MireloData core_data(const MireloCore& core) {
    return core.data.copy();
}

Result<MireloData> core_set_storage_root(MireloCore& core, const std::filesystem::path& new_root,
                                         bool migrate) {
    auto next = migrate_storage_root(core_data(core), new_root, migrate);
    if (!next) {
        return fail(next.error());
    }
    // Saved after the migration has succeeded, so a failed migration does not leave its root
    // recorded as the location.
    if (auto saved = save_storage_location(new_root); !saved) {
        return fail(saved.error());
    }
    core.data.replace(*next);
    return next;
}

Result<MireloData> core_reset_storage_root(MireloCore& core) {
    if (auto removed = remove_storage_location(); !removed) {
        return fail(removed.error());
    }
    auto next = default_storage_root();
    if (!next) {
        return fail(next.error());
    }
    // Unlike at start-up, a folder that cannot be created is an error here, and the core keeps its
    // data.
    if (auto made = ensure_data_dirs(*next); !made) {
        return fail(made.error());
    }
    core.data.replace(*next);
    return next;
}

UpdateReasons core_update_reasons(const MireloCore& core) {
    return core.update_reasons.copy();
}

void core_replace_update_reasons(MireloCore& core, UpdateReasons reasons) {
    core.update_reasons.replace(std::move(reasons));
}

void core_clear_update_reason(MireloCore& core, std::string_view language_id) {
    // The reasons must be keyed by normalized ids for this to find them:
    // core_replace_update_reasons stores its argument as given.
    auto key = normalize_language_id(language_id);
    core.update_reasons.write([&](UpdateReasons& reasons) { reasons.erase(key); });
}

std::string normalize_language_id(std::string_view language_id) {
    // For example, "  Lua " and "lua" give the same key.
    return to_lower_unicode(trim_unicode_space(language_id));
}

} // namespace mirelo
