/*
 * Checks the project tree and the create, delete and rename operations on real temporary folders.
 * The tree tests build a layout, list it through tree_of and compare names, counts and JSON; they
 * fix which names are hidden, the sort order, the depth of eight and the limit of 2500 entries.
 * The operation tests look at the disk afterwards, because the main rules are that existing
 * entries are not replaced and that links are handled as links, not as what they point to.
 */
#include "mirelo/files.hpp"

#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "mirelo_test.hpp"

namespace fs = std::filesystem;
using mirelo::FileTreeNode;
using mirelo::test::TempDir;
using mirelo::test::write_text;

namespace {

// Lists the direct children in tree order. The node must have a list of children; a file or a link
// has none to dereference.
std::vector<std::string> child_names(const FileTreeNode& node) {
    std::vector<std::string> out;
    for (const auto& c : *node.children) {
        out.push_back(c.name);
    }
    return out;
}

// Counts everything below the node but not the node itself. A folder that holds one folder with
// one file gives 1 + (1 + 0) = 2.
std::size_t count_entries(const FileTreeNode& node) {
    std::size_t n = 0;
    if (node.children) {
        for (const auto& c : *node.children) {
            n += 1 + count_entries(c);
        }
    }
    return n;
}

// Turns a failed listing into an exception carrying its text, so the test fails with the reason
// and the callers can use the tree at once.
FileTreeNode tree_of(const fs::path& root) {
    auto tree = mirelo::list_directory_tree(root);
    if (!tree) {
        throw std::runtime_error(tree.error().display());
    }
    return *tree;
}

} // namespace

// Seven of the hidden names are made as folders and three as plain files, so hiding does not
// depend on the type. "Build", "Node_Modules" and "DIST" differ from hidden names in case alone
// and stay visible.
TEST(ProjectTreeTest, HidesTheTenNamesExactlyAndShowsOtherDotNames) {
    TempDir dir;
    for (const char* name : {"node_modules", ".git", "target", ".next", ".venv", "__pycache__",
                             ".cache", "Build", "Node_Modules"}) {
        fs::create_directory(dir / name);
    }
    for (const char* name : {"dist", ".DS_Store", "build", ".gitignore", ".env", "DIST"}) {
        write_text(dir / name, "x");
    }
    write_text(dir / "node_modules" / "pkg" / "index.js", "x"); // never counted or shown

    auto tree = tree_of(dir.path());
    EXPECT_EQ(child_names(tree),
              (std::vector<std::string>{"Build", "Node_Modules", ".env", ".gitignore", "DIST"}));
    EXPECT_EQ(count_entries(tree), 5u);
}

TEST(ProjectTreeTest, SortsFoldersFirstThenByLowerCasedName) {
    TempDir dir;
    fs::create_directory(dir / "b");
    fs::create_directory(dir / "A");
    write_text(dir / "a.txt", "x");
    write_text(dir / "B.md", "x");
    write_text(dir / "a", "x");                // a prefix sorts before the longer name
    write_text(dir / "\xC3\x84pfel.txt", "x"); // "Äpfel": lower-cased beyond ASCII
    write_text(dir / "\xC3\xA4nder.txt", "x"); // "änder"
    write_text(dir / "zebra.txt", "x");

    auto tree = tree_of(dir.path());
    // Names compare by the bytes of their lower-cased form, so both umlaut names begin with C3 A4
    // and come after "zebra.txt"; then "n" sorts before "p". Lower-casing ASCII alone would leave
    // C3 84 in "Äpfel" and put it first.
    EXPECT_EQ(child_names(tree),
              (std::vector<std::string>{"A", "b", "a", "a.txt", "B.md", "zebra.txt",
                                        "\xC3\xA4nder.txt", "\xC3\x84pfel.txt"}));
    const auto& a = tree.children->at(0);
    EXPECT_TRUE(a.is_dir);
    // An empty folder has an empty list, while a file has no list. The JSON form shows the
    // difference as [] and null.
    ASSERT_TRUE(a.children.has_value());
    EXPECT_TRUE(a.children->empty());
    const auto& file = tree.children->at(3);
    EXPECT_FALSE(file.is_dir);
    EXPECT_FALSE(file.children.has_value());
}

