/*
 * Drives the storage code against real folders in a temporary tree and judges it largely by what
 * lies on disk afterwards. The first part resolves the storage root (a portable folder wins over a
 * stored choice, which wins over the per-user default), then lays it out, migrates, measures and
 * clears it. The second part starts the core and then prepares the web view's folder, which sits
 * under the default root even when another root is chosen, or inside the portable folder. Data
 * from the earlier place is taken over once, and a mark file in the fixed folder records that. The
 * last tests use an unprivileged user, a second file system and child processes to reach refused
 * writes, a killed move and simultaneous starts.
 */
#include "mirelo/storage.hpp"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "mirelo/core.hpp"
#include "mirelo/log.hpp"
#include "mounts.hpp"
#include "storage_fixture.hpp"
#include "unprivileged.hpp"

namespace fs = std::filesystem;
using mirelo::ErrorKind;
using mirelo::layout_for_root;
using mirelo::test::read_text;
using mirelo::test::write_text;

namespace {

// program_dir, tmp, storage_location() and default_root() are inherited from the folders fixture,
// so expected paths are built from them instead of being written out.
class StorageTest : public ::testing::Test, protected mirelo::test::UserFoldersFixture {
protected:
    // A failed resolution is recorded here and yields an empty path, so the caller's comparison
    // fails too and the test goes on without touching a missing value.
    fs::path resolved_root() {
        auto data = mirelo::resolve_storage_root(program_dir);
        EXPECT_TRUE(data.has_value()) << (data ? "" : data.error().debug());
        return data ? data->root : fs::path();
    }
};

// Changes the working folder for the scope.
class CwdGuard {
public:
    // The member initializer runs before the body, so old_ holds the folder from before the
    // change.
    explicit CwdGuard(const fs::path& to) : old_(fs::current_path()) { fs::current_path(to); }
    // Also runs when an ASSERT returns early from the test, so later tests in the same process do
    // not inherit the changed folder.
    ~CwdGuard() { fs::current_path(old_); }

private:
    fs::path old_;
};

} // namespace

// The layout is path arithmetic: "/r" need not exist, and building it creates no folder.
TEST(StorageLayoutTest, EightPathsUnderTheRoot) {
    auto d = layout_for_root("/r");
    EXPECT_EQ(d.root, "/r");
    EXPECT_EQ(d.packages, "/r/packages");
    EXPECT_EQ(d.adapters, "/r/adapters");
    EXPECT_EQ(d.downloads, "/r/downloads");
    EXPECT_EQ(d.cache, "/r/cache");
    EXPECT_EQ(d.registry, "/r/registry");
    EXPECT_EQ(d.logs, "/r/logs");
    EXPECT_EQ(d.config, "/r/config");
}

TEST_F(StorageTest, PortableFlagFileSelectsMireloDataBesideTheProgram) {
    // The flag is empty: its presence as a regular file is enough, whatever it holds.
    write_text(program_dir / "portable.flag", "");
    // Even a stored choice loses against the portable marker.
    write_text(storage_location(), R"({"storage_root": "/somewhere"})");
    EXPECT_EQ(mirelo::portable_root(program_dir), program_dir / "MireloData");
    EXPECT_EQ(resolved_root(), program_dir / "MireloData");

    // Start-up creates it.
    auto core = mirelo::core_new(program_dir);
    ASSERT_TRUE(core);
    EXPECT_TRUE(fs::is_directory(program_dir / "MireloData" / "packages"));
}

// No flag file here: an existing MireloData folder selects portable mode by itself.
TEST_F(StorageTest, PortableFolderAloneSelectsIt) {
    fs::create_directories(program_dir / "MireloData");
    EXPECT_EQ(resolved_root(), program_dir / "MireloData");
}

// A flag counts when it is a file. With a folder of that name portable_root() gives nullopt, and
// as nothing is stored either, resolution ends at the default root.
TEST_F(StorageTest, PortableFlagThatIsAFolderIsIgnored) {
    fs::create_directories(program_dir / "portable.flag");
    EXPECT_EQ(mirelo::portable_root(program_dir), std::nullopt);
    EXPECT_EQ(resolved_root(), default_root());
}

TEST_F(StorageTest, UnknownProgramFolderSkipsPortableMode) {
    EXPECT_EQ(mirelo::portable_root(std::nullopt), std::nullopt);
    auto data = mirelo::resolve_storage_root(std::nullopt);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->root, default_root());
}

