/*
 * Saves small files in temporary folders through write_file_atomic and checks what is on disk
 * afterwards: the content, the permission bits, the inode and the names left in the folder. A
 * plain file is expected to be replaced through a temporary file beside it, while a hard-linked or
 * mounted one has to be written in place. Interrupted saves are produced by a child process that a
 * file size limit kills, so the temporary file it leaves is a real one. Helpers read the folder
 * both raw and through the program's own tree listing, because the two must differ while a
 * leftover is there.
 */
#include "mirelo/atomic_file.hpp"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "mirelo/files.hpp"
#include "mirelo_test.hpp"
#include "mounts.hpp"

namespace fs = std::filesystem;
using mirelo::test::read_text;
using mirelo::test::TempDir;
using mirelo::test::write_text;

namespace {

// Names come back sorted because directory_iterator gives them in no fixed order. Hidden names are
// included, so leftovers show up here.
std::vector<std::string> entries_of(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Names stay in the order list_directory_tree gives them, so comparing with a list checks the
// order too. A failed listing records a test failure and yields an empty list.
std::vector<std::string> tree_names(const fs::path& folder) {
    auto tree = mirelo::list_directory_tree(folder);
    EXPECT_TRUE(tree.has_value());
    std::vector<std::string> names;
    if (tree && tree->children) {
        for (const auto& child : *tree->children) {
            names.push_back(child.name);
        }
    }
    return names;
}

// stat follows symbolic links and mounts, so this is the inode a reader of the path would reach.
ino_t inode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_ino;
}

// Saves `bytes` to `file` in a child process that may write files of at most `limit`
// bytes: the save is killed by SIGXFSZ once its write passes that. Answers the child's
// wait status.
int save_killed_midway(const fs::path& file, const std::string& bytes, rlim_t limit) {
    // Resource limits belong to a process, so they are set in a child and the test process keeps
    // its own.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // SIGXFSZ dumps core by default; a zero limit keeps a core file from being written.
        const rlimit no_core{0, 0};
        const rlimit size{limit, limit};
        ::setrlimit(RLIMIT_CORE, &no_core);
        ::setrlimit(RLIMIT_FSIZE, &size);
        (void)mirelo::write_file_atomic(file, bytes);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A save that finishes under the limit ends in _exit(0), which gives status 0 and makes
    // WIFSIGNALED false, so callers can tell the two endings apart.
    return status;
}

} // namespace

TEST(AtomicFileTest, ReplacesContentKeepsModeAndLeavesNoTemporary) {
    TempDir dir;
    auto file = dir / "a.txt";
    // The old text is longer than the new, so writing over it without cutting the file would leave
    // a visible tail.
    mirelo::test::write_text(file, "old content that is longer");
    ::chmod(file.c_str(), 0600);
    ASSERT_TRUE(mirelo::write_file_atomic(file, "new").has_value());
    EXPECT_EQ(mirelo::test::read_text(file), "new");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFileTest, MissingFolderFailsWithIo) {
    TempDir dir;
    auto r = mirelo::write_file_atomic(dir / "missing" / "a.txt", "x");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), mirelo::ErrorKind::Io);
    EXPECT_EQ(r.error().display(), "I/O error: No such file or directory");
}

TEST(AtomicFileTest, ANameThatFitsTheFolderSaves) {
    std::string cjk;
    for (int i = 0; i < 83; ++i) {
        cjk += "\xe7\xbb\x83"; // one three-byte character
    }
    // Common file systems allow 255 bytes in a name. A temporary name that wrapped the whole file
    // name, as in .notes.txt.tmp-Ab3dEf9H, adds 14 bytes: 250 + 14 = 264 would not fit. The third
    // name has 83 * 3 + 3 = 252 bytes but only 86 characters, so counting characters would not do.
    const std::string names[] = {
        std::string(250, 'a'),
        std::string(255, 'b'),
        cjk + ".py", // 252 bytes
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        TempDir dir;
        const fs::path file = dir / name;
        for (const char* text : {"first\n", "second\n"}) { // a new file, then a replaced one
            auto saved = mirelo::write_file_atomic(file, text);
            ASSERT_TRUE(saved.has_value()) << saved.error().display();
            EXPECT_EQ(read_text(file), text);
            EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{name});
        }
    }
}

