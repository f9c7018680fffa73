/*
 * Tests how a core finds its storage root, moves it and goes back to the default, with the user
 * folders redirected into a temporary place. A core takes its root from the recorded choice, or
 * from the default if there is none, and making a second core therefore stands for a restart. A
 * change of root must either succeed as a whole, with folders, record and layout in step, or leave
 * the old layout in use. Further tests cover the stored update reasons, root changes from several
 * threads, and the state that each core keeps for itself.
 */
#include "mirelo/core.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mirelo/metrics.hpp"
#include "mirelo/updates.hpp"
#include "storage_fixture.hpp"

namespace fs = std::filesystem;
using mirelo::ErrorKind;
using mirelo::test::read_text;
using mirelo::test::write_text;

namespace {

class CoreTest : public ::testing::Test, protected mirelo::test::UserFoldersFixture {
protected:
    // Resolves the root anew on each call, so a later call sees what an earlier core recorded. A
    // failure is recorded and gives a null pointer, which is why callers assert on the result
    // before using it.
    std::shared_ptr<mirelo::MireloCore> make_core() {
        auto core = mirelo::core_new(program_dir);
        EXPECT_TRUE(core.has_value()) << (core ? "" : core.error().debug());
        return core ? *core : nullptr;
    }
};

// Answers false at the first path that is missing or is not a folder, so a plain file in the place
// of a folder fails too.
bool all_folders_exist(const mirelo::MireloData& d) {
    for (const auto& p :
         {d.root, d.packages, d.adapters, d.downloads, d.cache, d.registry, d.logs, d.config}) {
        if (!fs::is_directory(p)) {
            return false;
        }
    }
    return true;
}

} // namespace

TEST_F(CoreTest, StartsOnTheDefaultRootWithItsFoldersCreated) {
    auto core = make_core();
    ASSERT_TRUE(core);
    auto data = mirelo::core_data(*core);
    // The layout follows from the root alone, so comparing it with a freshly computed one checks
    // all its paths at once.
    EXPECT_EQ(data, mirelo::layout_for_root(default_root()));
    EXPECT_TRUE(all_folders_exist(data));
    EXPECT_TRUE(mirelo::core_update_reasons(*core).empty());
}

TEST_F(CoreTest, FailsWhenNoRootCanBeResolved) {
    // Both variables have to go: without XDG_DATA_HOME the data folder would still be found
    // through HOME.
    mirelo::test::EnvGuard no_home{"HOME", std::nullopt};
    mirelo::test::EnvGuard no_data{"XDG_DATA_HOME", std::nullopt};
    auto core = mirelo::core_new(program_dir);
    ASSERT_FALSE(core);
    EXPECT_EQ(core.error().display(), "Not found: Unable to resolve OS application data directory");
}

TEST_F(CoreTest, RootThatCannotBeCreatedStillYieldsAWorkingCore) {
    // The stored root lies below a plain file, so none of its folders can be made.
    write_text(tmp / "blocker", "x");
    // A plain file cannot have children, so creating folders below it fails whatever rights the
    // user has.
    auto unreachable = tmp / "blocker" / "root";
    write_text(storage_location(), "{\"storage_root\": \"" + unreachable.string() + "\"}");

    auto core = make_core();
    ASSERT_TRUE(core);
    // The core keeps the stored root and does not quietly fall back to the default one.
    EXPECT_EQ(mirelo::core_data(*core).root, unreachable);

    // The first operation that needs the folders reports the failure.
    auto moved = mirelo::core_set_storage_root(*core, tmp / "blocker" / "other", false);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().kind(), ErrorKind::Io);
    // The failed change must not have replaced the layout, even though the old root is unusable as
    // well.
    EXPECT_EQ(mirelo::core_data(*core).root, unreachable);
}