// A bad choice is not an error: resolution still succeeds and gives the default. The texts cover a
// blank or empty root, a root that is no string, a document that is no object, a missing key,
// broken or trailing text, a repeated key and an empty file. The repeated key selects neither /x
// nor /y.
TEST_F(StorageTest, UnusableStoredChoicesFallBackToTheDefault) {
    const char* cases[] = {
        R"({"storage_root": "   "})",
        R"({"storage_root": ""})",
        R"({"storage_root": 42})",
        R"(["/x"])",
        R"({"other": "/x"})",
        "not json",
        R"({"storage_root": "/x"} trailing)",
        R"({"storage_root": "/x", "storage_root": "/y"})",
        "",
    };
    for (const char* text : cases) {
        write_text(storage_location(), text);
        EXPECT_EQ(resolved_root(), default_root()) << text;
    }
    // A folder where the file should be is skipped as well.
    fs::remove(storage_location());
    // The loop left a regular file at this path, so it has to be removed before a folder can take
    // its name.
    fs::create_directories(storage_location());
    EXPECT_EQ(resolved_root(), default_root());
}

TEST_F(StorageTest, StoredChoiceIsTakenAsItStands) {
    // Blanks around it are kept; unknown keys are ignored; it need not exist yet.
    auto chosen = (tmp / "not-yet").string() + " ";
    // Besides the trailing blank in the root, this text has a schema version other than the 1 that
    // saving writes, and white space after the closing brace. Neither makes the choice unusable.
    write_text(storage_location(),
               "{\"schema_version\": 99, \"storage_root\": \"" + chosen + "\", \"x\": [1]}\n\t ");
    EXPECT_EQ(resolved_root(), fs::path(chosen));

    auto core = mirelo::core_new(program_dir);
    ASSERT_TRUE(core);
    EXPECT_TRUE(fs::is_directory(fs::path(chosen) / "config"));
}

// The stored text comes back as "rel/root", not joined to a folder. It gets its meaning when
// folders are created, which is why the working folder is changed before core_new().
TEST_F(StorageTest, RelativeStoredRootIsRelativeToTheWorkingFolder) {
    write_text(storage_location(), R"({"storage_root": "rel/root"})");
    EXPECT_EQ(resolved_root(), fs::path("rel/root"));

    fs::create_directories(tmp / "work");
    CwdGuard cwd(tmp / "work");
    auto core = mirelo::core_new(program_dir);
    ASSERT_TRUE(core);
    EXPECT_TRUE(fs::is_directory(tmp / "work" / "rel" / "root" / "packages"));
}

// The guards stay in force to the end of the test, so the checks run with ever fewer variables:
// first the XDG ones, then HOME alone, then none. The order of the blocks therefore matters.
TEST_F(StorageTest, PerUserFoldersFollowXdgAndHome) {
    auto location = mirelo::storage_location_path();
    ASSERT_TRUE(location);
    EXPECT_EQ(*location, storage_location());

    mirelo::test::EnvGuard no_config{"XDG_CONFIG_HOME", std::nullopt};
    mirelo::test::EnvGuard no_data{"XDG_DATA_HOME", std::nullopt};
    EXPECT_EQ(*mirelo::storage_location_path(),
              tmp / "home" / ".config" / "mirelo" / "storage-location.json");
    EXPECT_EQ(mirelo::default_storage_root()->root, tmp / "home" / ".local" / "share" / "mirelo");

    // With HOME gone as well, both lookups report NotFound, and saving or removing the choice
    // passes on the config folder's error.
    mirelo::test::EnvGuard no_home{"HOME", std::nullopt};
    auto no_location = mirelo::storage_location_path();
    ASSERT_FALSE(no_location);
    EXPECT_EQ(no_location.error().display(), "Not found: Unable to resolve OS config directory");
    auto no_default = mirelo::default_storage_root();
    ASSERT_FALSE(no_default);
    EXPECT_EQ(no_default.error().display(),
              "Not found: Unable to resolve OS application data directory");
    EXPECT_EQ(mirelo::save_storage_location("/x").error().display(),
              "Not found: Unable to resolve OS config directory");
    EXPECT_EQ(mirelo::remove_storage_location().error().display(),
              "Not found: Unable to resolve OS config directory");
    // Portable mode needs none of them.
    write_text(program_dir / "portable.flag", "");
    EXPECT_EQ(resolved_root(), program_dir / "MireloData");
}