TEST(AtomicFileTest, AKilledSaveLeavesAHiddenTemporaryThatTheNextSaveRemoves) {
    TempDir dir;
    const fs::path file = dir / "notes.txt";
    write_text(file, "old\n");
    write_text(dir / "other.txt", "other\n");
    // 1 MiB against a limit of 64 KiB, so the child is killed after at most a sixteenth of the
    // text is written.
    const std::string big(1 << 20, 'x');

    const int status = save_killed_midway(file, big, 64 * 1024);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    // The partial text went to the temporary file, so the target still has its old content.
    EXPECT_EQ(read_text(file), "old\n");
    std::vector<std::string> left;
    for (const std::string& name : entries_of(dir.path())) {
        if (name != "notes.txt" && name != "other.txt") {
            left.push_back(name);
        }
    }
    // Has to be an ASSERT, since left[0] is read next.
    ASSERT_EQ(left.size(), 1u);
    const std::string leftover = left[0];
    EXPECT_TRUE(mirelo::is_save_temporary_name(leftover)) << leftover;
    EXPECT_EQ(tree_names(dir.path()), (std::vector<std::string>{"notes.txt", "other.txt"}));

    // Another file's leftover, one of an earlier build's naming and one a running save
    // still holds.
    const int other_status = save_killed_midway(dir / "other.txt", big, 64 * 1024);
    ASSERT_TRUE(WIFSIGNALED(other_status) && WTERMSIG(other_status) == SIGXFSZ) << other_status;
    const std::string earlier = ".notes.txt.tmp-Ab3dEf9H";
    write_text(dir / earlier, "partial");
    // Five entries at this point: the two text files, a leftover of each, and the one with the
    // earlier naming.
    const auto others = entries_of(dir.path()).size();
    {
        // A flock belongs to the open file description, so this lock stands in the way of a save
        // even from the same process. Closing the descriptor releases it.
        const int held = ::open((dir / leftover).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        ASSERT_TRUE(mirelo::write_file_atomic(file, "held\n").has_value());
        ::close(held);
    }
    EXPECT_TRUE(fs::exists(dir / leftover)) << "a temporary file under way was removed";
    EXPECT_FALSE(fs::exists(dir / earlier));
    // Only the earlier-named file has gone, 5 - 1 = 4; the locked leftover and the one of
    // other.txt remain.
    EXPECT_EQ(entries_of(dir.path()).size(), others - 1);

    // With the lock released, the same leftover now counts as abandoned and goes, which leaves
    // three entries.
    ASSERT_TRUE(mirelo::write_file_atomic(file, "new\n").has_value());
    EXPECT_EQ(read_text(file), "new\n");
    EXPECT_FALSE(fs::exists(dir / leftover));
    // other.txt's leftover stays until other.txt is saved.
    EXPECT_EQ(entries_of(dir.path()).size(), 3u);
    ASSERT_TRUE(mirelo::write_file_atomic(dir / "other.txt", "o\n").has_value());
    EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{"notes.txt", "other.txt"}));
}

TEST(AtomicFileTest, TwoSavesOfOneFileAtOnceNeverMix) {
    struct Case {
        const char* name;
        const char* second_writer; // the name the second thread saves by
    };
    const Case cases[] = {
        {"both by one name", "a.txt"},
        {"by its two names", "b.txt"},
    };
    // Different lengths, so that a cut at the wrong moment shows as well as interleaving.
    const std::string first(200'000, '1');
    const std::string second(150'000, '2');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_text(dir / "a.txt", "old\n");
        fs::create_hard_link(dir / "a.txt", dir / "b.txt"); // saved in place
        int mixed = 0;
        int failed = 0;
        for (int round = 0; round < 100; ++round) {
            // Made anew for each round, so both threads start from a count of zero.
            std::atomic<int> ready{0};
            const auto save = [&](const fs::path& p, const std::string& text) {
                ++ready;
                // Each thread spins until the other has arrived too, so that the two saves overlap
                // as closely as possible.
                while (ready.load() < 2) {
                }
                if (!mirelo::write_file_atomic(p, text)) {
                    ++failed;
                }
            };
            // std::thread copies its arguments; std::cref passes the long texts by reference, and
            // they outlive the joins.
            std::thread one(save, dir / "a.txt", std::cref(first));
            std::thread two(save, dir / c.second_writer, std::cref(second));
            one.join();
            two.join();
            const std::string now = read_text(dir / "a.txt");
            // Either writer may come last, but the file must hold one text whole.
            if (now != first && now != second) {
                ++mixed;
            }
        }
        EXPECT_EQ(mixed, 0);
        EXPECT_EQ(failed, 0);
        // Both names still lead to one file. Replacing a.txt by a rename would have parted them
        // and left b.txt with older text.
        EXPECT_EQ(read_text(dir / "a.txt"), read_text(dir / "b.txt"));
    }
}

TEST(AtomicFileTest, AFileMountedOnItsNameIsWrittenInPlace) {
    TempDir dir;
    write_text(dir / "real.txt", "old\n");
    write_text(dir / "seen.txt", "covered\n");
    mirelo::test::Mount mount;
    // Bind mounts need rights that many machines do not give, so the test is skipped there instead
    // of failing.
    if (!mount.bind(dir / "real.txt", dir / "seen.txt")) {
        GTEST_SKIP() << mount.why();
    }
    // Taken after the mount, so it is the inode of real.txt. A rename onto a mount point is
    // refused by Linux, so the save has to write into this inode.
    const ino_t before = inode_of(dir / "seen.txt");
    auto saved = mirelo::write_file_atomic(dir / "seen.txt", "new text\n");
    ASSERT_TRUE(saved.has_value()) << saved.error().display();
    EXPECT_EQ(read_text(dir / "seen.txt"), "new text\n");
    EXPECT_EQ(read_text(dir / "real.txt"), "new text\n");
    EXPECT_EQ(inode_of(dir / "seen.txt"), before);
    EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{"real.txt", "seen.txt"}));
}
