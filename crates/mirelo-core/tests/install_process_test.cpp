// Installing from the PATH: the language table with its fallbacks, the progress events,
// staging, the start-up test through the real script adapter, registration and the new
// default, and the refusals.
#include "mirelo/install.hpp"

#include <tuple>

#include <gtest/gtest.h>

#include "install_fixture.hpp"
#include "mirelo/packages.hpp"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Nothing is added to the shared fixture; the class gives these tests a suite of their own. A test
// places fake tools, calls install, and then compares the returned status, the folders under
// layout and the events held by sink.
class PathInstallTest : public test::InstallFixture {};

// The stages of one successful PATH install. The first "resolving" is sent before the tool is
// known, the second once its version can be named.
const Strings kPathStages = {"resolving",  "resolving",   "verifying", "staging",
                             "smoke_test", "registering", "completed"};

TEST_F(PathInstallTest, PythonInstallsUnderTheTrimmedKeyThroughEveryStage) {
    const auto adapter = put_script_adapter();
    // Debian names it python3; "python" comes first in the table and is absent here.
    const auto python = versioned_tool("python3", "Python 3.12.4");
    // The key is trimmed and lowered, so " Python " gives the folder, the language id and the
    // events the plain name "python".
    const auto result = install(" Python ");
    ASSERT_TRUE(result.has_value()) << result.error().display();

    const fs::path package_dir = layout.packages / "python" / "3.12.4";
    EXPECT_EQ(result->language_id, "python");
    EXPECT_EQ(result->name, "Python");
    EXPECT_EQ(result->version, "3.12.4");
    EXPECT_EQ(result->adapter_name, "mirelo-script-adapter");
    EXPECT_EQ(result->adapter_path, adapter.string());
    // The adapter is told which program to run through --runtime, so the system's Python stays
    // where it is and the package just points at it.
    EXPECT_EQ(result->adapter_args,
              (Strings{"--runtime", python.string(), "--name", "python", "--version", "3.12.4"}));
    EXPECT_EQ(result->source, "optional");
    EXPECT_EQ(result->status, "installed");
    // The runtime is the system's: the package has no size of its own, and never the
    // size of the adapter program.
    EXPECT_EQ(result->size_bytes, 0u);
    // The flag separates a size of 0 that nobody measured from a folder that was measured and
    // found empty.
    EXPECT_FALSE(result->size_is_measured);
    EXPECT_TRUE(result->is_default);
    EXPECT_EQ(result->package_dir, package_dir.string());
    // The checksum covers the Python tool that was found, not the adapter that runs it.
    EXPECT_EQ(result->sha256, digest(python));
    EXPECT_FALSE(result->update_available.has_value());
    EXPECT_FALSE(result->update_reason.has_value());
    EXPECT_EQ(result->capabilities, (Capabilities{.run_file = true, .run_project = true}));

    // The record, the manifest and the default are in place; staging is gone.
    const auto record = parse_package_record(test::read_text(package_dir / "package.json"));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->adapter_args, result->adapter_args);
    EXPECT_EQ(record->sha256, result->sha256);
    EXPECT_EQ(record->installed_at, result->installed_at);
    const std::string manifest = test::read_text(package_dir / "manifest.toml");
    EXPECT_NE(manifest.find(R"(description = "Python MLP adapter package")"), std::string::npos)
        << manifest;
    EXPECT_NE(manifest.find(R"(executable = "mirelo-script-adapter")"), std::string::npos);
    // The default is stored as key to version text, and installing a version makes it the default
    // without a further call.
    EXPECT_EQ(load_runtime_config(layout).defaults.at("python"), "3.12.4");
    EXPECT_FALSE(fs::exists(layout.cache / "staging-python-3.12.4"));
    // The same runtimes object finds the package at once, with no need to build it again after an
    // install.
    EXPECT_EQ(adapter_for_language(*runtimes, layout, "python")->version, "3.12.4");

    EXPECT_EQ(stages(), kPathStages);
    // The second message uses the key ("python") and the last one the display name ("Python"), so
    // the two are not interchangeable.
    EXPECT_EQ(messages(),
              (Strings{"Resolving 'python' package...", "Installing python 3.12.4...",
                       "Computing SHA-256 integrity checksum...", "Staging package metadata...",
                       "Running MLP initialize smoke test...",
                       "Installing package into MireloData...", "Installed Python 3.12.4."}));
    for (const auto& e : sink->events()) {
        EXPECT_EQ(e.name, "runtime:progress");
        // The payload has to begin with language_id followed by stage. The comparison is on the
        // dumped text, so a change of field order fails here too.
        EXPECT_EQ(e.payload.dump().rfind(R"({"language_id":"python","stage":")", 0), 0u);
    }
}