// Compares the file byte for byte: two-space indent, schema_version first, no newline at the end.
// The input has backslashes and quotes, which must come out escaped.
TEST_F(StorageTest, SavedChoiceHasExactlyTwoMembersInIndentedForm) {
    ASSERT_TRUE(mirelo::save_storage_location(R"(C:\Users\me\Data "q")"));
    EXPECT_EQ(read_text(storage_location()),
              "{\n  \"schema_version\": 1,\n  \"storage_root\": \"C:\\\\Users\\\\me\\\\Data "
              "\\\"q\\\"\"\n}");

    // Replacing it leaves no temporary file behind, and a root that is not valid UTF-8
    // is written with the replacement character.
    ASSERT_TRUE(mirelo::save_storage_location("/data/\xff"));
    // The single byte FF turns into the three bytes EF BF BD, the UTF-8 form of U+FFFD, so the
    // file stays valid JSON.
    EXPECT_EQ(read_text(storage_location()),
              "{\n  \"schema_version\": 1,\n  \"storage_root\": \"/data/\xEF\xBF\xBD\"\n}");
    // Two saves have gone to this folder by now, so one entry means that the second replaced the
    // first and left nothing beside it.
    int files = 0;
    for ([[maybe_unused]] const auto& e :
         fs::directory_iterator(storage_location().parent_path())) {
        ++files;
    }
    EXPECT_EQ(files, 1);

    ASSERT_TRUE(mirelo::remove_storage_location());
    EXPECT_FALSE(fs::exists(storage_location()));
    EXPECT_TRUE(mirelo::remove_storage_location()); // nothing to remove
}

// Parsing checks syntax and not shape: an array or a bare string passes here, while
// resolve_storage_root() later turns such a value down and uses the default.
TEST(StorageParseTest, OneValueWithOnlyBlanksAfterIt) {
    EXPECT_TRUE(mirelo::parse_storage_location(" [1, 2] \r\n\t"));
    EXPECT_TRUE(mirelo::parse_storage_location("\"text\""));
    for (const char* bad : {"{} x", "{}{}", "", "{"}) {
        auto parsed = mirelo::parse_storage_location(bad);
        ASSERT_FALSE(parsed) << bad;
        EXPECT_EQ(parsed.error().kind(), ErrorKind::Json);
        EXPECT_TRUE(parsed.error().display().starts_with("JSON error: "));
    }
}

// Folders are made in a fixed order and the first failure ends the work without undoing it. With a
// file in the place of downloads, adapters has been made and cache has not.
TEST_F(StorageTest, EnsureDataDirsCreatesAllAndReportsTheFirstFailure) {
    auto data = layout_for_root(tmp / "deep" / "root");
    ASSERT_TRUE(mirelo::ensure_data_dirs(data));
    ASSERT_TRUE(mirelo::ensure_data_dirs(data)); // existing folders are fine
    for (const char* f :
         {"packages", "adapters", "downloads", "cache", "registry", "logs", "config"}) {
        EXPECT_TRUE(fs::is_directory(data.root / f)) << f;
    }

    auto blocked = layout_for_root(tmp / "blocked");
    fs::create_directories(blocked.root);
    write_text(blocked.downloads, "a file in the way");
    auto made = mirelo::ensure_data_dirs(blocked);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind(), ErrorKind::Io);
    EXPECT_TRUE(made.error().display().starts_with("I/O error: "));
    EXPECT_TRUE(fs::is_directory(blocked.adapters)); // made before the failure
    EXPECT_FALSE(fs::exists(blocked.cache));         // never reached
}

TEST_F(StorageTest, MigrationToTheSameRootCopiesNothing) {
    auto old = layout_for_root(tmp / "root");
    write_text(old.packages / "p" / "package.json", "{}");
    // The trailing slash makes the two paths differ as text and as fs::path values, so a plain
    // comparison would miss that they name one folder and the files would be copied onto
    // themselves.
    auto next = mirelo::migrate_storage_root(old, (tmp / "root").string() + "/", true);
    ASSERT_TRUE(next) << next.error().debug();
    EXPECT_EQ(read_text(old.packages / "p" / "package.json"), "{}");
    // The same root is still laid out: cache did not exist before the call.
    EXPECT_TRUE(fs::is_directory(next->cache));
}

// registry is missing from the old root. That is no error, and the new root gets an empty registry
// folder from its own layout.
TEST_F(StorageTest, MigrationCopiesOnlyTheFoldersThatExist) {
    auto old = layout_for_root(tmp / "old");
    write_text(old.packages / "lua" / "x", "1");
    write_text(old.config / "runtimes.json", "2");
    auto next = mirelo::migrate_storage_root(old, tmp / "new", true);
    ASSERT_TRUE(next) << next.error().debug();
    EXPECT_EQ(read_text(next->packages / "lua" / "x"), "1");
    EXPECT_EQ(read_text(next->config / "runtimes.json"), "2");
    EXPECT_TRUE(fs::is_empty(next->registry));
}

