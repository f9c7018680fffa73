// What a save leaves of the file the user had, seen as an ordinary user: a read-only
// file is refused, other names of the file, its mode, owner and group, its ACL and
// extended attributes are kept, a file the user may write is saved even in a folder
// they cannot add to, and a save that finds the disk full leaves the old content whole.
// Both the editor's save and the project settings file are checked.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "mirelo/files.hpp"
#include "mirelo/project.hpp"
#include "mirelo_test.hpp"
#include "mounts.hpp"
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

// ---- A full disk ----------------------------------------------------------------------------

// Writes a file into `folder` until its file system is full.
void fill_up(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
}

std::string lines_of(char c, std::size_t size) {
    std::string text;
    while (text.size() < size) {
        text += std::string(63, c) + "\n";
    }
    text.resize(size);
    return text;
}

// From here on this process's fallocate fails with EOPNOTSUPP, as on a file system that
// cannot reserve room. False when the filter cannot be installed.
bool without_fallocate() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fallocate, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EOPNOTSUPP & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST_F(SavePermissionsTest, ASaveThatFindsTheDiskFullKeepsTheOldContent) {
    mirelo::test::Mount disk;
    const fs::path at = tmp / "disk";
    if (!disk.tmpfs(at, 256 * 1024)) {
        GTEST_SKIP() << disk.why();
    }
    struct Case {
        const char* name;
        bool folder_is_users; // else root's, 0755
        bool file_is_users;   // else root's, of the shared group, 0664
        bool second_name;
        std::size_t new_size;
        bool can_reserve; // else the file system cannot reserve room (no fallocate)
        const char* answer;
    };
    constexpr const char* kFull = "I/O error: No space left on device";
    const Case cases[] = {
        {"a hard-linked file", true, true, true, 40'000, true, kFull},
        {"a shared group's file", true, false, false, 40'000, true, kFull},
        {"a file in a closed folder", false, true, false, 40'000, true, kFull},
        {"a file replaced through a new one", true, true, false, 40'000, true, kFull},
        {"a shorter text fits where the old one was", true, false, false, 10'000, true, "ok"},
        {"a hard-linked file where no room can be reserved", true, true, true, 40'000, false,
         kFull},
        {"a shorter text where no room can be reserved", true, true, true, 10'000, false, "ok"},
    };
    const std::string old_text = lines_of('o', 17'600);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = at / "work";
        fs::create_directories(folder);
        ::chown(folder.c_str(), c.folder_is_users ? user.uid : kRoot,
                c.folder_is_users ? user.gid : kRoot);
        const fs::path file = folder / "exercise.py";
        write_text(file, old_text);
        ::chown(file.c_str(), c.file_is_users ? user.uid : kRoot,
                c.file_is_users ? user.gid : kSharedGroup);
        ::chmod(file.c_str(), c.file_is_users ? 0644 : 0664);
        if (c.second_name) {
            fs::create_hard_link(file, folder / "copy.py");
        }
        fill_up(at / "filler");
        const auto entries = std::distance(fs::directory_iterator(folder), fs::directory_iterator());

        const std::string new_text = lines_of('n', c.new_size);
        const auto save = [&] {
            return mirelo::test::run_as(user, {kSharedGroup}, 022, [&] {
                if (!c.can_reserve && !without_fallocate()) {
                    return std::string("cannot filter out fallocate");
                }
                return outcome(mirelo::write_text_file(file, new_text));
            });
        };
        // What lies on disk, told short: "old", "new" or what mixture it is.
        const auto kept = [&](const fs::path& p) {
            const std::string now = read_text(p);
            return now == old_text   ? std::string("old")
                   : now == new_text ? std::string("new")
                                     : std::to_string(now.size()) + " other bytes";
        };
        EXPECT_EQ(save(), c.answer);
        const char* expected = std::string_view(c.answer) == "ok" ? "new" : "old";
        EXPECT_EQ(kept(file), expected);
        if (c.second_name) {
            EXPECT_EQ(kept(folder / "copy.py"), expected);
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), entries);

        // With room again the same save goes through: the disk was what refused it.
        fs::remove(at / "filler");
        EXPECT_EQ(save(), "ok");
        EXPECT_EQ(kept(file), "new");
        fs::remove_all(folder);
    }
}

// ---- ACLs and extended attributes -------------------------------------------------------------

// An access control list as the system stores it in system.posix_acl_access (or
// _default): version 2, then each entry as tag, permissions and id, little-endian.
struct AclEntry {
    std::uint16_t tag;
    std::uint16_t perm;
    std::uint32_t id;
};
constexpr std::uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10,
                        kOther = 0x20;
constexpr std::uint32_t kNoId = 0xffffffff;
constexpr std::uint32_t kDaemon = 1;

std::string acl(std::initializer_list<AclEntry> entries) {
    std::string out;
    const auto put = [&](std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            out += static_cast<char>((v >> (8 * i)) & 0xff);
        }
    };
    put(2, 4);
    for (const AclEntry& e : entries) {
        put(e.tag, 2);
        put(e.perm, 2);
        put(e.id, 4);
    }
    return out;
}

// Every extended attribute of the file, as root sees them.
std::map<std::string, std::string> attributes(const fs::path& p) {
    std::map<std::string, std::string> out;
    std::string names(65536, '\0');
    const ssize_t n = ::listxattr(p.c_str(), names.data(), names.size());
    EXPECT_GE(n, 0);
    for (std::size_t at = 0; n > 0 && at < static_cast<std::size_t>(n);) {
        const std::string name(names.data() + at);
        at += name.size() + 1;
        std::string value(65536, '\0');
        const ssize_t len = ::getxattr(p.c_str(), name.c_str(), value.data(), value.size());
        EXPECT_GE(len, 0) << name;
        value.resize(len < 0 ? 0 : static_cast<std::size_t>(len));
        out[name] = value;
    }
    return out;
}

void set_attribute(const fs::path& p, const char* name, const std::string& value) {
    ASSERT_EQ(::setxattr(p.c_str(), name, value.data(), value.size(), 0), 0)
        << name << ": " << std::strerror(errno);
}

TEST_F(SavePermissionsTest, ASaveKeepsTheFilesAccessListAndAttributes) {
    const std::string named_entry = acl({{kUserObj, 6, kNoId},
                                         {kUser, 6, kDaemon},
                                         {kGroupObj, 4, kNoId},
                                         {kMask, 6, kNoId},
                                         {kOther, 4, kNoId}});
    const std::string folder_default = acl({{kUserObj, 7, kNoId},
                                            {kUser, 7, kDaemon},
                                            {kGroupObj, 5, kNoId},
                                            {kMask, 7, kNoId},
                                            {kOther, 5, kNoId}});
    struct Case {
        const char* name;
        std::map<std::string, std::string> on_file;
        bool folder_has_default;
        mode_t mode;
        bool same_file; // written in place (else replaced by a new file)
    };
    const Case cases[] = {
        {"a named entry and a user attribute",
         {{"system.posix_acl_access", named_entry}, {"user.origin", "class 3b"}},
         false,
         0664,
         false},
        {"the folder's default list is not added", {}, true, 0644, false},
        {"an attribute the user may not set is kept in place",
         {{"security.mirelo", "label"}, {"user.origin", "kept"}},
         false,
         0644,
         true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = tmp / ("acl" + std::to_string(n++));
        fs::create_directories(folder);
        ::chown(folder.c_str(), user.uid, user.gid);
        const fs::path file = folder / "f.py";
        write_text(file, "old\n");
        if (c.folder_has_default) { // files made from now on get it
            set_attribute(folder, "system.posix_acl_default", folder_default);
        }
        ::chown(file.c_str(), user.uid, user.gid);
        ::chmod(file.c_str(), c.mode);
        for (const auto& [name, value] : c.on_file) {
            set_attribute(file, name.c_str(), value);
        }
        const auto before = attributes(file);
        ASSERT_EQ(before, c.on_file);
        struct stat st_before {};
        ASSERT_EQ(::stat(file.c_str(), &st_before), 0);

        EXPECT_EQ(mirelo::test::run_as(user, {}, 022,
                                       [&] {
                                           return outcome(
                                               mirelo::write_text_file(file, "new\n"));
                                       }),
                  "ok");
        EXPECT_EQ(read_text(file), "new\n");
        EXPECT_EQ(attributes(file), before);
        struct stat st_after {};
        ASSERT_EQ(::stat(file.c_str(), &st_after), 0);
        EXPECT_EQ(st_after.st_mode & 07777, c.mode);
        EXPECT_EQ(st_after.st_ino == st_before.st_ino, c.same_file);
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    }
}

} // namespace
