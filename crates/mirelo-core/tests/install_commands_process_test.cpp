// The install and update commands on a real core: update_language removing the
// language's other versions and clearing its update reason.
#include "mirelo/install.hpp"

#include <gtest/gtest.h>

#include "install_fixture.hpp"
#include "mirelo/core.hpp"
#include "mirelo/packages.hpp"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Tests here go through a MireloCore instead of calling the pipelines directly. The script adapter
// is placed first, so it is there when the core is built, and the fixture's own runtimes is then
// swapped for the core's, so checks made through runtimes see the state that update_language
// changed.
class InstallCommandsTest : public test::InstallFixture {
protected:
    InstallCommandsTest() {
        put_script_adapter();
        // The old runtimes supplies program_dir here, so it has to be read before the next line
        // replaces that pointer.
        core = core_from_data(layout, runtimes->program_dir).value();
        runtimes = core->runtimes;
    }

    Strings installed_versions(const std::string& id) const {
        Strings out;
        for (const auto& r :
             retain_language_records(list_installed_packages(*runtimes, layout), id)) {
            out.push_back(r.version);
        }
        // The sort compares text, so "3.12.4" comes before "3.9.0". That is enough to make the
        // comparisons independent of the listing order.
        std::sort(out.begin(), out.end());
        return out;
    }

    std::shared_ptr<MireloCore> core;
};

TEST_F(InstallCommandsTest, UpdateInstallsFromThePathAndRemovesTheOtherVersions) {
    put_package(record("python", "Python", "3.11.0"));
    put_package(record("python", "Python", "3.12.4"));
    put_package(record("javascript", "JavaScript", "20.0.0"));
    // Two languages get a reason, so the checks below can tell clearing python's entry from
    // clearing the whole map.
    core_replace_update_reasons(
        *core, {{"python", {"3.13.0", "Newer local Python detected on PATH"}},
                {"javascript", {"22.0.0", "Newer local Node.js detected on PATH"}}});
    versioned_tool("python3", "Python 3.13.0");

    // The padded, upper-case id has to be trimmed and lowered before it matches the "python"
    // records and the key of the update reason.
    const auto r = io.run(update_language(core, sink, "  PYTHON "));
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->version, "3.13.0");
    EXPECT_EQ(installed_versions("python"), Strings{"3.13.0"});
    EXPECT_EQ(installed_versions("javascript"), Strings{"20.0.0"});
    const auto reasons = core_update_reasons(*core);
    EXPECT_FALSE(reasons.contains("python"));
    EXPECT_TRUE(reasons.contains("javascript"));
    // An update puts one "checking" event in front of the seven stages of a PATH install, which
    // itself reports "resolving" twice.
    EXPECT_EQ(stages(), (Strings{"checking", "resolving", "resolving", "verifying", "staging",
                                 "smoke_test", "registering", "completed"}));
    EXPECT_EQ(messages().front(), "Preparing atomic update for 'python'...");
    EXPECT_EQ(sink->events().front().payload["language_id"], "python");
}

TEST_F(InstallCommandsTest, UpdateToAnInstalledVersionKeepsItsFreshFolder) {
    put_package(record("python", "Python", "3.11.0"));
    const auto old = put_package(record("python", "Python", "3.12.4"));
    // The marker is a file that no install writes. If it is gone afterwards, the folder was
    // replaced and not just left in place because the version matched.
    test::write_text(old / "marker", "old");
    versioned_tool("python3", "Python 3.12.4");
    const auto r = io.run(update_language(core, sink, "python"));
    ASSERT_TRUE(r.has_value()) << r.error().display();
    // Here the installed version equals one of the old ones. The clean-up has to skip 3.12.4 and
    // remove 3.11.0, or the update would delete what it has just installed.
    EXPECT_EQ(installed_versions("python"), Strings{"3.12.4"});
    EXPECT_TRUE(fs::exists(old / "package.json"));
    EXPECT_FALSE(fs::exists(old / "marker"));
}