// Without copying, the new packages folder exists but is empty, though the old one holds a file.
TEST_F(StorageTest, MigrationWithoutTheFlagOnlyLaysOutTheNewRoot) {
    auto old = layout_for_root(tmp / "old");
    write_text(old.packages / "lua" / "x", "1");
    auto next = mirelo::migrate_storage_root(old, tmp / "new", false);
    ASSERT_TRUE(next);
    EXPECT_TRUE(fs::is_directory(next->logs));
    EXPECT_TRUE(fs::is_empty(next->packages));
}

// A target inside a copied folder would make the copy walk into its own output. The check has to
// see through spelling and links: "old/./registry/../registry/a" comes down to old/registry/a, and
// registry-link/b resolves to old/registry/b. A target equal to a copied folder counts as inside
// it.
TEST_F(StorageTest, MigrationRefusesANewRootInsideACopiedFolder) {
    auto old = layout_for_root(tmp / "old");
    write_text(old.packages / "lua" / "x", "1");
    fs::create_directories(old.registry);
    fs::create_directories(old.config);
    fs::create_symlink(old.registry, tmp / "registry-link");
    // A new root whose own packages folder is a link into the old one.
    fs::create_directories(tmp / "linked");
    // This root lies outside the old one, but its packages folder would resolve to
    // old/packages/lua, so the folders under the new root need checking and not just the root
    // itself.
    fs::create_directory_symlink(old.packages / "lua", tmp / "linked" / "packages");
    const std::pair<fs::path, fs::path> cases[] = {
        {old.packages / "inner", old.packages},
        {old.config, old.config},
        {tmp / "old/./registry/../registry/a", old.registry},
        {tmp / "registry-link" / "b", old.registry},
        {tmp / "linked", old.packages},
    };
    for (const auto& [target, folder] : cases) {
        auto next = mirelo::migrate_storage_root(old, target, true);
        ASSERT_FALSE(next) << target;
        // The message quotes the target as it was passed in, not its resolved form, and names the
        // copied folder by its path in the old layout.
        EXPECT_EQ(next.error().display(), "Invalid path: The new storage root " + target.string() +
                                              " would lie inside " + folder.string() +
                                              ", which is copied to it");
        // The refusal has to come before the new root is laid out, otherwise config would already
        // exist in it.
        EXPECT_FALSE(fs::exists(target / "config")) << target;
    }
    // Without migration nothing is copied, so such a root is fine; so is one inside a
    // folder that is not copied.
    EXPECT_TRUE(mirelo::migrate_storage_root(old, old.packages / "inner", false));
    // The call before this one creates config under old.packages / "inner", which the loop's first
    // case expects to be absent, so these two calls must follow the loop.
    EXPECT_TRUE(mirelo::migrate_storage_root(old, old.cache / "inner", true));
    // A copied folder that does not exist yet is refused too: laying out the new root
    // inside it would create it, and the copy would then walk into its own output.
    fs::remove(tmp / "registry-link");
    fs::remove_all(old.registry);
    auto inside_missing = mirelo::migrate_storage_root(old, old.registry / "new", true);
    ASSERT_FALSE(inside_missing);
    EXPECT_EQ(inside_missing.error().kind(), ErrorKind::InvalidPath);
    EXPECT_FALSE(fs::exists(old.registry));
}

// Copies into a folder that already exists, merging with what is there. A link to a file arrives
// as a regular file with the target's content.
TEST_F(StorageTest, CopyDirRecursiveCopiesTreesAndLinkTargetsAndOverwrites) {
    auto src = tmp / "src";
    write_text(src / "a.txt", "a");
    // The length is given because the text starts with a zero byte: built from the literal alone,
    // the string would be empty and the check for binary content would prove nothing.
    write_text(src / "sub" / "deeper" / "b.bin", std::string("\0\1\2", 3));
    fs::create_directories(src / "empty");
    fs::create_symlink(src / "a.txt", src / "link");
    auto dst = tmp / "out" / "dst";
    // Longer than the new "a", so a copy that did not cut the file short would leave a tail
    // behind.
    write_text(dst / "a.txt", "old content that is longer");

    ASSERT_TRUE(mirelo::copy_dir_recursive(src, dst));
    EXPECT_EQ(read_text(dst / "a.txt"), "a");
    EXPECT_EQ(read_text(dst / "sub" / "deeper" / "b.bin"), std::string("\0\1\2", 3));
    EXPECT_TRUE(fs::is_directory(dst / "empty"));
    // symlink_status() looks at the entry itself. Asking the path directly would follow a link and
    // be true for a copied link as well.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dst / "link")));
    EXPECT_EQ(read_text(dst / "link"), "a");

    auto missing = mirelo::copy_dir_recursive(tmp / "nothing", tmp / "d2");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
}

