// Update checks of installed runtimes (fake tools on a private PATH), the storage
// summary with the stored reasons, the application update notice, and the version
// comparison.
#include "mirelo/updates.hpp"

#include <gtest/gtest.h>

#include "install_fixture.hpp"
#include "mirelo/core.hpp"

namespace mirelo {
namespace {

namespace fs = std::filesystem;

TEST(VersionCompareTest, NumbersComparePositionByPosition) {
    // Outer spaces and the leading "v" are dropped, and "-" ends the numbers, so "beta" adds no
    // fourth position.
    EXPECT_EQ(parse_version_numbers(" v1.2.3-beta "), (std::vector<std::uint64_t>{1, 2, 3}));
    // A piece without digits still holds its position, as 0.
    EXPECT_EQ(parse_version_numbers("22.x"), (std::vector<std::uint64_t>{22, 0}));
    EXPECT_EQ(parse_version_numbers(""), (std::vector<std::uint64_t>{0}));
    // "+" ends the numbers (a build label); an overflowing piece reads as 0.
    EXPECT_EQ(parse_version_numbers("1.+5"), (std::vector<std::uint64_t>{1, 0}));
    EXPECT_EQ(parse_version_numbers("1.99999999999999999999999.3"),
              (std::vector<std::uint64_t>{1, 0, 3}));
    EXPECT_EQ(parse_version_numbers("Vv2.0+build.7"), (std::vector<std::uint64_t>{2, 0}));
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"1.0", "1.0.0.1", true},
        {"2", "10", true},
        {"abc", "0", false},
        {"1.2", "1.2.0", false},
        {"1.9", "1.10", true},
        {"1.10", "1.9", false},
        {"0.4.2", "0.4.2-fixture", false},
        {"v20.0.0", "22.1.0", true},
        {"0.1.0", "v0.1.1-rc1", true},
    };
    for (const auto& [current, candidate, newer] : cases) {
        EXPECT_EQ(is_newer_version(current, candidate), newer) << current << " " << candidate;
    }
}

class UpdatesTest : public test::InstallFixture {
protected:
    // The core is built from the program folder of the fixture's own `runtimes`, so that pointer
    // must be read before it is replaced. Afterwards `runtimes` and `core` lead to the same
    // object, and tests may go through either.
    UpdatesTest() {
        core = core_from_data(layout, runtimes->program_dir).value();
        runtimes = core->runtimes;
    }
    std::shared_ptr<MireloCore> core;
};

