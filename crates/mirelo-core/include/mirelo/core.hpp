// The core object: the back-end's shared state, created once at start-up and shared by
// reference counting with every command for the whole run of the program.
//
// `MireloCore` is a plain struct of independently guarded fields. Each field carries
// its own guard, so adding one is a one-line change and no lock covers two fields. The
// free functions below are thin: they hold a lock only long enough to copy or swap a
// small value, never across file-system work, a process start or another lock, and hand
// the copy to the worker functions of the area concerned. The one exception is the lock
// over runtimes.json (in `runtimes`), which its workers hold over the file's
// read-change-write and nothing else. Nothing the back-end shares lives outside this
// struct: the workers are handed the part they need.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mirelo/catalog.hpp"
#include "mirelo/error.hpp"
#include "mirelo/metrics.hpp"
#include "mirelo/packages.hpp"
#include "mirelo/preview.hpp"
#include "mirelo/runner.hpp"
#include "mirelo/storage.hpp"
#include "mirelo/terminal.hpp"

namespace mirelo {

// A value behind a reader-writer lock. Readers take a copy (or look under the shared
// lock); writers swap or change it under the exclusive lock.
template <class T> class RwGuarded {
public:
    RwGuarded() = default;
    explicit RwGuarded(T value) : value_(std::move(value)) {}
    RwGuarded(const RwGuarded&) = delete;
    RwGuarded& operator=(const RwGuarded&) = delete;

    T copy() const {
        std::shared_lock lock(mutex_);
        return value_;
    }
    void replace(T value) {
        {
            std::unique_lock lock(mutex_);
            std::swap(value_, value);
        }
        // `value` (the old content) is destroyed here, outside the lock.
    }
    // Runs `f(const T&)` under the shared lock and returns what it returns.
    template <class F> decltype(auto) read(F&& f) const {
        std::shared_lock lock(mutex_);
        return std::forward<F>(f)(value_);
    }
    // Runs `f(T&)` under the exclusive lock and returns what it returns.
    template <class F> decltype(auto) write(F&& f) {
        std::unique_lock lock(mutex_);
        return std::forward<F>(f)(value_);
    }

private:
    mutable std::shared_mutex mutex_;
    T value_{};
};

// UpdateReason and UpdateReasons (language id -> latest version and reason) come with
// the catalog, whose language list shows them.

struct MireloCore {
    // The storage layout. Read it with core_data (a copy); only a root change or reset
    // swaps it.
    RwGuarded<MireloData> data;

    // What the last update check found, per language; kept in memory only.
    RwGuarded<UpdateReasons> update_reasons;

    // The built-in language catalog: set once by core_from_data, never changed, read
    // without a lock (core_catalog_with_status, core_find_catalog_entry in catalog.hpp).
    std::vector<CatalogEntry> catalog;

    // The running program's folder and the lock over runtimes.json (packages.hpp). Shared
    // with the install tasks, which may outlive a command.
    std::shared_ptr<RuntimeShared> runtimes = std::make_shared<RuntimeShared>();

    // The CPU times of the last metrics sample (metrics.hpp).
    CpuSample cpu_sample;

    // ---- run slot: the current run session (one at a time).
    std::shared_ptr<RunSlot> run = new_run_slot();

    // ---- terminal slot: the terminal session.
    TerminalSlot terminal = new_terminal_slot();

    // ---- preview slot: the web preview server.
    PreviewSlot preview;
};

// Creates the core at start-up: resolves the storage root (a failure is returned),
// creates its folders (a failure is dropped: the next operation that needs them creates
// them or reports it), then core_from_data.
Result<std::shared_ptr<MireloCore>> core_new();
// The same with the program's folder given, for portable mode (nullopt: unknown).
Result<std::shared_ptr<MireloCore>>
core_new(const std::optional<std::filesystem::path>& program_dir);

// Builds the core around a layout: every field created, the session slots empty, no
// update reasons, the running program's folder `program_dir` (nullopt: unknown).
Result<std::shared_ptr<MireloCore>>
core_from_data(MireloData data, std::optional<std::filesystem::path> program_dir);
// The same with the running executable's folder.
Result<std::shared_ptr<MireloCore>> core_from_data(MireloData data);

// A copy of the current storage layout. Never fails.
MireloData core_data(const MireloCore& core);

// Moves to `new_root` (migrating packages, config and registry when asked), records it
// as the stored choice, then swaps the layout in. Any failure leaves the layout as it
// was. Answers the new layout.
Result<MireloData> core_set_storage_root(MireloCore& core, const std::filesystem::path& new_root,
                                         bool migrate);

// Forgets the stored choice and moves to the per-user default root (nothing is copied).
Result<MireloData> core_reset_storage_root(MireloCore& core);

// A copy of the update reasons.
UpdateReasons core_update_reasons(const MireloCore& core);
// Replaces all update reasons (an update check's result).
void core_replace_update_reasons(MireloCore& core, UpdateReasons reasons);
// Removes the update reason of a language, if any; the id is trimmed and lower-cased.
void core_clear_update_reason(MireloCore& core, std::string_view language_id);

// A language id as the runtime manager keys it: Unicode white space trimmed, then
// Unicode lower case.
std::string normalize_language_id(std::string_view language_id);

} // namespace mirelo