// The function reports no errors: a missing folder, an empty one and a plain file give 0 alike. In
// the tree, 100 and 23 bytes at different depths add up to 123, and the folders themselves add
// nothing.
TEST_F(StorageTest, DirSizeCountsFileBytesOnly) {
    EXPECT_EQ(mirelo::dir_size(tmp / "missing"), 0u);
    fs::create_directories(tmp / "empty");
    EXPECT_EQ(mirelo::dir_size(tmp / "empty"), 0u);
    write_text(tmp / "file", "12345");
    EXPECT_EQ(mirelo::dir_size(tmp / "file"), 0u); // not a folder: cannot be listed

    auto d = tmp / "tree";
    write_text(d / "a", std::string(100, 'a'));
    write_text(d / "x" / "y" / "b", std::string(23, 'b'));
    fs::create_directories(d / "x" / "z");
    EXPECT_EQ(mirelo::dir_size(d), 123u);
}

TEST_F(StorageTest, DirSizeFollowsFolderLinksButNotAroundACycle) {
    auto d = tmp / "tree";
    write_text(d / "a" / "f", std::string(10, 'f'));
    write_text(tmp / "outside" / "g", std::string(7, 'g'));
    fs::create_directory_symlink(tmp / "outside", d / "to-outside");
    fs::create_directory_symlink(d, d / "a" / "back-to-top");
    fs::create_directory_symlink(d / "a", d / "a" / "self");

    // The links into folders being measured count nothing; the one to a folder
    // outside is followed.
    EXPECT_EQ(mirelo::dir_size(d), 17u);
}

TEST_F(StorageTest, DirSizeCountsAFileLinkAsItself) {
    auto d = tmp / "tree";
    write_text(tmp / "big", std::string(1000, 'x'));
    fs::create_directories(d);
    fs::create_symlink(tmp / "big", d / "link");
    // On Linux a symbolic link's own size is the length of the path it stores, so that length is
    // expected and not the 1000 bytes of the file behind it. Links to folders are treated
    // differently and followed.
    EXPECT_EQ(mirelo::dir_size(d), (tmp / "big").string().size());
}

TEST_F(StorageTest, ClearCacheDirsEmptiesCacheAndDownloads) {
    auto data = layout_for_root(tmp / "root");
    // Neither folder exists yet: the call succeeds with 0 freed and does not create them.
    auto freed = mirelo::clear_cache_dirs(data);
    ASSERT_TRUE(freed);
    EXPECT_EQ(*freed, 0u);
    EXPECT_FALSE(fs::exists(data.cache));
    EXPECT_FALSE(fs::exists(data.downloads));

    write_text(data.cache / "ten", std::string(10, 'c'));
    write_text(data.downloads / "one" / "two" / "twenty", std::string(20, 'd'));
    write_text(data.packages / "kept", "k");
    freed = mirelo::clear_cache_dirs(data);
    ASSERT_TRUE(freed);
    // 10 bytes from cache plus 20 from the nested file in downloads. The two folders exist
    // afterwards, empty, and packages is untouched.
    EXPECT_EQ(*freed, 30u);
    EXPECT_TRUE(fs::is_directory(data.cache));
    EXPECT_TRUE(fs::is_empty(data.cache));
    EXPECT_TRUE(fs::is_directory(data.downloads));
    EXPECT_TRUE(fs::is_empty(data.downloads));
    EXPECT_EQ(read_text(data.packages / "kept"), "k");
}

TEST_F(StorageTest, WalkNextEntryYieldsEachEntryOnceThenStaysExhausted) {
    write_text(tmp / "d" / "a", "");
    write_text(tmp / "d" / "b", "");
    fs::directory_iterator listing(tmp / "d");
    std::vector<std::string> names;
    while (auto e = mirelo::walk_next_entry(listing)) {
        names.push_back(e->path().filename().string());
    }
    // A directory iterator promises no order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    // Incrementing an end iterator is undefined, so the helper has to notice the end on a repeated
    // call as well and return nullopt again.
    EXPECT_EQ(mirelo::walk_next_entry(listing), std::nullopt);
}

// ---- the web view's folder ---------------------------------------------------------------

namespace {

class WebDataTest : public StorageTest {
protected:
    // A start-up as the program does it: the core, then the web view's folder.
    fs::path start() {
        // The order matters: core_new() settles the storage root, and the web view's folder is
        // prepared from the data of that core.
        auto core = mirelo::core_new(program_dir);
        EXPECT_TRUE(core.has_value());
        auto folder = mirelo::prepare_web_data_folder(mirelo::core_data(**core), program_dir);
        EXPECT_TRUE(folder.has_value()) << (folder ? "" : folder.error().debug());
        // The previous start's core is let go here, after the new one and its folder are ready.
        // Tests use last_core to move the root and then call start() again as a restart.
        last_core = std::move(*core);
        return folder.value_or(fs::path());
    }

