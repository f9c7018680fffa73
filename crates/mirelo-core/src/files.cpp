/*
 * Lists, creates, renames, deletes, reads and previews files and folders, going to POSIX calls
 * where links and races matter. Listing and deletion work from open folder descriptors and go down
 * with openat, so a sub-folder replaced by a link is not entered. The readers share one route:
 * open_regular_file checks the type and takes the size, read_at_most reads at most one byte past
 * the limit, and the caller turns the outcome into bytes, text or a preview. Nothing is remembered
 * between calls, and failures come back as a Result holding a CoreError.
 */
#include "mirelo/files.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "mirelo/atomic_file.hpp"
#include "mirelo/platform/descriptor.hpp"
#include "mirelo/platform/error_text.hpp"
#include "mirelo/unicode.hpp"

namespace fs = std::filesystem;

namespace mirelo {

// ---- Text ------------------------------------------------------------------------------

namespace {

// The name lower-cased, for sorting.
std::string sort_key(std::string_view name) {
    return to_lower_unicode(name);
}

} // namespace

std::string to_text_lossy(std::string_view bytes) {
    return utf8_lossy(bytes);
}

// ---- Small POSIX helpers ----------------------------------------------------------------

namespace {

struct DirCloser {
    void operator()(DIR* d) const noexcept { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Turns an open folder descriptor into a listing stream; the descriptor is consumed.
DirHandle open_listing(platform::UniqueFd fd) {
    // On success the stream owns the descriptor and closedir closes it, so the UniqueFd has to let
    // go or it would be closed twice. On failure nothing is released: the UniqueFd closes the
    // descriptor and the handle returned is null, which callers test for.
    DIR* d = ::fdopendir(fd.get());
    if (d) {
        fd.release();
    }
    return DirHandle(d);
}

// The entry's own type (links not followed): true for a folder, false for anything else,
// nothing when it cannot be read.
std::optional<bool> entry_is_dir(int dir_fd, const dirent& e) {
    // Some file systems do not fill in d_type and report DT_UNKNOWN, so fstatat is asked instead.
    // A link has a type of its own and lands in the default case: a link to a folder counts as no
    // folder, which keeps the tree walk and the deletion from going through it. When nothing is
    // returned, errno still holds the reason, and clear_folder relies on that.
    switch (e.d_type) {
    case DT_DIR:
        return true;
    case DT_UNKNOWN: {
        struct stat st {};
        if (::fstatat(dir_fd, e.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return std::nullopt;
        }
        return S_ISDIR(st.st_mode);
    }
    default:
        return false;
    }
}

bool is_dot_or_dotdot(const char* name) {
    // The tests run left to right and stop at the terminator, so a short name is not read past its
    // end. "..a" fails at name[2] and is an ordinary name.
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// `path` without trailing slashes ("/" stays "/"), so that the last component, not what a
// link in it points to, is acted on.
std::string without_trailing_slashes(const std::string& path) {
    std::string out = path;
    // One character is kept whatever it is, so "//" ends as "/", while "docs//" becomes "docs".
    while (out.size() > 1 && out.back() == '/') {
        out.pop_back();
    }
    return out;
}

// Creates the folders above `path` that are missing.
Result<void> create_parent_folders(const fs::path& path) {
    // A bare name such as "notes.txt" has an empty parent: there is no folder to create.
    const fs::path parent = path.parent_path();
    if (parent.empty()) {
        return {};
    }
    std::error_code ec;
    // The boolean answer is false when the folders were there already, so success is judged by the
    // error code alone.
    fs::create_directories(parent, ec);
    if (ec) {
        return fail(CoreError::io(ec));
    }
    return {};
}

} // namespace

// ---- Project tree -------------------------------------------------------------------------

bool is_hidden_tree_name(std::string_view name) noexcept {
    // Names are compared whole and with their case, for files as well as folders: "build" matches
    // this list, "Build" and "builds" do not.
    static constexpr std::array<std::string_view, 10> kHidden = {
        ".git",   "dist",   "build",     ".next",       ".venv",
        "target", ".cache", ".DS_Store", "__pycache__", "node_modules",
    };
    // A save's temporary file is no part of the project, even one a killed save left.
    return std::find(kHidden.begin(), kHidden.end(), name) != kHidden.end() ||
           is_save_temporary_name(name);
}

void to_json(nlohmann::ordered_json& j, const FileTreeNode& node) {
    j = nlohmann::ordered_json::object();
    j["name"] = node.name;
    j["path"] = node.path;
    j["is_dir"] = node.is_dir;
    if (node.children) {
        // The reference points into `j`, and an ordered_json keeps its members in a vector, so
        // adding another key to `j` while `list` is in use could leave it dangling. A folder with
        // nothing to show gives an empty array, a file gives null.
        auto& list = j["children"] = nlohmann::ordered_json::array();
        for (const auto& child : *node.children) {
            nlohmann::ordered_json c;
            to_json(c, child);
            list.push_back(std::move(c));
        }
    } else {
        j["children"] = nullptr;
    }
}

namespace {

struct ListedEntry {
    // System calls need this form: `name` may have had invalid bytes replaced and would then match
    // nothing on disk.
    std::string raw;  // the name as the file system holds it
    std::string name; // as text
    std::string key;  // lower-cased, for sorting
    bool is_dir;
};

// The folder's readable entries: folders first, then by lower-cased name, ties in listing
// order.
std::vector<ListedEntry> sorted_listing(DIR* dir) {
    std::vector<ListedEntry> entries;
    // Borrowed from the stream, which closes it; it must not be closed here.
    int fd = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
        if (is_dot_or_dotdot(e->d_name)) {
            continue;
        }
        auto is_dir = entry_is_dir(fd, *e);
        // An entry whose type cannot be read, such as one deleted since readdir returned it, is
        // dropped and the listing goes on.
        if (!is_dir) {
            continue;
        }
        std::string raw = e->d_name;
        std::string name = to_text_lossy(raw);
        std::string key = sort_key(name);
        entries.push_back({std::move(raw), std::move(name), std::move(key), *is_dir});
    }
    // A folder "src" and the files "b.txt", "A.md" and "a.txt" come out as src, A.md, a.txt,
    // b.txt. The sort has to be the stable one, so that "README" and "readme", which share a key,
    // stay in the order the file system gave.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        if (a.is_dir != b.is_dir) {
            return a.is_dir;
        }
        return a.key < b.key;
    });
    return entries;
}

std::string join_text(const std::string& parent, const std::string& name) {
    if (parent.empty()) {
        return name;
    }
    // A parent ending in a slash gets no second one: "/" and "src" give "/src", "/work" and "src"
    // give "/work/src".
    if (parent.back() == '/') {
        return parent + name;
    }
    std::string out;
    out.reserve(parent.size() + 1 + name.size());
    out += parent;
    out += '/';
    out += name;
    return out;
}

// The root's name: its last component, or the whole path text when it has none (as for
// "/" or a path ending in "..").
std::string root_name(const std::string& text) {
    std::string_view last;
    std::size_t i = 0;
    // Remembers the last component that is neither empty nor ".", so trailing slashes and dots do
    // not matter: "/work/app/" yields "", "work" and "app" and ends with "app", and so does
    // "/work/app/.".
    while (i < text.size()) {
        std::size_t end = text.find('/', i);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string_view part(text.data() + i, end - i);
        if (!part.empty() && part != ".") {
            last = part;
        }
        i = end + 1;
    }
    if (last.empty() || last == "..") {
        return text;
    }
    return std::string(last);
}

// Fills the walk depth first, in sorted order, taking one count per shown entry before a
// sub-folder is read.
class TreeWalk {
public:
    // `node.children` must be set before the call. `depth` is the level of `node`, 0 for the root,
    // while count_ is shared by the whole recursion, so kTreeMaxEntries caps the tree and not a
    // single folder. A sub-folder is filled before its later siblings are counted, so a large
    // early folder can use up the room left for them.
    void fill(DIR* dir, FileTreeNode& node, int depth) {
        auto& children = *node.children;
        for (auto& e : sorted_listing(dir)) {
            if (count_ >= kTreeMaxEntries) {
                return;
            }
            // Tested before counting, so hidden entries take nothing from the limit and hidden
            // folders are not read.
            if (is_hidden_tree_name(e.raw)) {
                continue;
            }
            ++count_;
            FileTreeNode child;
            // The path is joined first because the next line moves the name away.
            child.path = join_text(node.path, e.name);
            child.name = std::move(e.name);
            child.is_dir = e.is_dir;
            if (e.is_dir) {
                // Set even when the folder is not opened below, so that one past a limit appears
                // as an empty folder and not as a file. If kTreeMaxDepth were 2, folders at levels
                // 1 and 2 would be read and one at level 3 listed without its contents.
                child.children.emplace();
                if (depth + 1 <= kTreeMaxDepth && count_ < kTreeMaxEntries) {
                    // Opened by its raw name, relative to the folder being read. An entry swapped
                    // for a link since the listing fails to open because of O_NOFOLLOW and is left
                    // out, though its count stays taken.
                    platform::UniqueFd sub(
                        ::openat(::dirfd(dir), e.raw.c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                    if (sub.get() < 0) {
                        continue; // a folder that cannot be listed is left out
                    }
                    DirHandle listing = open_listing(std::move(sub));
                    if (!listing) {
                        continue;
                    }
                    fill(listing.get(), child, depth + 1);
                }
            }
            // Added once complete: `child` is a local during the recursion, so growth of this
            // vector cannot move a node that is still being filled.
            children.push_back(std::move(child));
        }
    }

private:
    std::size_t count_ = 0;
};

} // namespace

Result<FileTreeNode> list_directory_tree(const fs::path& root) {
    std::string text = path_text(root);
    struct stat st {};
    // stat follows links, so the root may itself be a link to a folder, unlike the folders below
    // it. A missing path, an unreadable one and a plain file give the same error.
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return fail(CoreError::not_found("Directory does not exist: " + text));
    }
    platform::UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) {
        return fail(CoreError::from_errno(errno));
    }
    DirHandle listing = open_listing(std::move(fd));
    if (!listing) {
        return fail(CoreError::from_errno(errno));
    }
    FileTreeNode node;
    // The name has to be taken before the next line moves the text into the node.
    node.name = root_name(text);
    node.path = std::move(text);
    node.is_dir = true;
    node.children.emplace();
    TreeWalk().fill(listing.get(), node, 0);
    return node;
}

// ---- File-system entries ------------------------------------------------------------------

Result<void> fs_create_entry(const fs::path& path, bool is_dir) {
    auto already_exists = [&] {
        return CoreError::invalid_path("Already exists: " + path_text(path));
    };
    struct stat st {};
    // lstat looks at the entry itself, so a link whose target is missing counts as existing too.
    // The check comes before the parent folders are made, so a refusal here leaves no new folders
    // behind.
    if (::lstat(path.c_str(), &st) == 0) {
        return fail(already_exists());
    }
    if (auto made = create_parent_folders(path); !made) {
        return made;
    }
    // Exclusive creation: whatever appeared since the check above is never replaced.
    if (is_dir) {
        // The umask narrows the mode: 0777 under a umask of 022 gives 0755. EEXIST means that
        // something took the name after the check above, and it is reported in the same words.
        if (::mkdir(path.c_str(), 0777) != 0) {
            return fail(errno == EEXIST ? already_exists() : CoreError::from_errno(errno));
        }
        return {};
    }
    platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
        return fail(errno == EEXIST ? already_exists() : CoreError::from_errno(errno));
    }
    // Some file systems report an error no earlier than on close, so its result counts.
    if (!fd.close()) {
        return fail(CoreError::from_errno(errno));
    }
    return {};
}