TEST_F(PathInstallTest, RefusalsAndMissingToolsAnswerTheirTexts) {
    // Without the script adapter even the built-in languages get its message.
    auto r = install("lua");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ErrorKind::NotFound);
    EXPECT_NE(r.error().display().find("mirelo-script-adapter"), std::string::npos);

    put_script_adapter();
    // Built-in languages answer with an adapter error, and unknown languages and missing tools
    // with a not-found error. "WEB" shows that the key is lowered before the built-in check.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"lua", "Adapter error: Lua 5.4 is already built in with Mirelo."},
        {"WEB", "Adapter error: HTML / Web Preview is already built in with Mirelo."},
        {"cobol", "Not found: Unknown language 'cobol'"},
        {"go", "Not found: `go` not found on PATH. Install Go first."},
        {"python", "Not found: Python was not found on PATH. Install Python 3 first."},
        {"shell", "Not found: No PowerShell or Bash shell found on PATH."},
        {"typescript", "Not found: Install `tsx` or Node.js 22.6+ on PATH to run TypeScript."},
        {"cpp", "Not found: No C/C++ compiler (g++, clang++, gcc) found on PATH."},
    };
    for (const auto& [id, text] : cases) {
        r = install(id);
        ASSERT_FALSE(r.has_value()) << id;
        EXPECT_EQ(r.error().display(), text);
    }
    // Each failure stopped after its "resolving" event; nothing was staged.
    EXPECT_EQ(stages(), Strings(cases.size() + 1, "resolving"));
    EXPECT_TRUE(fs::is_empty(layout.cache));
    EXPECT_TRUE(fs::is_empty(layout.packages));
}

// Tools stay in place from step to step, so the order in which they are added matters. Each step
// adds one and shows which candidate is then chosen.
TEST_F(PathInstallTest, FallbacksPickTheRowThatWasFound) {
    put_script_adapter();
    // The version is cut from the tool's output: "5.2.15(1)-release" ends at the parenthesis and
    // gives "5.2.15".
    const auto bash = versioned_tool("bash", "GNU bash, version 5.2.15(1)-release");
    auto r = install("shell");
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->name, "PowerShell / Shell");
    EXPECT_EQ(r->adapter_args,
              (Strings{"--runtime", bash.string(), "--name", "bash", "--version", "5.2.15"}));
    // The fields not named keep their defaults, so this also checks that a shell gets no project
    // run, unlike Python.
    EXPECT_EQ(r->capabilities, (Capabilities{.run_file = true}));

    // The leading "v" is dropped, giving "22.14.0". Node needs the extra flag to run TypeScript,
    // so it is passed as a --pre-arg ahead of the script.
    const auto node = versioned_tool("node", "v22.14.0");
    r = install("typescript");
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->adapter_args,
              (Strings{"--runtime", node.string(), "--pre-arg", "--experimental-strip-types",
                       "--name", "node-ts", "--version", "22.14.0"}));
    // With both tools present tsx wins over node. Its output names two versions, and the one on
    // the first line, 4.19.2, has to be taken, not node's 22.14.0.
    const auto tsx = versioned_tool("tsx", "tsx v4.19.2\nnode v22.14.0");
    r = install("typescript");
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->adapter_args,
              (Strings{"--runtime", tsx.string(), "--name", "tsx", "--version", "4.19.2"}));

    // This fake answers to "version" alone and fails on other arguments, so the probe must ask Go
    // in its own way. The text "go1.24.1" then yields "1.24.1".
    const auto go = tool("go", "[ \"$1\" = version ] && echo 'go version go1.24.1 linux/amd64'");
    r = install("go");
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->adapter_args, (Strings{"--runtime", go.string(), "--pre-arg", "run", "--name",
                                        "go", "--version", "1.24.1"}));
    // The first version in the text is taken, even inside parentheses: "(Debian 12.2.0-14) 12.2.0"
    // gives "12.2.0-14", as a hyphen does not end it. Compilers are passed with --compile-run in
    // place of --runtime.
    const auto gcc = versioned_tool("gcc", "gcc (Debian 12.2.0-14) 12.2.0");
    r = install("cpp");
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->adapter_args,
              (Strings{"--compile-run", gcc.string(), "--name", "cpp", "--version", "12.2.0-14"}));
    EXPECT_EQ(r->capabilities, (Capabilities{.run_file = true, .build = true}));
    // A tool whose probe fails is not taken.
    tool("java", "echo 'openjdk version \"17.0.2\"' >&2; exit 1");
    r = install("java");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "Not found: `java` (JDK 11+) not found on PATH.");
}