    // Built from the default root, so it stays the same when a different storage root is chosen.
    fs::path fixed() const { return default_root() / "webview"; }
    // What the page wrote: its local storage, as the web view keeps it.
    static fs::path page_file(const fs::path& folder) {
        return folder / "localstorage" / "mirelo_app_0.localstorage";
    }

    std::shared_ptr<mirelo::MireloCore> last_core;
};

} // namespace

TEST_F(WebDataTest, MovingOrResettingTheRootKeepsThePagesDataAcrossARestart) {
    // An ASSERT inside one of these lambdas leaves the lambda and not the test, so the restart
    // below still runs after a failed move.
    const std::function<void(mirelo::MireloCore&)> moves[] = {
        [&](mirelo::MireloCore& c) {
            ASSERT_TRUE(mirelo::core_set_storage_root(c, tmp / "m1", true));
        },
        [&](mirelo::MireloCore& c) {
            ASSERT_TRUE(mirelo::core_set_storage_root(c, tmp / "m2", false));
        },
        [&](mirelo::MireloCore& c) { ASSERT_TRUE(mirelo::core_reset_storage_root(c)); },
    };
    const fs::path first = start();
    EXPECT_EQ(first, fixed());
    write_text(page_file(first), "settings");
    int n = 0;
    for (const auto& move : moves) {
        SCOPED_TRACE(n++);
        move(*last_core);
        const fs::path again = start();
        EXPECT_EQ(again, fixed());
        EXPECT_EQ(read_text(page_file(again)), "settings");
        // A chosen root must hold no webview folder. After the reset the root is the default one,
        // where the fixed folder rightly lives, so the second half of the condition exempts that
        // round.
        EXPECT_FALSE(fs::exists(mirelo::core_data(*last_core).root / "webview") &&
                     mirelo::core_data(*last_core).root != default_root());
    }
}