namespace {

// Removes everything inside the folder open as `fd`, never following a link: links and
// files are unlinked, folders emptied and removed. Entries that vanish meanwhile are
// fine.
Result<void> clear_folder(platform::UniqueFd fd) {
    DirHandle listing = open_listing(std::move(fd));
    if (!listing) {
        return fail(CoreError::from_errno(errno));
    }
    // Borrowed from `listing`, which therefore has to live until the last unlinkat. One folder
    // stays open per level of nesting while the recursion is below it.
    int dir_fd = ::dirfd(listing.get());
    std::vector<std::pair<std::string, bool>> entries;
    // readdir returns null at the end and on an error alike and sets errno for the error, so errno
    // must be 0 before the call; the work in the loop may change it, hence the resets. Names are
    // collected first and removed afterwards, because it is unspecified whether readdir still
    // reports an entry removed during the listing.
    errno = 0;
    while (const dirent* e = ::readdir(listing.get())) {
        if (is_dot_or_dotdot(e->d_name)) {
            continue;
        }
        auto is_dir = entry_is_dir(dir_fd, *e);
        if (!is_dir) {
            // The entry vanished between readdir and the type query, which suits a deletion. Any
            // other reason ends it, since the type decides how an entry is removed.
            if (errno == ENOENT) {
                errno = 0;
                continue;
            }
            return fail(CoreError::from_errno(errno));
        }
        entries.emplace_back(e->d_name, *is_dir);
        errno = 0;
    }
    if (errno != 0) {
        return fail(CoreError::from_errno(errno));
    }
    for (const auto& [name, is_dir] : entries) {
        if (is_dir) {
            platform::UniqueFd sub(
                ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.get() < 0) {
                if (errno == ENOENT) {
                    continue;
                }
                // ENOTDIR and ELOOP are what O_DIRECTORY and O_NOFOLLOW give for a file or a link.
                // Another error, such as a missing permission, ends the deletion, and what was
                // removed before it stays removed.
                if (errno != ENOTDIR && errno != ELOOP) {
                    return fail(CoreError::from_errno(errno));
                }
                // Replaced by a link or a file since the listing: unlink it below.
            } else {
                if (auto r = clear_folder(std::move(sub)); !r) {
                    return r;
                }
                // This works on an empty folder alone, so the recursion has to come first. A file
                // created inside meanwhile makes the call fail and is not lost.
                if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
                    return fail(CoreError::from_errno(errno));
                }
                continue;
            }
        }
        if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) {
            return fail(CoreError::from_errno(errno));
        }
    }
    return {};
}

} // namespace

