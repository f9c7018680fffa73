#include "mirelo/atomic_file.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "mirelo_test.hpp"

namespace fs = std::filesystem;
using mirelo::test::TempDir;

TEST(AtomicFileTest, ReplacesContentKeepsModeAndLeavesNoTemporary) {
    TempDir dir;
    auto file = dir / "a.txt";
    mirelo::test::write_text(file, "old content that is longer");
    ::chmod(file.c_str(), 0600);
    ASSERT_TRUE(mirelo::write_file_atomic(file, "new").has_value());
    EXPECT_EQ(mirelo::test::read_text(file), "new");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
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