// What decides is the mark file, not whether the fixed folder holds data: unmarked data there is
// set aside in webview-earlier and the old folder takes its place, while marked data stays and the
// old folder is ignored.
TEST_F(WebDataTest, TheFolderOfTheEarlierLayoutIsTakenOverOnce) {
    struct Case {
        const char* name;
        bool stale_fixed;    // the fixed folder already holds data, without the mark
        bool marked;         // a start with the fixed folder has happened before
        const char* found;   // what the page finds after the start
        bool old_left;       // the old folder is still under the root
        const char* earlier; // what lies in webview-earlier ("" for nothing)
    };
    const Case cases[] = {
        {"only the old folder", false, false, "old", false, ""},
        {"a stale fixed folder goes aside", true, false, "old", false, "stale"},
        {"once marked, nothing is taken", true, true, "stale", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(tmp / "data");
        const fs::path root = tmp / "chosen";
        fs::remove_all(root);
        // The pieces join to {"storage_root": "<root>"}. The path goes in unescaped, so it must
        // contain no quote or backslash.
        write_text(storage_location(), R"({"storage_root": ")" + root.string() + R"("})");
        write_text(page_file(root / "webview"), "old");
        if (c.stale_fixed) {
            write_text(page_file(fixed()), "stale");
        }
        if (c.marked) {
            write_text(fixed() / ".fixed-folder", "");
        }
        const fs::path folder = start();
        EXPECT_EQ(folder, fixed());
        EXPECT_EQ(read_text(page_file(folder)), c.found);
        EXPECT_EQ(fs::exists(root / "webview"), c.old_left);
        const fs::path earlier = default_root() / "webview-earlier";
        // The stale folder is moved aside whole, so its page file has the same place inside
        // webview-earlier. A missing folder is read as "" to match the table.
        EXPECT_EQ(fs::exists(earlier) ? read_text(page_file(earlier)) : "", c.earlier);
        // A second start changes nothing, even when an old folder turns up again.
        write_text(page_file(root / "webview"), "ancient");
        // The first start has left the mark, so "ancient" is not picked up: in the first case the
        // page still finds "old".
        EXPECT_EQ(read_text(page_file(start())), c.found);
    }
}

// A folder called webview under the chosen root may be the user's own. A single foreign file keeps
// the whole folder from being taken, even beside genuine web view data, and an empty folder stays
// too.
TEST_F(WebDataTest, AFolderThatHoldsNoWebViewDataIsLeftAlone) {
    struct Case {
        const char* name;
        std::vector<const char*> files; // under the folder, each holding its own name
    };
    const Case cases[] = {
        {"someone's own pages", {"index.html", "css/site.css"}},
        {"web view data beside a page of one's own",
         {"localstorage/mirelo_app_0.localstorage", "index.html"}},
        {"an empty folder", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(tmp / "data");
        const fs::path root = tmp / "code";
        fs::remove_all(root);
        write_text(storage_location(), R"({"storage_root": ")" + root.string() + R"("})");
        fs::create_directories(root / "webview");
        for (const char* file : c.files) {
            write_text(root / "webview" / file, file);
        }
        // The second round makes sure that a start which left the folder alone does not lead the
        // next one to take it.
        for (int start_up = 0; start_up < 2; ++start_up) {
            const fs::path folder = start();
            EXPECT_EQ(folder, fixed());
            EXPECT_TRUE(fs::is_directory(root / "webview"));
            for (const char* file : c.files) {
                EXPECT_EQ(read_text(root / "webview" / file), file);
                EXPECT_FALSE(fs::exists(folder / file));
            }
        }
    }
}

// Permission bits do not hold root back, so the save has to run as an ordinary user. The outcome
// wanted is a working folder, the one under the root, together with a logged reason, and not a
// failure.
TEST_F(WebDataTest, ADataFolderThatCannotBeWrittenLeavesThePagesDataUnderTheRoot) {
    auto user = mirelo::test::unprivileged_user();
    if (!user) {
        GTEST_SKIP() << mirelo::test::kNoUnprivilegedUser;
    }
    mirelo::test::open_to_all(tmp.path());
    struct Case {
        const char* name;
        bool fixed_is_roots; // the fixed folder, in use before, is root's; else the data
                             // folder is root's and holds nothing
    };
    const Case cases[] = {
        {"the data folder takes no folder", false},
        {"the fixed folder is another user's", true},
    };
    const fs::path root = tmp / "chosen";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(tmp / "data");
        fs::remove_all(root);
        fs::create_directories(tmp / "data");
        // In this case the user owns the data folder and the default root, but the fixed folder
        // and its mark stay with the process that made them. In the other case the data folder
        // itself is not the user's, so nothing can be created in it.
        if (c.fixed_is_roots) {
            write_text(fixed() / ".fixed-folder", "");
            ::chown((tmp / "data").c_str(), user->uid, user->gid);
            ::chown(default_root().c_str(), user->uid, user->gid);
        }
        write_text(page_file(root / "webview"), "old");
        // The recursive listing yields what lies under root but not root itself, which is why root
        // gets its own chown after the loop.
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            ::chown(e.path().c_str(), user->uid, user->gid);
        }
        ::chown(root.c_str(), user->uid, user->gid);

        const std::string answer = mirelo::test::run_as(*user, {}, 022, [&] {
            std::ostringstream log;
            // An extra sink collects the log text, so that the chosen path, on the first line, and
            // the warning after it travel back in one string.
            mirelo::named_logger("mirelo_core::storage")
                ->sinks()
                .push_back(std::make_shared<spdlog::sinks::ostream_sink_mt>(log));
            // The layout is handed over directly, so this case needs no core and no stored choice.
            auto folder = mirelo::prepare_web_data_folder(layout_for_root(root), program_dir);
            return (folder ? folder->string() : "failed: " + folder.error().display()) + "\n" +
                   log.str();
        });
        const std::string expected = (root / "webview").string() + "\n";
        EXPECT_EQ(answer.substr(0, expected.size()), expected) << answer;
        EXPECT_NE(answer.find("The web view's data folder " + fixed().string() +
                              " cannot be written (Permission denied)"),
                  std::string::npos)
            << answer;
        EXPECT_EQ(read_text(page_file(root / "webview")), "old");
    }
}

namespace {

// The chosen root on a file system of its own, so that the takeover copies the folder
// an earlier build kept there.
class WebDataAcrossDisksTest : public WebDataTest {
protected:
    // A rename cannot cross file systems, so with the root on its own tmpfs the takeover must copy
    // and then remove. Where mounting is not possible the tests are skipped.
    void SetUp() override {
        if (!other.tmpfs(tmp / "other", 64 << 20)) {
            GTEST_SKIP() << other.why();
        }
        write_text(storage_location(), R"({"storage_root": ")" + root.string() + R"("})");
    }

    // The earlier build's folder afresh, with the page's settings and `entries` files
    // more; nothing in the fixed folder.
    void lay_out_old_folder(int entries) {
        // Removing the data folder also removes the mark, without which a later round would take
        // nothing over.
        fs::remove_all(tmp / "data");
        fs::remove_all(root);
        write_text(page_file(root / "webview"), "settings");
        const fs::path many = root / "webview" / "localstorage" / "many";
        fs::create_directories(many);
        // The files are empty: what stretches the copying and removing is the number of entries,
        // not their size.
        for (int i = 0; i < entries; ++i) {
            write_text(many / std::to_string(i), "");
        }
    }