Result<void> fs_delete_entry(const fs::path& path) {
    // Given "link/", lstat would look through the link at its target. Without the slash the link
    // itself is seen and unlinked, and the folder behind it keeps its contents.
    std::string target = without_trailing_slashes(path.native());
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) {
        return fail(CoreError::not_found("Path does not exist: " + path_text(path)));
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(target.c_str()) != 0) {
            return fail(CoreError::from_errno(errno));
        }
        return {};
    }
    // A folder replaced by a link since the lstat fails to open here, so the link's target is not
    // emptied.
    platform::UniqueFd fd(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        return fail(CoreError::from_errno(errno));
    }
    if (auto r = clear_folder(std::move(fd)); !r) {
        return r;
    }
    if (::rmdir(target.c_str()) != 0) {
        return fail(CoreError::from_errno(errno));
    }
    return {};
}

Result<void> fs_rename_entry(const fs::path& from, const fs::path& to) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) {
        return fail(CoreError::not_found("Path does not exist: " + path_text(from)));
    }
    auto destination_exists = [&] {
        return CoreError::invalid_path("Destination already exists: " + path_text(to));
    };
    // Renaming a path to itself ends here as well, since the destination is then the source.
    // Parent folders of `to` are not created; a missing one surfaces as the error of the rename.
    if (::lstat(to.c_str(), &st) == 0) {
        return fail(destination_exists());
    }
    // The kernel checks and renames in one step, so an entry created after the lstat above is kept
    // and EEXIST comes back.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    int err = errno;
    if (err == EEXIST) {
        return fail(destination_exists());
    }
    // A file system without the no-replace flag: the check above is all there is.
    if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) {
        if (::rename(from.c_str(), to.c_str()) == 0) {
            return {};
        }
        err = errno;
    }
    return fail(CoreError::from_errno(err));
}