TEST(ProjectTreeTest, ShowsFoldersDownToDepthEightWithTheDeepestOneUnread) {
    TempDir dir;
    fs::path p = dir.path();
    for (int depth = 1; depth <= 9; ++depth) {
        p /= fmt::format("l{}", depth);
    }
    fs::create_directories(p);
    // The path ends in l9, so its parent is l8, and this file lies at depth 9 despite its name.
    // The next one lies in l7, at depth 8.
    write_text(p.parent_path() / "in-depth-8.txt", "x");
    write_text(p.parent_path().parent_path() / "at-depth-8.txt", "x");

    const FileTreeNode* node = nullptr;
    auto tree = tree_of(dir.path());
    node = &tree;
    // Walks down by name, as l7 holds a file beside l8. The nine entries counted below are the
    // folders l1 to l8 and at-depth-8.txt.
    for (int depth = 1; depth <= 8; ++depth) {
        ASSERT_TRUE(node->children.has_value());
        const FileTreeNode* next = nullptr;
        for (const auto& c : *node->children) {
            if (c.name == fmt::format("l{}", depth)) {
                next = &c;
            }
        }
        ASSERT_NE(next, nullptr) << "depth " << depth;
        node = next;
    }
    // l7 (depth 7) was read, so its file at depth 8 is there; l8 (depth 8) was not.
    EXPECT_EQ(count_entries(tree), 9u);
    // A folder left unread has an empty list, not a missing one, so it looks like an empty folder.
    ASSERT_TRUE(node->children.has_value());
    EXPECT_TRUE(node->children->empty());
}

TEST(ProjectTreeTest, AFolderOfThreeThousandFilesShowsTheFirst2500InOrder) {
    TempDir dir;
    // Creates the names from f2999 down to f0000, so that a listing cut off before sorting would
    // be unlikely to keep the right ones.
    for (int i = 0; i < 3000; ++i) {
        write_text(dir / fmt::format("f{:04}.txt", 2999 - i), "");
    }
    auto tree = tree_of(dir.path());
    ASSERT_EQ(tree.children->size(), 2500u);
    EXPECT_EQ(tree.children->front().name, "f0000.txt");
    EXPECT_EQ(tree.children->back().name, "f2499.txt");
}