// What the language list tells the page a PATH install would take: the tool, its version
// and whether it stands in for the language's own tool, as the install itself finds them.
TEST_F(PathInstallTest, ThePathToolIsWhatAPathInstallWouldTake) {
    put_script_adapter();
    // No tool has been placed yet, so each key answers with nothing. That covers the built-in lua
    // and web, velo, which needs no tool, and zig as well as the languages whose tools are absent.
    for (const char* key : {"python", "shell", "typescript", "lua", "web", "velo", "zig"}) {
        EXPECT_EQ(find_path_tool(key), std::nullopt) << key;
    }
    versioned_tool("python3", "Python 3.11.7");
    versioned_tool("bash", "GNU bash, version 5.2.15(1)-release");
    versioned_tool("node", "v18.19.0");
    // The last field is true where the tool stands in for another: node is JavaScript's own tool
    // but a substitute for TypeScript, and bash is a substitute where PowerShell is missing.
    const std::tuple<std::string, PathTool> cases[] = {
        {"python", {"python3", "3.11.7", false}},
        {"shell", {"bash", "5.2.15", true}},
        {"javascript", {"node", "18.19.0", false}},
        {"typescript", {"node", "18.19.0", true}},
    };
    for (const auto& [key, expected] : cases) {
        // The answer is taken before the install and compared with its result, so the two searches
        // cannot drift apart unnoticed.
        EXPECT_EQ(find_path_tool(key), expected) << key;
        const auto installed = install(key);
        ASSERT_TRUE(installed.has_value()) << key << ": " << installed.error().display();
        EXPECT_EQ(installed->version, expected.version) << key;
    }
    // Bash is still present, so this shows that pwsh ranks above it. Its output is a bare number,
    // which is accepted as the version too.
    versioned_tool("pwsh", "7.4.1");
    EXPECT_EQ(find_path_tool("shell"), (PathTool{"pwsh", "7.4.1", false}));
}

TEST_F(PathInstallTest, VeloNeedsNoToolAndRecordsTheScriptAdapter) {
    const auto adapter = put_script_adapter();
    const auto r = install("velo");
    ASSERT_TRUE(r.has_value()) << r.error().display();
    // No tool was placed, so this version cannot come from probing a program on the PATH.
    EXPECT_EQ(r->version, "0.4.2-fixture");
    EXPECT_EQ(r->source, "community");
    EXPECT_EQ(r->adapter_name, "mirelo-velo-fixture");
    EXPECT_EQ(r->adapter_args, Strings{"--velo-fixture"});
    // With no runtime program to hash, the checksum is that of the script adapter. For Python it
    // is the tool's.
    EXPECT_EQ(r->sha256, digest(adapter));
    EXPECT_TRUE(fs::exists(layout.packages / "velo" / "0.4.2-fixture" / "manifest.toml"));
}

TEST_F(PathInstallTest, AFailedStartUpTestLeavesTheInstalledPackageAndDefaultUntouched) {
    put_script_adapter();
    versioned_tool("python3", "Python 3.12.4");
    // A good install comes first, so there is a package and a default that the failures below
    // could damage.
    ASSERT_TRUE(install("python").has_value());
    const fs::path package_dir = layout.packages / "python" / "3.12.4";
    const std::string record = test::read_text(package_dir / "package.json");
    // The events of the good install end in "completed"; a new sink keeps them out of the last
    // check.
    sink = std::make_shared<test::RecordingSink>();

    put_broken_script_adapter();
    // The first pass would overwrite the installed version and the second would add a new one.
    // Neither may touch the packages folder, because the start-up test runs on the staged copy.
    for (const std::string version : {"3.12.4", "3.13.0"}) {
        versioned_tool("python3", "Python " + version);
        const auto r = install("python");
        ASSERT_FALSE(r.has_value());
        // The wording tells an adapter that starts and closes its output without replying from one
        // that is missing altogether.
        EXPECT_EQ(r.error().display(),
                  "Adapter error: Adapter closed stdout before responding to initialize");
        EXPECT_EQ(test::read_text(package_dir / "package.json"), record);
        EXPECT_EQ(load_runtime_config(layout).defaults.at("python"), "3.12.4");
        EXPECT_FALSE(fs::exists(layout.cache / ("staging-python-" + version)));
        EXPECT_FALSE(fs::exists(layout.packages / "python" / "3.13.0"));
    }
    // The last event of the second pass is the start-up test, so neither registration nor
    // completion was reported after the failure.
    EXPECT_EQ(stages().back(), "smoke_test");
}

