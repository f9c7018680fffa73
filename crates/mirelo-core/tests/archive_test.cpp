// Unpacking runtime archives: fixture archives built at test time, the unsafe-name
// corpus, links, executable bits and the caps on entries and bytes.
#include "mirelo/archive.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "archive_builder.hpp"
#include "mirelo_test.hpp"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using test::ArchiveItem;

// Gives each test a temporary folder of its own. build() writes an archive there and unpack()
// extracts into `dest`, two levels further down, so an entry that climbs one or two levels would
// still land inside the temporary folder, where a test can look for it.
class ArchiveTest : public ::testing::Test {
protected:
    fs::path build(const std::string& format, const std::vector<ArchiveItem>& items) {
        const fs::path path = tmp / ("fixture." + format);
        test::write_archive(path, format, items);
        return path;
    }
    Result<void> unpack(const fs::path& archive, const ExtractLimits& limits = {}) {
        return extract_archive(archive, dest, limits);
    }

    test::TempDir tmp;
    // Must stay below `tmp`, since members are initialized in the order of declaration and this
    // one is derived from it.
    fs::path dest = tmp / "stage" / "runtime";
};

TEST(EnclosedNameTest, AcceptsPlainNamesAndRefusesEveryEscape) {
    EXPECT_EQ(enclosed_name("bin/tool"), fs::path("bin/tool"));
    // Backslashes separate folders even on systems where they are legal in file names, so the same
    // archive gives the same layout everywhere.
    EXPECT_EQ(enclosed_name("a\\b\\c.txt"), fs::path("a/b/c.txt"));
    EXPECT_EQ(enclosed_name("./a//b/."), fs::path("a/b"));
    // Two dots are harmless inside a name; only a component that is exactly ".." climbs.
    EXPECT_EQ(enclosed_name("file..txt"), fs::path("file..txt"));
    EXPECT_EQ(enclosed_name("dir/"), fs::path("dir"));
    // An empty name gives an empty path, which is distinct from the nullopt of a refusal.
    EXPECT_EQ(enclosed_name(""), fs::path());
    // Covers climbing with either separator, even where the path would end up inside again as in
    // "a/../b", along with drive letters and absolute and network paths.
    for (std::string_view bad : {"../evil", "..\\evil", "a/../b", "a/..", "C:\\evil", "c:evil",
                                 "/abs", "\\abs", "\\\\server\\share\\x"}) {
        EXPECT_EQ(enclosed_name(bad), std::nullopt) << bad;
    }
    // The explicit length is needed: built from the literal alone, the view would end at the NUL
    // and hold just "a".
    EXPECT_EQ(enclosed_name(std::string_view("a\0b", 3)), std::nullopt);
}

TEST_F(ArchiveTest, ZipAndTarArchivesUnpackWithFoldersLinksAndExecutableBits) {
    for (const std::string format : {"zip", "tar.gz", "tar.xz"}) {
        SCOPED_TRACE(format);
        // Clears the previous format's files, so each pass checks its own output.
        fs::remove_all(dest);
        // The link target is relative to the link's folder: from node/bin, "../lib/npm-cli.js"
        // leads to node/lib/npm-cli.js. The "." in the README's name should vanish on unpacking.
        std::vector<ArchiveItem> items = {
            ArchiveItem::folder("node/"), ArchiveItem::file("node/bin/node", "#!/bin/sh\n", 0755),
            ArchiveItem::file("node/lib/npm-cli.js", "cli"),
            ArchiveItem::file("node/./README", "read me", 0600),
            ArchiveItem::symlink("node/bin/npm", "../lib/npm-cli.js")};
        if (format != "zip") { // ZIP has no hard links
            items.push_back(ArchiveItem::hardlink("node/lib/copy.js", "node/lib/npm-cli.js"));
        }
        const auto archive = build(format, items);
        // The second unpack() is evaluated only if the assertion fails, to obtain the error text.
        ASSERT_TRUE(unpack(archive).has_value()) << unpack(archive).error().display();
        struct stat st {};
        ASSERT_EQ(::stat((dest / "node/bin/node").c_str(), &st), 0);
        EXPECT_TRUE(st.st_mode & S_IXUSR);
        ASSERT_EQ(::stat((dest / "node/README").c_str(), &st), 0);
        // The README was stored with mode 0600, so the executable bit must come from the entry and
        // not be set across the board.
        EXPECT_FALSE(st.st_mode & S_IXUSR);
        EXPECT_EQ(test::read_text(dest / "node/README"), "read me");
        EXPECT_TRUE(fs::is_symlink(dest / "node/bin/npm"));
        EXPECT_EQ(test::read_text(dest / "node/bin/npm"), "cli");
        if (format != "zip") {
            // A count of 2 proves a real hard link; a copy would read the same but leave the count
            // at 1.
            EXPECT_EQ(fs::hard_link_count(dest / "node/lib/npm-cli.js"), 2u);
            EXPECT_EQ(test::read_text(dest / "node/lib/copy.js"), "cli");
        }
    }
}

TEST_F(ArchiveTest, AnExistingFileIsReplacedNotWrittenThrough) {
    // The old text is longer than the new, so writing over it without truncating would leave a
    // tail behind.
    test::write_text(dest / "a.txt", "old contents that are longer");
    ASSERT_TRUE(unpack(build("zip", {ArchiveItem::file("a.txt", "new")})).has_value());
    EXPECT_EQ(test::read_text(dest / "a.txt"), "new");
}