// ---- Reading ------------------------------------------------------------------------------

namespace {

enum class OpenStage { NotRegular, Open, Stat, Read };

struct ReadFailure {
    // Must be looked at before `err`: for NotRegular, which also covers a path that stat cannot
    // examine, `err` stays 0 and says nothing.
    OpenStage stage;
    int err = 0;
};

struct OpenedFile {
    platform::UniqueFd fd;
    // As fstat gave it on opening. The file may change afterwards, so read_at_most takes it as a
    // hint and counts the bytes it gets.
    std::uint64_t size = 0;
};

// Opens `path` for reading only when it is a regular file (links followed). The type is
// checked before opening, so a FIFO or device is never opened, and again on the open
// descriptor, in case the path was replaced in between.
std::expected<OpenedFile, ReadFailure> open_regular_file(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::unexpected(ReadFailure{OpenStage::NotRegular});
    }
    // Should a FIFO take the file's place after the stat, O_NONBLOCK keeps the open from waiting
    // for a writer. O_NOCTTY keeps a terminal from becoming the controlling one.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        return std::unexpected(ReadFailure{OpenStage::Open, errno});
    }
    if (::fstat(fd.get(), &st) != 0) {
        return std::unexpected(ReadFailure{OpenStage::Stat, errno});
    }
    if (!S_ISREG(st.st_mode)) {
        return std::unexpected(ReadFailure{OpenStage::NotRegular});
    }
    return OpenedFile{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

// Reads to the end of the file, but never more than `limit` + 1 bytes: a result longer
// than `limit` means the file holds more than the limit allows.
std::expected<std::string, int> read_at_most(int fd, std::uint64_t size_hint, std::uint64_t limit) {
    std::string buf;
    // The extra byte lets the end be seen without growing: with a hint of 10 and a limit of 100
    // the buffer has 11 bytes, the first read fills 10 and the next returns 0. `limit` must be
    // below the largest 64-bit value, as limit + 1 is computed here and below.
    std::size_t cap = static_cast<std::size_t>(std::min(size_hint, limit)) + 1;
    std::size_t len = 0;
    buf.resize(cap);
    for (;;) {
        if (len == buf.size()) {
            if (len > limit) {
                break;
            }
            // The file is longer than the hint. With a hint of 0 and a limit of 5 the buffer goes
            // 1, 2, 4, 6, and 6 bytes read end the loop as too many. The size is at least 1 and at
            // most `limit` here, so this step makes the buffer larger.
            buf.resize(
                static_cast<std::size_t>(std::min<std::uint64_t>(buf.size() * 2, limit + 1)));
        }
        ssize_t n = ::read(fd, buf.data() + len, buf.size() - len);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(errno);
        }
        if (n == 0) {
            break;
        }
        len += static_cast<std::size_t>(n);
    }
    buf.resize(len);
    return buf;
}

