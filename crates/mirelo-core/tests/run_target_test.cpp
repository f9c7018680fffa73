/*
 * Checks how a run request becomes a path, a working folder and arguments, using real files in
 * temporary folders. Most tests build a request, write a settings file where one is needed, call
 * resolve_run_target and compare the result or the error's exact text. The settings are read again
 * at each resolve, so a test rewrites them between calls and reuses one request. The path-joining
 * rules that configured entries and folders must obey are tested first, on plain strings.
 */
#include "mirelo/project.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "mirelo_test.hpp"

namespace fs = std::filesystem;
using mirelo::RunTargetRequest;
using mirelo::test::TempDir;
using mirelo::test::write_text;

namespace {

// Leaves the open file, the working folder and the arguments unset, so whatever a test finds in
// the result came from the project folder or from what it set afterwards.
RunTargetRequest project_run(const TempDir& dir) {
    RunTargetRequest r;
    r.target = "project";
    r.project_root = dir.path().string();
    return r;
}

// Puts the text under [run] exactly as given, so callers write whole TOML lines with their
// newlines. Tests call this repeatedly on one folder and count on the new text replacing the old.
void settings(const TempDir& dir, const std::string& run_table) {
    write_text(dir / ".mirelo" / "project.toml",
               "schema_version = 1\nname = \"p\"\nlanguage = \"lua\"\n\n[run]\n" + run_table);
}

// Turns an unexpected success into text as well, so a comparison with an expected error fails
// showing the path that was resolved.
std::string error_of(const RunTargetRequest& r) {
    auto t = mirelo::resolve_run_target(r);
    return t ? "resolved to " + t->path.string() : t.error().display();
}

} // namespace

TEST(JoinProjectPathTest, RefusesAbsoluteAndTraversingPathsInEitherSeparator) {
    const fs::path base = "/proj";
    struct Case {
        const char* relative;
        const char* result; // the joined path, or the error's display text
    };
    // Only a component that is exactly ".." counts as traversal: "a..b/c" passes, while "src/.."
    // is refused although it would not leave the base. A drive followed by a separator, or a
    // doubled leading separator, gets the absolute-path message. A lone leading separator or
    // "C:x.lua" gets the traversal message, which quotes the input with its own separators.
    for (auto c : {
             Case{"src/main.lua", "/proj/src/main.lua"},
             Case{"src\\main.lua", "/proj/src/main.lua"},
             Case{"src/./main.lua", "/proj/src/./main.lua"},
             Case{"./main.lua", "/proj/./main.lua"},
             Case{"a..b/c", "/proj/a..b/c"},
             Case{"C:\\Windows\\x.lua", "Invalid path: Absolute path not allowed"},
             Case{"c:/x.lua", "Invalid path: Absolute path not allowed"},
             Case{"\\\\server\\share\\x.lua", "Invalid path: Absolute path not allowed"},
             Case{"//server/share/x.lua", "Invalid path: Absolute path not allowed"},
             Case{"C:x.lua", "Invalid path: Path traversal rejected: C:x.lua"},
             Case{"/etc/passwd", "Invalid path: Path traversal rejected: /etc/passwd"},
             Case{"\\x.lua", "Invalid path: Path traversal rejected: \\x.lua"},
             Case{"../x.lua", "Invalid path: Path traversal rejected: ../x.lua"},
             Case{"src\\..\\..\\x.lua",
                  "Invalid path: Path traversal rejected: src\\..\\..\\x.lua"},
             Case{"src/..", "Invalid path: Path traversal rejected: src/.."},
         }) {
        auto r = mirelo::join_project_path(base, c.relative);
        EXPECT_EQ(r ? r->string() : r.error().display(), c.result) << c.relative;
    }
}

TEST(RunTargetTest, DefaultEntriesInTheirOrder) {
    TempDir dir;
    write_text(dir / "src" / "main.velo", "");
    auto velo = mirelo::resolve_run_target(project_run(dir));
    ASSERT_TRUE(velo.has_value()) << velo.error().display();
    EXPECT_EQ(velo->path, dir / "src/main.velo");
    EXPECT_EQ(velo->working_dir, dir.path());

    // With three candidates present main.py wins, so it ranks above both index.js and the
    // src/main.velo that was chosen a moment ago.
    write_text(dir / "index.js", "");
    write_text(dir / "main.py", "");
    EXPECT_EQ(mirelo::resolve_run_target(project_run(dir))->path, dir / "main.py");

    TempDir empty;
    EXPECT_EQ(
        error_of(project_run(empty)),
        "Not found: Could not resolve a project entry file. Add `.mirelo/project.toml` or open "
        "the entry file.");
}