TEST(ProjectTreeTest, LimitStopsEveryLevelAndA2500thFolderIsAppendedUnread) {
    TempDir dir;
    // The folder "a" and its 2498 files make 2499 entries, which leaves room for "b" alone. Its
    // inside.txt and the later z.txt fall past the limit, so "a" is read to its end before "b" is
    // added.
    for (int i = 0; i < 2498; ++i) {
        write_text(dir / "a" / fmt::format("f{:04}", i), "");
    }
    write_text(dir / "b" / "inside.txt", "");
    write_text(dir / "z.txt", "");

    auto tree = tree_of(dir.path());
    EXPECT_EQ(count_entries(tree), 2500u);
    ASSERT_EQ(child_names(tree), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(tree.children->at(0).children->size(), 2498u);
    const auto& b = tree.children->at(1);
    ASSERT_TRUE(b.children.has_value());
    EXPECT_TRUE(b.children->empty());
}

TEST(ProjectTreeTest, LinksAreLeavesAndNeverFollowed) {
    TempDir dir;
    TempDir outside;
    write_text(outside / "secret.txt", "x");
    fs::create_directory(dir / "real");
    fs::create_directory_symlink(outside.path(), dir / "out");
    fs::create_symlink(dir / "missing", dir / "dangling");

    auto tree = tree_of(dir.path());
    // The link to a folder sorts among the files, after "real", because it is not counted as a
    // folder.
    ASSERT_EQ(child_names(tree), (std::vector<std::string>{"real", "dangling", "out"}));
    for (int i : {1, 2}) {
        const auto& link = tree.children->at(i);
        EXPECT_FALSE(link.is_dir);
        EXPECT_FALSE(link.children.has_value());
    }
    nlohmann::ordered_json j = tree.children->at(2);
    EXPECT_EQ(j.dump(),
              fmt::format(R"({{"name":"out","path":"{}","is_dir":false,"children":null}})",
                          (dir / "out").string()));
}

TEST(ProjectTreeTest, RootPathIsKeptAsGivenAndChildrenJoinOntoIt) {
    TempDir dir;
    write_text(dir / "proj" / "main.lua", "");
    std::string given = (dir / "proj").string() + "/";

    auto tree = tree_of(given);
    EXPECT_EQ(tree.name, "proj");
    EXPECT_EQ(tree.path, given);
    EXPECT_TRUE(tree.is_dir);
    ASSERT_EQ(tree.children->size(), 1u);
    // The given path ends in a slash already, so the child's name joins on without a second one.
    EXPECT_EQ(tree.children->front().path, given + "main.lua");

    // No last component to take: the whole path is the name.
    std::string up = (dir / "proj").string() + "/..";
    EXPECT_EQ(tree_of(up).name, up);
    nlohmann::ordered_json j = tree;
    EXPECT_EQ(j.dump(),
              fmt::format(
                  R"({{"name":"proj","path":"{0}","is_dir":true,"children":[)"
                  R"({{"name":"main.lua","path":"{0}main.lua","is_dir":false,"children":null}}]}})",
                  given));
}

TEST(ProjectTreeTest, RootThatIsNotAFolderIsNotFound) {
    TempDir dir;
    write_text(dir / "file.txt", "x");
    for (const fs::path& p : {dir / "missing", dir / "file.txt"}) {
        auto tree = mirelo::list_directory_tree(p);
        ASSERT_FALSE(tree.has_value());
        EXPECT_EQ(tree.error().display(), "Not found: Directory does not exist: " + p.string());
    }
    // A link to a folder is followed for the root itself.
    fs::create_directory(dir / "real");
    write_text(dir / "real" / "x.txt", "");
    fs::create_directory_symlink(dir / "real", dir / "link");
    EXPECT_EQ(tree_of(dir / "link").children->size(), 1u);
}

TEST(ProjectTreeTest, NamesThatAreNotUtf8AreShownWithReplacement) {
    TempDir dir;
    write_text(dir / "bad\xFFname.txt", "");
    auto tree = tree_of(dir.path());
    ASSERT_EQ(tree.children->size(), 1u);
    EXPECT_EQ(tree.children->front().name, "bad\xEF\xBF\xBDname.txt");
    // The JSON library throws when it dumps a string that is not UTF-8, so the path has to be
    // cleaned up as well as the name.
    EXPECT_NO_THROW(nlohmann::ordered_json(tree).dump());
}

TEST(FsEntryTest, CreateMakesMissingParentsAndNeverReplaces) {
    TempDir dir;
    auto file = dir / "x" / "y" / "new.txt";
    ASSERT_TRUE(mirelo::fs_create_entry(file, false).has_value());
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(fs::file_size(file), 0u);

    auto folder = dir / "p" / "q";
    ASSERT_TRUE(mirelo::fs_create_entry(folder, true).has_value());
    EXPECT_TRUE(fs::is_directory(folder));

    write_text(file, "keep");
    fs::create_symlink(dir / "target-of-dangling", dir / "dangling");
    // An existing entry blocks the new one whatever type is asked for. The dangling link needs a
    // look at the link itself: a check that follows it would find nothing, and the create could
    // then make the link's target.
    for (auto [p, is_dir] : {std::pair{file, false}, std::pair{file, true},
                             std::pair{folder, false}, std::pair{dir / "dangling", false}}) {
        auto r = mirelo::fs_create_entry(p, is_dir);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().display(), "Invalid path: Already exists: " + p.string());
    }
    EXPECT_EQ(mirelo::test::read_text(file), "keep");
    EXPECT_FALSE(fs::exists(dir / "target-of-dangling"));
}

TEST(FsEntryTest, CreateUnderAFileFailsWithIo) {
    TempDir dir;
    write_text(dir / "f", "x");
    // The parent is a regular file, so the path can't exist and the failure is an I/O error, not
    // "Already exists".
    auto r = mirelo::fs_create_entry(dir / "f" / "child", false);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), mirelo::ErrorKind::Io);
}