TEST_F(InstallCommandsTest, UpdateKeepsTheFolderItFilledUnderAnotherVersionText) {
    // "3.4_1" and "3.4+1" both live in the folder "3.4_1": the update refills it and
    // must not then remove it as the old version's.
    put_package(record("python", "Python", "3.11.0"));
    const auto shared = put_package(record("python", "Python", "3.4_1"));
    versioned_tool("python3", "Python 3.4+1");
    const auto r = io.run(update_language(core, sink, "python"));
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->package_dir, shared.string());
    EXPECT_EQ(installed_versions("python"), Strings{"3.4+1"});
    EXPECT_FALSE(fs::exists(layout.packages / "python" / "3.11.0"));
    // A lookup by language has to reach the surviving folder under the new text "3.4+1", which
    // shows that the registration and the folder still agree after the clean-up.
    const auto runs = adapter_for_language(*runtimes, layout, "python");
    ASSERT_TRUE(runs.has_value()) << runs.error().display();
    EXPECT_EQ(runs->version, "3.4+1");
    EXPECT_EQ(runs->package_dir, shared.string());
}

TEST_F(InstallCommandsTest, AFailedUpdateRemovesNothingAndKeepsTheReason) {
    put_package(record("python", "Python", "3.11.0"));
    core_replace_update_reasons(*core,
                                {{"python", {"3.13.0", "Newer local Python detected on PATH"}}});
    // The two ids fail for different reasons: no Python tool was put on the PATH, and lua is
    // refused as built in. Both stop during resolving, before anything is removed.
    for (const std::string id : {"python", "lua"}) {
        // A new sink for each pass keeps stages() to the events of one run.
        sink = std::make_shared<test::RecordingSink>();
        const auto r = io.run(update_language(core, sink, id));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(stages(), (Strings{"checking", "resolving"}));
    }
    EXPECT_EQ(installed_versions("python"), Strings{"3.11.0"});
    EXPECT_TRUE(core_update_reasons(*core).contains("python"));
}

TEST_F(InstallCommandsTest, UpdateRemovesOnlyFoldersInsideThePackagesFolder) {
    put_package(record("python", "Python", "3.11.0"));
    // A version folder that is a link to a folder elsewhere.
    const fs::path outside = tmp / "elsewhere" / "3.10.0";
    // The linked folder holds a valid record, so 3.10.0 can be listed like any other old version
    // of python and becomes a candidate for removal.
    test::write_text(outside / "package.json",
                     write_package_record(record("python", "Python", "3.10.0")).value());
    fs::create_directory_symlink(outside, layout.packages / "python" / "3.10.0");
    versioned_tool("python3", "Python 3.13.0");
    ASSERT_TRUE(io.run(update_language(core, sink, "python")).has_value());
    // What matters is that nothing behind the link is deleted. The fate of the link itself is left
    // unchecked, while the ordinary 3.11.0 folder must go.
    EXPECT_TRUE(fs::exists(outside / "package.json"));
    EXPECT_FALSE(fs::exists(layout.packages / "python" / "3.11.0"));
}

TEST_F(InstallCommandsTest, InstallCommandsRunTheirPipelinesOnTheCoresLayout) {
    versioned_tool("python3", "Python 3.12.4");
    auto r = io.run(install_language(core, sink, "python"));
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->package_dir, (layout.packages / "python" / "3.12.4").string());
    // Both optional arguments absent: the catalog path, where Python has no archive here.
    r = io.run(
        install_language_version(core, sink, io.blocking(), "python", std::nullopt, std::nullopt));
    ASSERT_TRUE(r.has_value()) << r.error().display();
    // The second install finds the same tool and goes over the folder of the first, so
    // reinstalling an existing version has to succeed.
    EXPECT_EQ(r->version, "3.12.4");
    const auto json = serialize_runtime_status(*r);
    // A match of rfind at position 0 means the text starts with this prefix, so the order of the
    // fields is fixed as well as their values.
    EXPECT_EQ(json.rfind(R"({"language_id":"python","name":"Python","version":"3.12.4",)", 0), 0u);
    // Absent optionals are written as null and not left out, so a reader of the JSON finds both
    // keys.
    EXPECT_NE(json.find(R"("update_available":null,"update_reason":null,)"), std::string::npos);
}

TEST(RetainLanguageRecordsTest, KeepsExactMatchesInOrder) {
    std::vector<RuntimeStatus> list(4);
    list[0].language_id = "python";
    list[0].version = "1";
    list[1].language_id = "Python";
    list[2].language_id = "python";
    list[2].version = "2";
    list[3].language_id = "go";
    // The match is case-sensitive: "Python" is dropped, so a caller has to pass the lowered id. Of
    // the four entries, indexes 0 and 2 remain, in that order.
    const auto kept = retain_language_records(list, "python");
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].version, "1");
    EXPECT_EQ(kept[1].version, "2");
}

} // namespace
} // namespace mirelo