TEST(RunTargetTest, ConfiguredEntryWinsOverTheOpenFileWhichWinsOverDefaults) {
    TempDir dir;
    write_text(dir / "main.lua", "");
    write_text(dir / "open.lua", "");
    write_text(dir / "app" / "start.lua", "");
    auto request = project_run(dir);
    request.file_path = (dir / "open.lua").string();

    // A [run] table without an entry leaves the choice to the open file, and the run stays in the
    // project root.
    settings(dir, "target = \"project\"\n");
    auto open = mirelo::resolve_run_target(request);
    ASSERT_TRUE(open.has_value());
    EXPECT_EQ(open->path, dir / "open.lua");
    EXPECT_EQ(open->working_dir, dir.path());

    // Four backslashes here are two in the TOML text and one in the parsed value, so the entry
    // reads app\start.lua and must still resolve to app/start.lua.
    settings(dir, "entry = \"app\\\\start.lua\"\nworking_directory = \"app\"\n");
    auto entry = mirelo::resolve_run_target(request);
    ASSERT_TRUE(entry.has_value()) << entry.error().display();
    EXPECT_EQ(entry->path, dir / "app/start.lua");
    EXPECT_EQ(entry->working_dir, dir / "app");

    // The request's own folder outranks the configured one and, in a project run, is passed on
    // even though it need not exist.
    request.working_dir = "/somewhere/unchecked";
    EXPECT_EQ(mirelo::resolve_run_target(request)->working_dir, fs::path("/somewhere/unchecked"));

    // A configured entry that is missing is an error. The open file and main.lua both exist here,
    // and neither may quietly take its place.
    settings(dir, "entry = \"missing.lua\"\n");
    EXPECT_EQ(error_of(request),
              "Not found: Configured project entry not found: " + (dir / "missing.lua").string());
}

TEST(RunTargetTest, SettingsPathsThatLeaveTheProjectFail) {
    TempDir dir;
    write_text(dir / "main.lua", "");
    auto request = project_run(dir);
    struct Case {
        const char* run_table;
        const char* error;
    };
    for (auto c : {
             Case{"entry = \"../outside.lua\"\n",
                  "Invalid path: Path traversal rejected: ../outside.lua"},
             Case{"entry = 'C:\\evil.lua'\n", "Invalid path: Absolute path not allowed"},
             Case{"entry = \"/etc/passwd\"\n",
                  "Invalid path: Path traversal rejected: /etc/passwd"},
             // A bad folder fails the run even when no entry would use it.
             Case{"working_directory = \"..\"\n", "Invalid path: Path traversal rejected: .."},
             Case{"working_directory = \"sub/../..\"\nentry = \"main.lua\"\n",
                  "Invalid path: Path traversal rejected: sub/../.."},
         }) {
        // The valid main.lua in the folder stays put throughout, so a bad setting that was merely
        // ignored would show up as "resolved to ...".
        settings(dir, c.run_table);
        EXPECT_EQ(error_of(request), c.error) << c.run_table;
    }
}