    // A start of the program in a child process, once `after` has returned there.
    static pid_t start_in_child(const std::function<void()>& after, const fs::path& app) {
        // The child ends in _exit(), so it does not return into the test or run the fixture's
        // destructors on folders the parent still uses. It reports nothing either: the parent
        // judges by what is on disk.
        const pid_t pid = ::fork();
        if (pid == 0) {
            after();
            auto core = mirelo::core_new(app);
            if (core) {
                (void)mirelo::prepare_web_data_folder(mirelo::core_data(**core), app);
            }
            ::_exit(0);
        }
        return pid;
    }

    // What the page finds in the fixed folder: its settings and how many files more.
    void expect_moved_whole(int entries) {
        EXPECT_EQ(read_text(page_file(fixed())), "settings");
        std::error_code ec;
        // With an error code, a missing folder gives an end iterator and a count of 0 instead of
        // an exception, so the test fails with a number.
        EXPECT_EQ(std::distance(fs::directory_iterator(fixed() / "localstorage" / "many", ec),
                                fs::directory_iterator()),
                  entries);
        EXPECT_TRUE(fs::exists(fixed() / ".fixed-folder"));
        // If a start had taken the freshly moved folder for stale data, it would have been set
        // aside here.
        EXPECT_FALSE(fs::exists(default_root() / "webview-earlier"));
    }

    // As a member of the derived class this is destroyed before the inherited tmp, under which it
    // is mounted.
    mirelo::test::Mount other;
    fs::path root = tmp / "other" / "root";
};

} // namespace

TEST_F(WebDataAcrossDisksTest, AStartKilledWhileRemovingTheOldCopyLeavesTheWholeCopyInUse) {
    // Enough entries that removing them takes a while.
    constexpr int kEntries = 40'000;
    lay_out_old_folder(kEntries);
    const pid_t pid = start_in_child([] {}, program_dir);
    std::error_code ec;
    // Polls without sleeping, to strike soon after the folder shows up. The test relies on the
    // fixed folder appearing under its name only once the copy is whole, so that what the kill
    // interrupts is the removal of the old one.
    while (!fs::is_directory(fixed(), ec)) {
        int status = 0;
        // WNOHANG makes waitpid return 0 while the child runs. Without this check, a start that
        // ended without moving the folder would leave the loop spinning for ever.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            FAIL() << "the start ended before the folder moved";
        }
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Read before the next start, which may change the old folder. If it is already gone, the
    // child had finished removing it and the kill interrupted nothing.
    const bool killed_midway = fs::exists(root / "webview");

    EXPECT_EQ(start(), fixed());
    expect_moved_whole(kEntries);
    EXPECT_TRUE(killed_midway) << "the start finished before it was killed: nothing was tried";
}

TEST_F(WebDataAcrossDisksTest, TwoStartsAtOnceTakeTheOldFolderOverOnceAndWhole) {
    constexpr int kEntries = 3'000;
    // The second start begins a little later each round, so that it meets the first at
    // each step of the move: copying, renaming into place, removing the old copy.
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        lay_out_old_folder(kEntries);
        // The pipe is a starting gate. A read sees the end when the last write end is closed, so
        // each child closes its inherited copy and the parent closes its own once both have been
        // forked.
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        pid_t starts[2];
        for (int n = 0; n < 2; ++n) {
            starts[n] = start_in_child(
                [&] {
                    ::close(go[1]);
                    char c;
                    (void)::read(go[0], &c, 1); // both begin when the pipe closes
                    // The first start (n = 0) does not wait. The second waits round times 40 ms: 0
                    // in round 0, 120 in round 3 and 280 in round 7.
                    std::this_thread::sleep_for(std::chrono::milliseconds(n * round * 40));
                },
                program_dir);
        }
        ::close(go[0]);
        ::close(go[1]);
        for (pid_t pid : starts) {
            ::waitpid(pid, nullptr, 0);
        }
        expect_moved_whole(kEntries);
        // Unlike after the kill, both starts ran to their end, so the old folder must be gone as
        // well.
        EXPECT_FALSE(fs::exists(root / "webview"));
    }
}

// Portable data must travel with the program: nothing is moved to the per-user folder, and that
// folder is not even created.
TEST_F(WebDataTest, PortableModeKeepsItInThePortableFolder) {
    fs::create_directories(program_dir / "MireloData");
    write_text(page_file(program_dir / "MireloData" / "webview"), "portable");
    const fs::path folder = start();
    EXPECT_EQ(folder, program_dir / "MireloData" / "webview");
    EXPECT_EQ(read_text(page_file(folder)), "portable");
    EXPECT_FALSE(fs::exists(fixed()));
}