// The size to report for a file that turned out larger than the limit while reading.
std::uint64_t grown_size(int fd, std::uint64_t read_bytes) {
    struct stat st {};
    // The larger of the size now and the bytes read: 101 read from a file now 5000 long gives
    // 5000, and if it has shrunk to 50 the answer is 101. The size in the error thus stays above
    // the limit.
    if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > read_bytes) {
        return static_cast<std::uint64_t>(st.st_size);
    }
    return read_bytes;
}

CoreError file_not_found(const fs::path& path) {
    return CoreError::not_found("File not found: " + path_text(path));
}

// What a preview reads: the bytes, or nothing when the file grew past the limit.
Result<std::optional<std::string>> read_for_preview(const fs::path& path, std::uint64_t limit) {
    auto file = open_regular_file(path);
    if (!file) {
        if (file.error().stage == OpenStage::NotRegular) {
            return fail(file_not_found(path));
        }
        return fail(CoreError::from_errno(file.error().err));
    }
    auto bytes = read_at_most(file->fd.get(), file->size, limit);
    if (!bytes) {
        return fail(CoreError::from_errno(bytes.error()));
    }
    // The empty optional is kept for this case. An empty file gives an optional that holds an
    // empty string.
    if (bytes->size() > limit) {
        return std::optional<std::string>();
    }
    return std::optional<std::string>(std::move(*bytes));
}

std::string base64(std::string_view bytes) {
    // Three bytes become four characters, rounded up, and EVP_EncodeBlock also writes a
    // terminator: 5 bytes need 4 * 2 + 1 = 9. It returns 8, without the terminator, and the string
    // is cut to that. The length is passed as an int, so the input must fit one.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = ::EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                              reinterpret_cast<const unsigned char*>(bytes.data()),
                              static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The text after the last dot of the file name, lower-cased; empty when the name has no
// dot, its only dot is its first character, or the extension is not text.
std::string lowercase_extension(const fs::path& path) {
    const std::string name = path.filename().native();
    // "photo.tar.GZ" gives "gz"; ".profile" and "name." give an empty extension.
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return {};
    }
    std::string ext = name.substr(dot + 1);
    if (!is_valid_utf8(ext)) {
        return {};
    }
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + ('a' - 'A'));
        }
    }
    return ext;
}