TEST(RunTargetTest, WorkingFolderAndArgumentsFromTheSettings) {
    TempDir dir;
    write_text(dir / "main.lua", "");
    auto request = project_run(dir);

    // Each value must mean the project root once trimmed. The last is U+3000, the ideographic
    // space, so trimming ASCII blanks alone would not be enough.
    for (const char* blank : {"\".\"", "\"  \"", "\" . \"", "\"\\u3000\""}) {
        settings(dir, std::string("entry = \"main.lua\"\nworking_directory = ") + blank + "\n");
        auto t = mirelo::resolve_run_target(request);
        ASSERT_TRUE(t.has_value()) << blank << ": " << t.error().display();
        EXPECT_EQ(t->working_dir, dir.path()) << blank;
    }
    // The configured folder is joined to the root but not looked up: not/there does not exist and
    // is returned all the same.
    settings(
        dir,
        "entry = \"main.lua\"\nworking_directory = \"not/there\"\narguments = [\"x\", \"y\"]\n");
    auto sub = mirelo::resolve_run_target(request);
    ASSERT_TRUE(sub.has_value());
    EXPECT_EQ(sub->working_dir, dir / "not/there");
    EXPECT_EQ(sub->args, (std::vector<std::string>{"x", "y"}));

    // Arguments in the request replace the configured list; they are not added to it.
    request.args = {"mine"};
    EXPECT_EQ(mirelo::resolve_run_target(request)->args, std::vector<std::string>{"mine"});

    // Without an entry the open file runs, with the settings' arguments.
    settings(dir, "arguments = [\"from-settings\"]\nworking_directory = \"sub\"\n");
    write_text(dir / "open.lua", "");
    RunTargetRequest open = project_run(dir);
    open.file_path = (dir / "open.lua").string();
    auto t = mirelo::resolve_run_target(open);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->path, dir / "open.lua");
    // The configured "sub" applies only together with a configured entry, so an open file ignores
    // it while still taking the arguments.
    EXPECT_EQ(t->working_dir, dir.path());
    EXPECT_EQ(t->args, std::vector<std::string>{"from-settings"});

    // Settings that do not parse are as good as none.
    write_text(dir / ".mirelo" / "project.toml", "schema_version = = 1\n");
    EXPECT_EQ(mirelo::resolve_run_target(open)->path, dir / "open.lua");
    // With neither readable settings nor an open file, the search falls through to the default
    // entries.
    open.file_path.reset();
    EXPECT_EQ(mirelo::resolve_run_target(open)->path, dir / "main.lua");
}

TEST(RunTargetTest, FileRuns) {
    TempDir dir;
    write_text(dir / "a" / "x.py", "");
    RunTargetRequest r;
    r.target = "file";
    r.args = {"1"};
    EXPECT_EQ(error_of(r), "Not found: No target file selected. Open and save a file first.");

    r.file_path = (dir / "a" / "missing.py").string();
    EXPECT_EQ(error_of(r), "Not found: File not found: " + *r.file_path);
    // A folder is refused with the same text as a missing file, so existence alone is not enough.
    r.file_path = (dir / "a").string();
    EXPECT_EQ(error_of(r), "Not found: File not found: " + *r.file_path);

    r.file_path = (dir / "a" / "x.py").string();
    // Unlike a project run, a file run checks the requested folder. This one does not exist, so
    // the file's own folder is used instead.
    r.working_dir = (dir / "no-such-folder").string();
    auto t = mirelo::resolve_run_target(r);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->path, dir / "a" / "x.py");
    EXPECT_EQ(t->working_dir, dir / "a");
    EXPECT_EQ(t->args, std::vector<std::string>{"1"});

    r.working_dir = dir.path().string();
    EXPECT_EQ(mirelo::resolve_run_target(r)->working_dir, dir.path());

    // "Project" in another case, or a project folder that does not exist, is a file run.
    write_text(dir / "main.lua", "");
    for (auto [target, root] : {std::pair{"Project", dir.path().string()},
                                std::pair{"project", (dir / "gone").string()}}) {
        RunTargetRequest other;
        other.target = target;
        other.project_root = root;
        other.file_path = (dir / "a" / "x.py").string();
        EXPECT_EQ(mirelo::resolve_run_target(other)->path, dir / "a" / "x.py");
    }

    // A bare file name has no parent folder to run in.
    TempDir cwd;
    auto old = fs::current_path();
    fs::current_path(cwd.path());
    write_text(cwd / "here.lua", "");
    RunTargetRequest bare;
    bare.target = "file";
    bare.file_path = "here.lua";
    auto here = mirelo::resolve_run_target(bare);
    // The current folder belongs to the whole process, so it is put back before the first ASSERT,
    // which could leave the test early.
    fs::current_path(old);
    ASSERT_TRUE(here.has_value());
    EXPECT_FALSE(here->working_dir.has_value());
}

TEST(RunTargetTest, AcceptsAnyRequestRecordWithTheSameMembers) {
    struct Request {
        std::string language_id;
        std::string target;
        std::optional<std::string> file_path;
        std::optional<std::string> project_root;
        std::optional<std::string> working_dir;
        std::vector<std::string> args;
    };
    TempDir dir;
    write_text(dir / "x.lua", "");
    // Aggregate initialisation follows the member order above. The extra language_id shows that
    // members the resolver does not need do no harm.
    Request r{"lua", "file", (dir / "x.lua").string(), std::nullopt, std::nullopt, {}};
    EXPECT_EQ(mirelo::resolve_run_target(r)->path, dir / "x.lua");
}