TEST(FsEntryTest, DeleteRemovesFilesAndFoldersAndNeverFollowsLinks) {
    TempDir dir;
    TempDir outside;
    write_text(outside / "keep" / "precious.txt", "x");

    write_text(dir / "f.txt", "x");
    ASSERT_TRUE(mirelo::fs_delete_entry(dir / "f.txt").has_value());
    EXPECT_FALSE(fs::exists(dir / "f.txt"));

    // A folder holding a link out of it: the link goes, what it names stays.
    write_text(dir / "tree" / "a" / "b.txt", "x");
    // One link to a folder lies deep in the tree and one to a file near its top; a delete that
    // followed either would reach precious.txt.
    fs::create_directory_symlink(outside.path(), dir / "tree" / "a" / "out");
    fs::create_symlink(outside / "keep" / "precious.txt", dir / "tree" / "file-link");
    ASSERT_TRUE(mirelo::fs_delete_entry(dir / "tree").has_value());
    EXPECT_FALSE(fs::exists(dir / "tree"));
    EXPECT_TRUE(fs::exists(outside / "keep" / "precious.txt"));

    // A link to a folder, named with or without a trailing slash, is removed as a link.
    fs::create_directory_symlink(outside / "keep", dir / "link");
    // With a trailing slash the system resolves the link to its folder, so the slash has to go
    // before the path is examined or removed.
    ASSERT_TRUE(mirelo::fs_delete_entry((dir / "link").string() + "/").has_value());
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
    EXPECT_TRUE(fs::exists(outside / "keep" / "precious.txt"));

    fs::create_symlink(dir / "nothing", dir / "dangling");
    ASSERT_TRUE(mirelo::fs_delete_entry(dir / "dangling").has_value());
    // symlink_status looks at the link itself. A plain exists would follow it to the missing
    // target and report false even if the link were still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "dangling")));
}

TEST(FsEntryTest, DeleteOfAMissingPathIsNotFound) {
    TempDir dir;
    auto r = mirelo::fs_delete_entry(dir / "missing");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "Not found: Path does not exist: " + (dir / "missing").string());
}

TEST(FsEntryTest, RenameMovesAndRefusesToReplace) {
    TempDir dir;
    write_text(dir / "a.txt", "a");
    write_text(dir / "b.txt", "b");
    fs::create_directory(dir / "folder");

    // A POSIX rename silently replaces an existing file, so the destination has to be checked
    // first. Both files must keep their content.
    auto onto = mirelo::fs_rename_entry(dir / "a.txt", dir / "b.txt");
    ASSERT_FALSE(onto.has_value());
    EXPECT_EQ(onto.error().display(),
              "Invalid path: Destination already exists: " + (dir / "b.txt").string());
    auto onto_folder = mirelo::fs_rename_entry(dir / "a.txt", dir / "folder");
    ASSERT_FALSE(onto_folder.has_value());
    EXPECT_EQ(onto_folder.error().kind(), mirelo::ErrorKind::InvalidPath);
    EXPECT_EQ(mirelo::test::read_text(dir / "a.txt"), "a");
    EXPECT_EQ(mirelo::test::read_text(dir / "b.txt"), "b");

    auto missing = mirelo::fs_rename_entry(dir / "none", dir / "c.txt");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().display(),
              "Not found: Path does not exist: " + (dir / "none").string());

    // A rename does not make missing parent folders, unlike fs_create_entry, so the system's own
    // error comes through.
    auto no_folder = mirelo::fs_rename_entry(dir / "a.txt", dir / "nowhere" / "a.txt");
    ASSERT_FALSE(no_folder.has_value());
    EXPECT_EQ(no_folder.error().display(), "I/O error: No such file or directory");

    // Works just because the refused renames above left a.txt in place. The folder that receives
    // it is then renamed with its content.
    ASSERT_TRUE(mirelo::fs_rename_entry(dir / "a.txt", dir / "folder" / "moved.txt").has_value());
    EXPECT_FALSE(fs::exists(dir / "a.txt"));
    EXPECT_EQ(mirelo::test::read_text(dir / "folder" / "moved.txt"), "a");
    ASSERT_TRUE(mirelo::fs_rename_entry(dir / "folder", dir / "renamed").has_value());
    EXPECT_TRUE(fs::exists(dir / "renamed" / "moved.txt"));
}