bool is_image_extension(std::string_view ext) {
    static constexpr std::array<std::string_view, 7> kImages = {"png",  "jpg", "jpeg", "gif",
                                                                "webp", "bmp", "ico"};
    return std::find(kImages.begin(), kImages.end(), ext) != kImages.end();
}

} // namespace

std::string_view detect_line_ending(std::string_view text) noexcept {
    // One "\r\n" anywhere is enough, so mixed text counts as "CRLF". Empty text and text with lone
    // "\r" count as "LF".
    return text.find("\r\n") != std::string_view::npos ? "CRLF" : "LF";
}

Result<std::string> read_file_bytes(const fs::path& path, std::uint64_t limit) {
    auto file = open_regular_file(path);
    if (!file) {
        if (file.error().stage == OpenStage::NotRegular) {
            return fail(file_not_found(path));
        }
        return fail(CoreError::from_errno(file.error().err));
    }
    // Refuses a large file before reading any of it; exactly `limit` bytes are still allowed. The
    // check after the read is for a file that grew in between.
    if (file->size > limit) {
        return fail(CoreError::file_too_large(file->size, limit));
    }
    auto bytes = read_at_most(file->fd.get(), file->size, limit);
    if (!bytes) {
        return fail(CoreError::from_errno(bytes.error()));
    }
    if (bytes->size() > limit) {
        return fail(CoreError::file_too_large(grown_size(file->fd.get(), bytes->size()), limit));
    }
    return std::move(*bytes);
}

Result<FileContent> read_text_file(const fs::path& path) {
    auto cannot_read = [&](std::string_view why) {
        return CoreError::io(
            fmt::format("Cannot read '{}' as UTF-8 text: {}", path_text(path), why));
    };
    auto file = open_regular_file(path);
    if (!file) {
        // The default case covers a failed open, which is worded like a failed read further down;
        // a failed fstat is passed on as a plain system error.
        switch (file.error().stage) {
        case OpenStage::NotRegular:
            return fail(file_not_found(path));
        case OpenStage::Stat:
            return fail(CoreError::from_errno(file.error().err));
        default:
            return fail(cannot_read(platform::error_text(file.error().err)));
        }
    }
    if (file->size > kTextLimit) {
        return fail(CoreError::file_too_large(file->size, kTextLimit));
    }
    auto bytes = read_at_most(file->fd.get(), file->size, kTextLimit);
    if (!bytes) {
        return fail(cannot_read(platform::error_text(bytes.error())));
    }
    if (bytes->size() > kTextLimit) {
        return fail(
            CoreError::file_too_large(grown_size(file->fd.get(), bytes->size()), kTextLimit));
    }
    if (!is_valid_utf8(*bytes)) {
        return fail(cannot_read("stream did not contain valid UTF-8"));
    }
    FileContent out;
    out.path = path_text(path);
    // Has to come before the next line, which moves the bytes away.
    out.line_ending = detect_line_ending(*bytes);
    out.content = std::move(*bytes);
    out.encoding = "UTF-8";
    out.size_bytes = file->size;
    return out;
}

// ---- Writing --------------------------------------------------------------------------------

Result<void> write_text_file(const fs::path& path, std::string_view content) {
    // The folders are made first, so a file can be written below a path that does not exist yet.
    if (auto made = create_parent_folders(path); !made) {
        return made;
    }
    // A link is written through; the file keeps its mode, owner, group and other names.
    return write_file_atomic(path, content);
}

// ---- Previews -------------------------------------------------------------------------------

void to_json(nlohmann::ordered_json& j, const FileContent& c) {
    j = nlohmann::ordered_json::object();
    j["path"] = c.path;
    j["content"] = c.content;
    j["line_ending"] = c.line_ending;
    j["encoding"] = c.encoding;
    j["size_bytes"] = c.size_bytes;
}

void to_json(nlohmann::ordered_json& j, const FilePreview& p) {
    // An absent value is written as null, so a reader finds the same keys whatever the kind of
    // preview.
    auto opt = [](const std::optional<std::string>& v) {
        return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
    };
    j = nlohmann::ordered_json::object();
    j["kind"] = p.kind;
    j["path"] = p.path;
    j["mime"] = p.mime;
    j["size_bytes"] = p.size_bytes;
    j["content"] = opt(p.content);
    j["base64_data"] = opt(p.base64_data);
    j["line_ending"] = opt(p.line_ending);
    j["encoding"] = opt(p.encoding);
}