TEST_F(ArchiveTest, TheZipSlipCorpusIsRefusedNamingTheEntry) {
    struct Case {
        std::string format;
        std::vector<ArchiveItem> items;
        std::string shown; // the name in the message
    };
    // In the last case, the target of l1 read as text is a/b/c/l2 less three levels, which is "a"
    // and inside. On disk l2 leads to t, one level deep, so the same three steps end two levels
    // above the root.
    const std::vector<Case> cases = {
        {"zip", {ArchiveItem::file("../evil.txt", "x")}, "../evil.txt"},
        {"tar.gz", {ArchiveItem::file("..\\evil.txt", "x")}, "..\\evil.txt"},
        {"tar.gz", {ArchiveItem::file("C:\\evil.txt", "x")}, "C:\\evil.txt"},
        {"tar.xz", {ArchiveItem::file("/abs/evil.txt", "x")}, "/abs/evil.txt"},
        {"zip", {ArchiveItem::file("ok/../b.txt", "x")}, "ok/../b.txt"},
        {"tar.gz", {ArchiveItem::symlink("out", "../../outside")}, "out"},
        {"zip", {ArchiveItem::symlink("abs", "/etc")}, "abs"},
        {"tar.gz", {ArchiveItem::hardlink("h", "../../etc/passwd")}, "h"},
        // Each link stays inside on its own, but followed on disk the second climbs out
        // through the first.
        {"tar.gz",
         {ArchiveItem::folder("a/b/c/"), ArchiveItem::symlink("a/b/c/l2", "../../../t"),
          ArchiveItem::symlink("a/b/c/l1", "l2/../../.."), ArchiveItem::folder("t/")},
         "a/b/c/l1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        // Removes the folder above `dest` too, so a stray file from one case can't affect the
        // next.
        fs::remove_all(tmp / "stage");
        // A harmless entry comes first, so the refusal has to come from a later one and name it.
        std::vector<ArchiveItem> items{ArchiveItem::file("first.txt", "1")};
        items.insert(items.end(), c.items.begin(), c.items.end());
        const auto all = unpack(build(c.format, items));
        ASSERT_FALSE(all.has_value());
        EXPECT_EQ(all.error().kind(), ErrorKind::InvalidPath);
        // Both compressed tar formats are reported simply as "tar".
        const std::string word = c.format == "zip" ? "zip" : "tar";
        EXPECT_EQ(all.error().display(),
                  "Invalid path: Blocked unsafe path inside " + word + ": " + c.shown);
        EXPECT_FALSE(fs::exists(tmp / "evil.txt"));
        EXPECT_FALSE(fs::exists(tmp / "stage" / "evil.txt"));
    }
}

TEST_F(ArchiveTest, AZipNameHoldingANulIsRefusedBeforeAnythingIsWritten) {
    const auto archive = build(
        "zip", {ArchiveItem::file("first.txt", "1"), ArchiveItem::file("evilXname.txt", "x")});
    // The NUL goes in after the archive is built. Old and new names are both 13 bytes long, so the
    // lengths and offsets stored in the archive still hold; the explicit 13 keeps the string from
    // ending at the NUL.
    test::patch_bytes(archive, "evilXname.txt", std::string("evil\0name.txt", 13));
    const auto result = unpack(archive);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(),
              "Invalid path: Blocked unsafe path inside zip: evil\\0name.txt");
    // The good entry comes before the bad one, so its absence shows that names are checked ahead
    // of any writing.
    EXPECT_FALSE(fs::exists(dest / "first.txt"));
    // "evil" is what the name would shrink to if it were cut at the NUL.
    EXPECT_FALSE(fs::exists(dest / "evil"));
}

TEST_F(ArchiveTest, CapsOnEntriesAndBytesStopAnArchiveBomb) {
    const auto many = build("tar.gz", {ArchiveItem::file("1", "a"), ArchiveItem::file("2", "b"),
                                       ArchiveItem::file("3", "c")});
    // Three one-byte entries stay far below the byte cap, so only the entry cap can trigger.
    auto r = unpack(many, ExtractLimits{.max_entries = 2, .max_bytes = 1 << 20});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "Adapter error: Archive exceeds the limit of 2 entries");

    // 4 MiB of zeros compress to almost nothing.
    const auto bomb = build("zip", {ArchiveItem::file("zeros", std::string(4 << 20, '\0'))});
    // The archive itself is far smaller than the 1 MiB cap, so the refusal below must come from
    // counting unpacked bytes.
    EXPECT_LT(fs::file_size(bomb), 64u * 1024);
    r = unpack(bomb, ExtractLimits{.max_entries = 10, .max_bytes = 1 << 20});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(),
              "Adapter error: Archive exceeds the limit of 1048576 unpacked bytes");
    // The cap is inclusive: exactly 4 MiB of content passes a 4 MiB limit.
    EXPECT_TRUE(unpack(bomb, ExtractLimits{.max_entries = 10, .max_bytes = 4 << 20}).has_value());
}

TEST_F(ArchiveTest, UnreadableArchivesAndMissingFilesFailWithTheirKind) {
    test::write_text(tmp / "broken.zip", "this is not a zip archive at all");
    auto r = unpack(tmp / "broken.zip");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ErrorKind::Adapter);
    // rfind with position 0 returns 0 only when the text starts with this prefix. The detail after
    // it is left open.
    EXPECT_EQ(r.error().display().rfind("Adapter error: Invalid zip archive: ", 0), 0u)
        << r.error().display();

    test::write_text(tmp / "broken.tar.gz", "neither is this a tar archive");
    r = unpack(tmp / "broken.tar.gz");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display().rfind("Adapter error: Invalid tar archive: ", 0), 0u)
        << r.error().display();

    r = unpack(tmp / "missing.zip");
    ASSERT_FALSE(r.has_value());
    // A file that can't be opened is an I/O error, unlike the Adapter kind used for damaged
    // contents.
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
}

} // namespace
} // namespace mirelo
