// What a save leaves of the file the user had, seen as an ordinary user: a read-only
// file is refused, other names of the file, its mode, owner and group are kept, and a
// file the user may write is saved even in a folder they cannot add to. Both the
// editor's save and the project settings file are checked.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "mirelo/files.hpp"
#include "mirelo/project.hpp"
#include "mirelo_test.hpp"
#include "unprivileged.hpp"

namespace {

namespace fs = std::filesystem;
using mirelo::test::read_text;
using mirelo::test::TempDir;
using mirelo::test::Unprivileged;
using mirelo::test::write_text;

constexpr gid_t kSharedGroup = 4242; // a second group of the saving user
constexpr uid_t kRoot = 0;

// One way of saving: where its file lives under a folder, and the save itself.
struct Saver {
    const char* name;
    std::function<fs::path(const fs::path& base)> file;
    std::function<std::string(const fs::path& base)> save; // "ok" or the error's text
};

std::string outcome(const mirelo::Result<void>& r) {
    return r ? "ok" : r.error().display();
}

mirelo::ProjectConfig settings() {
    mirelo::ProjectConfig c;
    c.schema_version = 1;
    c.name = "demo";
    c.language = "python";
    return c;
}

const std::vector<Saver>& savers() {
    static const std::vector<Saver> all = {
        {"editor save", [](const fs::path& base) { return base / "a.txt"; },
         [](const fs::path& base) {
             return outcome(mirelo::write_text_file(base / "a.txt", "new text\n"));
         }},
        {"project settings", [](const fs::path& base) { return base / ".mirelo" / "project.toml"; },
         [](const fs::path& base) {
             auto r = mirelo::save_project_config(base, settings());
             return r ? std::string("ok") : r.error().display();
         }},
    };
    return all;
}

struct Case {
    const char* name;
    bool folder_is_users; // else root's, 0755: the user cannot add to it
    bool file_is_users;   // else root's
    gid_t file_group;     // 0 stands for the user's own group
    mode_t file_mode;     // 0: no file before the save
    bool second_name;     // a hard link beside the file
    mode_t umask;
    const char* answer;
    bool same_file; // written in place (else replaced by a new file)
};

const Case kCases[] = {
    {"read-only file is refused", true, true, 0, 0444, false, 022, "I/O error: Permission denied",
     true},
    {"a second name sees the new text", true, true, 0, 0644, true, 022, "ok", true},
    {"mode and group are kept", true, true, kSharedGroup, 0640, false, 077, "ok", false},
    {"writable file in a closed folder", false, true, 0, 0644, false, 022, "ok", true},
    {"another owner's writable file keeps its owner", true, false, 0, 0666, false, 022, "ok", true},
    {"a new file takes the umask", true, true, 0, 0, false, 027, "ok", false},
};

class SavePermissionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto found = mirelo::test::unprivileged_user();
        if (!found) {
            GTEST_SKIP() << mirelo::test::kNoUnprivilegedUser;
        }
        user = *found;
        mirelo::test::open_to_all(tmp.path());
    }

    // The text the saver writes, found by saving once as root in a scratch folder.
    std::string saved_text(const Saver& saver) {
        TempDir scratch;
        EXPECT_EQ(saver.save(scratch.path()), "ok");
        return read_text(saver.file(scratch.path()));
    }

    TempDir tmp;
    Unprivileged user{};
};

TEST_F(SavePermissionsTest, ASaveKeepsWhatTheUserSetOnTheFile) {
    int n = 0;
    for (const Saver& saver : savers()) {
        const std::string expected = saved_text(saver);
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(saver.name) + ": " + c.name);
            const fs::path base = tmp / std::to_string(n++);
            const fs::path file = saver.file(base);
            const fs::path folder = file.parent_path();
            fs::create_directories(folder);
            // The project folder is the user's in every case; the file's folder varies.
            ::chown(base.c_str(), user.uid, user.gid);
            ::chown(folder.c_str(), c.folder_is_users ? user.uid : kRoot,
                    c.folder_is_users ? user.gid : kRoot);
            ::chmod(folder.c_str(), 0755);
            const gid_t group = c.file_group != 0 ? c.file_group : user.gid;
            struct stat before {};
            if (c.file_mode != 0) {
                write_text(file, "old\n");
                ::chown(file.c_str(), c.file_is_users ? user.uid : kRoot,
                        c.file_is_users ? group : kRoot);
                ::chmod(file.c_str(), c.file_mode);
                ASSERT_EQ(::stat(file.c_str(), &before), 0);
            }
            const fs::path other = folder / "other-name";
            if (c.second_name) {
                fs::create_hard_link(file, other);
            }
            const auto entries = [&] {
                return std::distance(fs::directory_iterator(folder), fs::directory_iterator());
            };
            const auto entries_before = entries();

            const std::string answer = mirelo::test::run_as(user, {kSharedGroup}, c.umask,
                                                            [&] { return saver.save(base); });
            EXPECT_EQ(answer, c.answer);

            const bool saved = std::string_view(c.answer) == "ok";
            EXPECT_EQ(read_text(file), saved ? expected : "old\n");
            // No temporary file is left behind, whatever happened.
            EXPECT_EQ(entries(), entries_before + (c.file_mode == 0 ? 1 : 0));
            struct stat after {};
            ASSERT_EQ(::stat(file.c_str(), &after), 0);
            if (c.file_mode != 0) {
                EXPECT_EQ(after.st_mode & 07777, c.file_mode);
                EXPECT_EQ(after.st_uid, before.st_uid);
                EXPECT_EQ(after.st_gid, before.st_gid);
                EXPECT_EQ(after.st_ino == before.st_ino, c.same_file);
            } else {
                EXPECT_EQ(after.st_mode & 07777, 0666 & ~c.umask);
                EXPECT_EQ(after.st_uid, user.uid);
            }
            if (c.second_name) {
                EXPECT_EQ(read_text(other), expected);
                EXPECT_EQ(after.st_nlink, 2u);
            }
        }
    }
}

TEST_F(SavePermissionsTest, ALinkIsWrittenThroughAndTheFileBehindItKept) {
    for (const Saver& saver : savers()) {
        SCOPED_TRACE(saver.name);
        const fs::path base = tmp / saver.name;
        const fs::path file = saver.file(base);
        const fs::path real = base / "kept" / "real";
        write_text(real, "old\n");
        fs::create_directories(file.parent_path());
        fs::create_symlink(real, file);
        for (const fs::path& p : {base, base / "kept", file.parent_path()}) {
            ::chown(p.c_str(), user.uid, user.gid);
        }
        ::chown(real.c_str(), user.uid, kSharedGroup);
        ::chmod(real.c_str(), 0620);
        EXPECT_EQ(mirelo::test::run_as(user, {kSharedGroup}, 077, [&] { return saver.save(base); }),
                  "ok");
        EXPECT_TRUE(fs::is_symlink(file));
        EXPECT_EQ(read_text(real), saved_text(saver));
        struct stat st {};
        ASSERT_EQ(::stat(real.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0620u);
        EXPECT_EQ(st.st_gid, kSharedGroup);
    }
}

} // namespace