std::string_view mime_for_extension(std::string_view extension) noexcept {
    static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"bmp", "image/bmp"},
        {"ico", "image/x-icon"},
        {"svg", "image/svg+xml"},
        {"htm", "text/html; charset=utf-8"},
        {"html", "text/html; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"js", "application/javascript; charset=utf-8"},
        {"mjs", "application/javascript; charset=utf-8"},
        {"cjs", "application/javascript; charset=utf-8"},
        {"json", "application/json; charset=utf-8"},
        {"pdf", "application/pdf"},
        {"mp4", "video/mp4"},
        {"mp3", "audio/mpeg"},
        {"wav", "audio/wav"},
        {"zip", "application/zip"},
        {"rar", "application/zip"},
        {"7z", "application/zip"},
        {"woff2", "font/woff2"},
        {"woff", "font/woff"},
        {"ttf", "font/ttf"},
        {"txt", "text/plain; charset=utf-8"},
        {"md", "text/plain; charset=utf-8"},
        {"log", "text/plain; charset=utf-8"},
        {"toml", "text/plain; charset=utf-8"},
        {"yaml", "text/plain; charset=utf-8"},
        {"yml", "text/plain; charset=utf-8"},
    };
    constexpr std::string_view kDefault = "application/octet-stream";
    char lower[8];
    // Longer extensions cannot match, as the longest key in the table has 5 characters. A key of
    // more than 8 would need a larger buffer. The dot is not part of the extension: ".png" gets
    // the default.
    if (extension.empty() || extension.size() > sizeof lower) {
        return kDefault;
    }
    for (std::size_t i = 0; i < extension.size(); ++i) {
        char c = extension[i];
        lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
    }
    std::string_view key(lower, extension.size());
    for (const auto& [ext, mime] : kTable) {
        if (ext == key) {
            return mime;
        }
    }
    return kDefault;
}

Result<FilePreview> preview_file(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return fail(file_not_found(path));
    }
    FilePreview out;
    out.path = path_text(path);
    // Decides below whether the file is opened at all. The read then goes by its own limit, as the
    // file may have changed since.
    out.size_bytes = static_cast<std::uint64_t>(st.st_size);
    const std::string ext = lowercase_extension(path);
    out.mime = mime_for_extension(ext);
    // Stays so for a file that is too large, grows past its limit while being read, or turns out
    // not to be text. Those are ordinary results; an error is returned for a file that cannot be
    // found or read.
    out.kind = "binary";

    // Goes by the extension alone; the bytes are not checked to be an image. "svg" is not in that
    // list and is handled below, under the text limit.
    if (is_image_extension(ext)) {
        if (out.size_bytes <= kImageLimit) {
            auto bytes = read_for_preview(path, kImageLimit);
            if (!bytes) {
                return fail(std::move(bytes.error()));
            }
            if (*bytes) {
                out.kind = "image";
                out.base64_data = base64(**bytes);
            }
        }
        return out;
    }
    if (out.size_bytes > kTextLimit) {
        return out;
    }
    auto bytes = read_for_preview(path, kTextLimit);
    if (!bytes) {
        return fail(std::move(bytes.error()));
    }
    if (!*bytes) {
        return out;
    }
    const std::string& data = **bytes;
    const bool utf8 = is_valid_utf8(data);
    if (ext == "svg") {
        out.kind = "svg";
        out.base64_data = base64(data);
        out.encoding = "UTF-8";
        if (utf8) {
            out.line_ending = std::string(detect_line_ending(data));
            out.content = data;
        }
        return out;
    }
    // A zero byte is valid UTF-8, so it needs its own test, made on the first kBinaryProbe bytes;
    // validity is judged on the whole file.
    std::string_view probe(data.data(), std::min(data.size(), kBinaryProbe));
    if (probe.find('\0') != std::string_view::npos || !utf8) {
        return out;
    }
    out.kind = "text";
    // `data` refers to the string that is moved into `content` two lines down, so the line ending
    // is worked out first.
    out.line_ending = std::string(detect_line_ending(data));
    out.encoding = "UTF-8";
    out.content = std::move(**bytes);
    return out;
}

} // namespace mirelo