TEST_F(UpdatesTest, NewerToolsOnThePathFlagTheirPackages) {
    put_lua_adapter();
    // Two versions of one language are judged separately: with 3.13.0 on the PATH, 3.12.1 is
    // flagged and 3.13.0 is not.
    put_package(record("python", "Python", "3.12.1"));
    put_package(record("python", "Python", "3.13.0"));
    put_package(record("javascript", "JavaScript", "v20.0.0"));
    put_package(record("go", "Go", "1.0"));
    versioned_tool("python3", "Python 3.13.0");
    versioned_tool("node", "v22.1.0");
    // Go 9.0.0 on the PATH is far above the installed 1.0, yet the package is expected among the
    // up-to-date ones: a newer local Go raises no notice.
    versioned_tool("go", "go version go9.0.0");

    const auto report = runtime_update_reasons(*runtimes, layout, core->catalog);
    // An ASSERT, because the lines below index the vector and must not run when it is shorter.
    ASSERT_EQ(report.runtime_updates.size(), 2u);
    // JavaScript comes first although Python was installed first. The installed version keeps its
    // "v", while the one found on the PATH is reported without it.
    EXPECT_EQ(report.runtime_updates[0],
              (RuntimeUpdate{"javascript", "JavaScript", "v20.0.0", "22.1.0",
                             "Newer local Node.js detected on PATH"}));
    EXPECT_EQ(report.runtime_updates[1], (RuntimeUpdate{"python", "Python", "3.12.1", "3.13.0",
                                                        "Newer local Python detected on PATH"}));
    // Lua, the web runtime, Go and the up-to-date Python.
    EXPECT_EQ(report.up_to_date_count, 4u);
    EXPECT_NE(report.checked_at, "0");
    // Searching backwards from position 0 can only match at the start, so this checks that
    // `checked_at` is the first key of the JSON.
    EXPECT_EQ(nlohmann::ordered_json(report).dump().rfind(R"({"checked_at":")", 0), 0u);
}

TEST_F(UpdatesTest, VeloIsFlaggedByTheCatalogOrByAChangedScriptAdapter) {
    const auto adapter = put_script_adapter();
    auto velo = record("velo", "Velo", "0.4.2-fixture");
    // The package records the digest of the adapter script just written, which is what the first
    // report compares as unchanged.
    velo.sha256 = digest(adapter);
    put_package(velo);
    // Matching hash, catalog at 0.4.2: up to date.
    auto report = runtime_update_reasons(*runtimes, layout, core->catalog);
    EXPECT_TRUE(report.runtime_updates.empty());
    EXPECT_EQ(report.up_to_date_count, 2u);

    // The version stays the same and only the recorded hash differs, which is enough to flag the
    // package; the latest version then repeats the installed one.
    velo.sha256 = std::string(64, '0');
    put_package(velo);
    report = runtime_update_reasons(*runtimes, layout, core->catalog);
    ASSERT_EQ(report.runtime_updates.size(), 1u);
    EXPECT_EQ(report.runtime_updates[0].latest_version, "0.4.2-fixture");
    EXPECT_EQ(report.runtime_updates[0].reason,
              "Adapter binary changed; reinstall/refresh recommended");

    // The registry catalog announces 0.4.3.
    auto catalog = nlohmann::ordered_json::parse(builtin_catalog_json());
    for (auto& entry : catalog) {
        if (entry["id"] == "velo") {
            entry["version"] = "0.4.3";
        }
    }
    // Written while the core is already running: the next report has to pick up the registry file
    // without the core being rebuilt.
    test::write_text(layout.registry / "catalog.json", catalog.dump());
    report = runtime_update_reasons(*runtimes, layout, core->catalog);
    // The hash still differs from the adapter's, so both causes apply now. The package is listed
    // once, and the catalog's reason takes the place of the changed-adapter one.
    ASSERT_EQ(report.runtime_updates.size(), 1u);
    // The catalog says "0.4.3"; the report adds the "-fixture" ending that installed Velo versions
    // carry.
    EXPECT_EQ(report.runtime_updates[0].latest_version, "0.4.3-fixture");
    EXPECT_EQ(report.runtime_updates[0].reason, "Newer Velo fixture version in catalog");
}

TEST_F(UpdatesTest, TheRefreshReplacesTheReasonsThatTheSummaryShows) {
    put_package(record("python", "Python", "3.12.1"));
    // A package with a runtime of its own: its recorded size is measured.
    fs::create_directories(layout.packages / "python" / "3.12.1" / "runtime");
    test::write_text(layout.cache / "staging-x" / "f", std::string(100, 'c'));
    test::write_text(layout.downloads / "a.zip", std::string(50, 'd'));
    // A leftover reason for a language that is not installed. The refresh must drop it, which the
    // size of 1 below proves: it replaces the stored map rather than merging into it.
    core_replace_update_reasons(*core, {{"go", {"9", "stale"}}});
    versioned_tool("python3", "Python 3.13.0");

    const auto report = core_refresh_update_reasons(*core);
    ASSERT_EQ(report.runtime_updates.size(), 1u);
    const auto reasons = core_update_reasons(*core);
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_EQ(reasons.at("python"),
              (UpdateReason{"3.13.0", "Newer local Python detected on PATH"}));

    // Taken after the refresh, since the summary shows the stored reasons.
    const auto summary = core_storage_info(*core);
    EXPECT_EQ(summary.storage_root, layout.root.string());
    EXPECT_EQ(summary.installed_count, summary.runtimes.size());
    EXPECT_EQ(summary.installed_count, 2u); // the web runtime and Python
    EXPECT_EQ(summary.total_measured_bytes, 1234u);
    // The 100 bytes under the cache folder plus the 50 under downloads.
    EXPECT_EQ(summary.cache_bytes, 150u);
    for (const auto& r : summary.runtimes) {
        // Comparing both sides catches a missing notice on Python as well as a stray one on
        // another runtime.
        EXPECT_EQ(r.update_available.has_value(), r.language_id == "python") << r.language_id;
    }
    EXPECT_EQ(nlohmann::ordered_json(summary).dump().rfind(R"({"storage_root":")", 0), 0u);

    // With the tool gone, the next refresh finds nothing newer and must also clear the reason
    // stored earlier.
    fs::remove(tool_dir / "python3");
    EXPECT_TRUE(core_refresh_update_reasons(*core).runtime_updates.empty());
    EXPECT_TRUE(core_update_reasons(*core).empty());
}

TEST_F(UpdatesTest, TheAppUpdateNoticeComesFromTheRegistryFile) {
    const fs::path file = layout.registry / "app-release.json";
    const std::string local =
        "Mirelo v0.1.0 is up to date (local build \xE2\x80\x94 place app-release.json in "
        "MireloData/registry/ to test update notices).";
    // `from_file` tells whether the registry file was accepted, which is separate from whether it
    // announces an update: version 0.1.0 is accepted but is not newer.
    struct Case {
        std::optional<std::string> text;
        bool available;
        std::string latest;
        std::string message;
        bool from_file;
    };
    // `notes` may be absent or empty, and unknown keys are ignored. A missing version, null notes,
    // text after the object or a repeated key rejects the whole file, and the answer is then the
    // same as with no file at all.
    const std::vector<Case> cases = {
        {std::nullopt, false, "0.1.0", local, false},
        {R"({"version":"0.1.0"})", false, "0.1.0", "You are running the latest version (v0.1.0).",
         true},
        {R"({"version":"0.2.0","notes":""})", true, "0.2.0",
         "Mirelo v0.2.0 is available in local release registry.", true},
        {R"({"version":"v0.1.1-rc1","notes":"Faster runs","extra":1})", true, "v0.1.1-rc1",
         "Mirelo vv0.1.1-rc1 available: Faster runs", true},
        {R"({"notes":"no version"})", false, "0.1.0", local, false},
        {R"({"version":"0.2.0","notes":null})", false, "0.1.0", local, false},
        {R"({"version":"0.2.0"} trailing)", false, "0.1.0", local, false},
        {R"({"version":"0.2.0","version":"0.3.0"})", false, "0.1.0", local, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("(no file)"));
        // Clears the previous case's file; removing one that does not exist is not an error, so
        // the first case passes through here too.
        fs::remove(file);
        if (c.text) {
            test::write_text(file, *c.text);
        }
        // One core serves all the cases, so the file has to be read anew on each call.
        const auto info = core_check_app_update(*core);
        EXPECT_EQ(info.current_version, "0.1.0");
        EXPECT_EQ(info.latest_version, c.latest);
        EXPECT_EQ(info.update_available, c.available);
        EXPECT_EQ(info.message, c.message);
        EXPECT_EQ(info.source, c.from_file ? file.string() : "local");
    }
}

} // namespace
} // namespace mirelo