TEST_F(CoreTest, SetStorageRootMigratesRecordsAndSwapsTheLayout) {
    auto core = make_core();
    ASSERT_TRUE(core);
    auto old = mirelo::core_data(*core);
    // Each of the seven folders gets a file, so the checks below show which ones are carried over:
    // packages, config and registry are, the other four start empty.
    write_text(old.packages / "python" / "3.12" / "package.json", "{}");
    write_text(old.config / "runtimes.json", "{\"defaults\":{}}");
    write_text(old.registry / "catalog.json", "[]");
    write_text(old.downloads / "a.zip", "zip");
    write_text(old.cache / "stage" / "f", "c");
    write_text(old.adapters / "ad", "a");
    write_text(old.logs / "l.log", "l");

    // Neither folder of this path exists yet, so the move has to create the parent too.
    auto new_root = tmp / "elsewhere" / "root";
    auto moved = mirelo::core_set_storage_root(*core, new_root, true);
    ASSERT_TRUE(moved) << moved.error().debug();
    EXPECT_EQ(*moved, mirelo::layout_for_root(new_root));
    // The returned layout has to be the one now in use, not only a description of the new place.
    EXPECT_EQ(mirelo::core_data(*core), *moved);
    EXPECT_TRUE(all_folders_exist(*moved));

    EXPECT_EQ(read_text(moved->packages / "python" / "3.12" / "package.json"), "{}");
    EXPECT_EQ(read_text(moved->config / "runtimes.json"), "{\"defaults\":{}}");
    EXPECT_EQ(read_text(moved->registry / "catalog.json"), "[]");
    EXPECT_TRUE(fs::is_empty(moved->downloads));
    EXPECT_TRUE(fs::is_empty(moved->cache));
    EXPECT_TRUE(fs::is_empty(moved->adapters));
    EXPECT_TRUE(fs::is_empty(moved->logs));
    // The old root is left as it was.
    EXPECT_TRUE(fs::exists(old.packages / "python" / "3.12" / "package.json"));
    EXPECT_TRUE(fs::exists(old.downloads / "a.zip"));

    // The choice is recorded: the next start resolves the same root.
    auto restarted = make_core();
    ASSERT_TRUE(restarted);
    EXPECT_EQ(mirelo::core_data(*restarted).root, new_root);
}

TEST_F(CoreTest, FailedMigrationKeepsTheOldRootAndRecordsNothing) {
    auto core = make_core();
    ASSERT_TRUE(core);
    auto old = mirelo::core_data(*core);
    // A dangling link cannot be copied as a file.
    fs::create_directory_symlink(tmp / "gone", old.packages / "broken");

    auto moved = mirelo::core_set_storage_root(*core, tmp / "new", true);
    ASSERT_FALSE(moved);
    // The error is raised while the packages are copied, which has to happen before the choice is
    // recorded and the layout swapped.
    EXPECT_EQ(moved.error().kind(), ErrorKind::Io);
    EXPECT_EQ(mirelo::core_data(*core), old);
    // With no record written, the next start finds the old root, where the data still is.
    EXPECT_FALSE(fs::exists(storage_location()));
    // What was made on disk before the failure stays.
    EXPECT_TRUE(fs::is_directory(tmp / "new" / "packages"));
}

TEST_F(CoreTest, ResetForgetsTheChoiceAndReturnsToTheDefault) {
    auto core = make_core();
    ASSERT_TRUE(core);
    auto chosen = tmp / "chosen";
    // With false nothing is copied. The choice is recorded all the same, as the next check shows.
    ASSERT_TRUE(mirelo::core_set_storage_root(*core, chosen, false));
    ASSERT_TRUE(fs::exists(storage_location()));
    write_text(chosen / "packages" / "p", "kept");

    auto reset = mirelo::core_reset_storage_root(*core);
    ASSERT_TRUE(reset) << reset.error().debug();
    EXPECT_EQ(*reset, mirelo::layout_for_root(default_root()));
    EXPECT_EQ(mirelo::core_data(*core), *reset);
    EXPECT_FALSE(fs::exists(storage_location()));
    // Going back to the default only changes which root is used; files in the chosen root stay
    // there.
    EXPECT_FALSE(fs::exists(default_root() / "packages" / "p")); // nothing migrated
    EXPECT_TRUE(fs::exists(chosen / "packages" / "p"));

    // Resetting again, with no stored choice left, is fine.
    EXPECT_TRUE(mirelo::core_reset_storage_root(*core));
}

TEST_F(CoreTest, ResetWithoutPerUserFoldersFailsAndKeepsTheLayout) {
    // The core has to be made while the variables are still set; the guards below then take the
    // folders away from under it.
    auto core = make_core();
    ASSERT_TRUE(core);
    auto before = mirelo::core_data(*core);
    mirelo::test::EnvGuard no_home{"HOME", std::nullopt};
    mirelo::test::EnvGuard no_config{"XDG_CONFIG_HOME", std::nullopt};
    auto reset = mirelo::core_reset_storage_root(*core);
    ASSERT_FALSE(reset);
    EXPECT_EQ(reset.error().display(), "Not found: Unable to resolve OS config directory");
    // Setting a root needs the same folder to record the choice, so it must fail as well and leave
    // the layout alone.
    auto moved = mirelo::core_set_storage_root(*core, tmp / "x", false);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().display(), "Not found: Unable to resolve OS config directory");
    EXPECT_EQ(mirelo::core_data(*core), before);
}