TEST_F(PathInstallTest, AReinstallReplacesThePackageAndClearsALeftoverStagingFolder) {
    put_script_adapter();
    versioned_tool("python3", "Python 3.12.4");
    ASSERT_TRUE(install("python").has_value());
    const fs::path package_dir = layout.packages / "python" / "3.12.4";
    test::write_text(package_dir / "old-marker", "from the first install");
    // This is the very folder the next install stages into. If it were not cleared first, the
    // leftover file would be moved into the package along with the new ones.
    test::write_text(layout.cache / "staging-python-3.12.4" / "leftover", "from a failed install");
    // Another version was made the default in between.
    ASSERT_TRUE(change_runtime_config(*runtimes, layout, [](RuntimeConfig& c) {
                    // The default now names a version with no package. The reinstall has to set it
                    // back to 3.12.4 even though that version was installed before.
                    c.defaults["python"] = "3.11.0";
                    return true;
                }).has_value());

    const auto r = install("python");
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_FALSE(fs::exists(package_dir / "old-marker"));
    EXPECT_FALSE(fs::exists(package_dir / "leftover"));
    EXPECT_TRUE(fs::exists(package_dir / "package.json"));
    EXPECT_EQ(load_runtime_config(layout).defaults.at("python"), "3.12.4");
    // Nothing of the old folder or of staging is left in the cache.
    EXPECT_TRUE(fs::is_empty(layout.cache));
}

TEST_F(PathInstallTest, AVersionWhoseSafeFormDiffersNamesTheFolderBySafeForm) {
    put_script_adapter();
    versioned_tool("python3", "Python 3.13.2+beta");
    const auto r = install("python");
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->version, "3.13.2+beta");
    // The plus sign becomes an underscore in the folder name, while the status and the default
    // keep "3.13.2+beta". Code that needs the folder has to use package_dir and not build a path
    // from the version text.
    EXPECT_EQ(r->package_dir, (layout.packages / "python" / "3.13.2_beta").string());
    EXPECT_EQ(load_runtime_config(layout).defaults.at("python"), "3.13.2+beta");
}

TEST_F(PathInstallTest, ARuntimesFileThatCannotBeWrittenFailsTheInstallAfterTheMove) {
    put_script_adapter();
    versioned_tool("python3", "Python 3.12.4");
    // A non-empty folder stands where the file belongs, so it can be neither written nor replaced
    // by a file. Unlike a permission change, this also fails for a root user.
    fs::create_directories(layout.config / "runtimes.json" / "in-the-way");
    const auto r = install("python");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
    // The move is not undone when the later write fails: the caller gets an Io error while the
    // complete package stays in the packages folder.
    EXPECT_TRUE(fs::exists(layout.packages / "python" / "3.12.4" / "package.json"));
}

TEST_F(PathInstallTest, AFailedMoveIntoPlacePutsTheOldPackageBack) {
    const fs::path package_dir = layout.packages / "python" / "3.12.4";
    const fs::path staging = layout.cache / "staging-python-3.12.4";
    // The folders are made by hand and replace_package_folder is called directly, because a whole
    // install would create the staging folder whose absence is needed here.
    test::write_text(package_dir / "package.json", "old");
    // No staging folder to move in: the move fails after the old folder went aside.
    auto r = replace_package_folder(layout, staging, package_dir, "python", "3.12.4");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
    // The old package is set aside in the cache before the new one moves in, and comes back when
    // that move fails. Without this step a failed reinstall would leave no package at all.
    EXPECT_EQ(test::read_text(package_dir / "package.json"), "old");
    EXPECT_FALSE(fs::exists(layout.cache / "replaced-python-3.12.4"));

    // The same call now succeeds, which also shows that the failure left nothing behind to block a
    // second try. Afterwards both the staging folder and the set-aside copy are gone.
    test::write_text(staging / "package.json", "new");
    r = replace_package_folder(layout, staging, package_dir, "python", "3.12.4");
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(test::read_text(package_dir / "package.json"), "new");
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(fs::exists(layout.cache / "replaced-python-3.12.4"));
}

TEST(PackageNamesTest, KeysAndVersionsThatWouldLeaveTheirFolderAreRefused) {
    EXPECT_TRUE(check_package_names("python", "3.12.4").has_value());
    // Spaces and parentheses are allowed, since they cannot lead out of the folder.
    EXPECT_TRUE(check_package_names("python", "3.13.2 (beta)").has_value());
    // Key and version each become one path part below the packages folder. An empty part or "."
    // would name the parent folder itself and ".." the one above, so replacing the package would
    // hit the wrong folder. Both kinds of slash are refused in a key.
    for (const auto& [key, version] :
         std::vector<std::pair<std::string, std::string>>{{"", "1"},
                                                          {".", "1"},
                                                          {"..", "1"},
                                                          {"a/b", "1"},
                                                          {"a\\b", "1"},
                                                          {"python", ""},
                                                          {"python", "."},
                                                          {"python", ".."}}) {
        const auto r = check_package_names(key, version);
        ASSERT_FALSE(r.has_value()) << key << " " << version;
        EXPECT_EQ(r.error().kind(), ErrorKind::InvalidPath);
    }
}

} // namespace
} // namespace mirelo