TEST_F(CoreTest, ClearUpdateReasonNormalisesTheId) {
    auto core = make_core();
    ASSERT_TRUE(core);
    // Replaces the whole set of reasons, so the map holds exactly these two entries.
    mirelo::core_replace_update_reasons(
        *core, {{"python", {"3.13.1", "newer on PATH"}}, {"go", {"1.23", "newer in catalog"}}});

    mirelo::core_clear_update_reason(*core, "  PYTHON \t");
    auto reasons = mirelo::core_update_reasons(*core);
    // The id is trimmed and lower-cased before the lookup, so "  PYTHON \t" removes the entry
    // "python" and leaves that of Go.
    EXPECT_EQ(reasons.size(), 1u);
    EXPECT_EQ(reasons.count("python"), 0u);
    EXPECT_EQ(reasons.at("go"), (mirelo::UpdateReason{"1.23", "newer in catalog"}));

    mirelo::core_clear_update_reason(*core, "rust"); // no entry: nothing happens
    EXPECT_EQ(mirelo::core_update_reasons(*core).size(), 1u);
}

TEST_F(CoreTest, ConcurrentRootChangesAlwaysLeaveAWholeLayout) {
    auto core = make_core();
    ASSERT_TRUE(core);
    std::atomic<bool> torn{false};
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            auto d = mirelo::core_data(*core);
            // A layout is whole if all its paths belong to its own root. One caught halfway
            // through a swap would have the root of one change and the folders of another.
            if (d != mirelo::layout_for_root(d.root)) {
                torn = true;
            }
        }
    });
    std::vector<std::thread> writers;
    for (int i = 0; i < 4; ++i) {
        // The index is captured by value because the loop goes on changing it while the thread
        // runs; the rest is shared by reference and outlives the joins.
        writers.emplace_back([&, i] {
            for (int j = 0; j < 5; ++j) {
                // All twenty roots are different, so a result that belongs to another writer
                // cannot pass unnoticed.
                auto root = tmp / ("root-" + std::to_string(i) + "-" + std::to_string(j));
                auto moved = mirelo::core_set_storage_root(*core, root, false);
                // Each caller must get the layout of its own change, even if another thread has
                // swapped in a different root since.
                if (!moved || moved->root != root) {
                    torn = true;
                }
            }
        });
    }
    for (auto& w : writers) {
        w.join();
    }
    // Set only after the writers are done, so the reader keeps watching through all the changes;
    // it would never end without this.
    stop = true;
    reader.join();
    EXPECT_FALSE(torn);
}

TEST_F(CoreTest, EachCoreKeepsItsOwnProgramFolderAndCpuSample) {
    // The Lua adapter is found beside the program folder the core was made with.
    const fs::path lua = program_dir / "mirelo-lua-adapter";
    // The content does not matter here: the file only has to exist for the adapter to be listed.
    write_text(lua, "x");
    auto core = make_core();
    ASSERT_TRUE(core);
    EXPECT_EQ(core->runtimes->program_dir, program_dir);
    const auto runtimes = mirelo::core_storage_info(*core).runtimes;
    const auto found = std::find_if(runtimes.begin(), runtimes.end(),
                                    [](const auto& r) { return r.language_id == "lua"; });
    ASSERT_NE(found, runtimes.end());
    EXPECT_EQ(found->adapter_path, lua.string());

    // Another core made elsewhere does not see it there.
    auto elsewhere = mirelo::core_from_data(mirelo::core_data(*core), tmp / "elsewhere");
    // This core uses the same data layout as the first, so the program folder is the only thing
    // that can change what it finds.
    ASSERT_TRUE(elsewhere.has_value());
    for (const auto& r : mirelo::core_storage_info(**elsewhere).runtimes) {
        EXPECT_NE(r.adapter_path, lua.string());
    }

    // The first sample of each core has no earlier one to measure the CPU load against.
    (void)mirelo::sample_system_metrics(core->cpu_sample);
    EXPECT_TRUE(core->cpu_sample.previous.has_value());
    // Sampling through the first core must not have touched the state of the second; a shared
    // sample would already be filled here.
    EXPECT_FALSE((*elsewhere)->cpu_sample.previous.has_value());
    // The load is worked out from the difference between two samples, so a core that has taken
    // none before reports exactly zero.
    EXPECT_EQ(mirelo::sample_system_metrics((*elsewhere)->cpu_sample).cpu_percent, 0.0f);
}
