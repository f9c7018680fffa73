#include "mirelo/atomic_file.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "mirelo/platform/descriptor.hpp"

namespace mirelo {

namespace fs = std::filesystem;

namespace {

// ---- Temporary names ----------------------------------------------------------------------

constexpr std::string_view kTempPrefix = ".mirelo-save-";
constexpr std::size_t kHashDigits = 16;
constexpr std::size_t kRandomChars = 8;
constexpr std::size_t kTempNameLength = kTempPrefix.size() + kHashDigits + 1 + kRandomChars;
// What earlier builds named theirs: "." + the file's name + this + kRandomChars.
constexpr std::string_view kEarlierTempInfix = ".tmp-";

constexpr char kNameChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool is_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// The part of a temporary name that stands for the file it replaces: 64-bit FNV-1a of
// the file's name, in hexadecimal. Two files sharing it only share leftovers.
std::string name_hash(std::string_view name) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : name) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(kHashDigits, '0');
    for (std::size_t i = kHashDigits; i-- > 0;) {
        out[i] = kHex[h & 0xf];
        h >>= 4;
    }
    return out;
}

std::string random_chars() {
    static std::atomic<std::uint64_t> counter{0};
    unsigned char raw[kRandomChars] = {};
    if (::getrandom(raw, sizeof raw, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof raw)) {
        // Only a name: a repeat is caught by O_EXCL and tried again.
        std::uint64_t value = (counter++ << 20) ^ static_cast<std::uint64_t>(::getpid());
        std::memcpy(raw, &value, sizeof raw);
    }
    std::string out;
    for (unsigned char b : raw) {
        out += kNameChars[b % (sizeof kNameChars - 1)];
    }
    return out;
}

bool all_of(std::string_view s, bool (*pred)(char)) {
    return std::all_of(s.begin(), s.end(), pred);
}

// Whether `entry` is a temporary file of a save of the file named `name`, by this build's
// naming or an earlier one's.
bool is_temporary_of(std::string_view entry, std::string_view name, std::string_view hash) {
    if (is_save_temporary_name(entry) &&
        entry.substr(kTempPrefix.size(), kHashDigits) == hash) {
        return true;
    }
    const std::size_t stem = 1 + name.size() + kEarlierTempInfix.size();
    return entry.size() == stem + kRandomChars && entry.front() == '.' &&
           entry.substr(1, name.size()) == name &&
           entry.substr(1 + name.size(), kEarlierTempInfix.size()) == kEarlierTempInfix &&
           all_of(entry.substr(stem), is_name_char);
}

// ---- Leftovers ----------------------------------------------------------------------------

// Removes the temporary files that saves of `name` left in `folder` when they were killed.
// A save holds a lock on its temporary file while it lives, so one still under way is
// never touched. What cannot be opened or removed is left alone.
void remove_leftovers(const fs::path& folder, const std::string& name) {
    platform::UniqueFd dir_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_fd) {
        return;
    }
    // The listing reads through its own descriptor, so that dir_fd stays usable.
    platform::UniqueFd listing_fd(::fcntl(dir_fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!listing_fd) {
        return;
    }
    DIR* listing = ::fdopendir(listing_fd.get());
    if (listing == nullptr) {
        return;
    }
    listing_fd.release();
    const std::string hash = name_hash(name);
    std::vector<std::string> found;
    while (const dirent* e = ::readdir(listing)) {
        if (is_temporary_of(e->d_name, name, hash)) {
            found.emplace_back(e->d_name);
        }
    }
    ::closedir(listing);
    for (const std::string& entry : found) {
        const platform::UniqueFd fd(::openat(dir_fd.get(), entry.c_str(),
                                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY |
                                                 O_CLOEXEC));
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
            ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        ::unlinkat(dir_fd.get(), entry.c_str(), 0);
    }
}

// ---- One save of a file at a time ----------------------------------------------------------

// Saves of one file (the same inode, by whichever name or link) take turns, so that two
// in-place writes never interleave: the later one wins whole.
class FileTurn {
public:
    FileTurn(dev_t dev, ino_t ino) : key_(dev, ino) {
        {
            const std::lock_guard guard(registry_lock());
            entry_ = &registry()[key_];
            ++entry_->holders;
        }
        entry_->turn.lock();
    }
    ~FileTurn() {
        entry_->turn.unlock();
        const std::lock_guard guard(registry_lock());
        if (--entry_->holders == 0) {
            registry().erase(key_);
        }
    }
    FileTurn(const FileTurn&) = delete;
    FileTurn& operator=(const FileTurn&) = delete;

private:
    struct Entry {
        std::mutex turn;
        int holders = 0; // under registry_lock
    };
    using Key = std::pair<dev_t, ino_t>;

    static std::mutex& registry_lock() {
        static std::mutex lock;
        return lock;
    }
    static std::map<Key, Entry>& registry() {
        static std::map<Key, Entry> entries; // nodes stay put while others come and go
        return entries;
    }

    Key key_;
    Entry* entry_ = nullptr;
};

// ---- Writing ----------------------------------------------------------------------------

bool pwrite_all(int fd, std::string_view bytes) {
    off_t offset = 0;
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        offset += n;
    }
    return true;
}

// A temporary file beside the target, locked while it lives: closed and removed at scope
// end unless it was renamed.
struct TempFile {
    platform::UniqueFd file;
    std::string path;
    bool renamed = false;
    ~TempFile() { remove(); }
    void remove() {
        if (!renamed && !path.empty()) {
            ::unlink(path.c_str());
            path.clear();
        }
        file.reset();
    }
};

// Creates a new temporary file for `target` in `folder` with `mode` (less the umask,
// applied by the system), locked so that no other save takes it for a leftover.
// Answers the errno of the failure.
int create_temp(TempFile& tmp, const fs::path& folder, const fs::path& target, mode_t mode) {
    const std::string stem =
        (folder / (std::string(kTempPrefix) + name_hash(target.filename().string()) + "-"))
            .string();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = stem + random_chars();
        platform::UniqueFd fd(
            ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
        if (!fd) {
            if (errno == EEXIST) {
                continue;
            }
            return errno;
        }
        struct stat st {};
        if (::flock(fd.get(), LOCK_EX) != 0 || ::fstat(fd.get(), &st) != 0) {
            const int err = errno;
            ::unlink(name.c_str());
            return err;
        }
        if (st.st_nlink == 0) {
            continue; // taken for a leftover before the lock: make another
        }
        tmp.file = std::move(fd);
        tmp.path = std::move(name);
        return 0;
    }
    return EEXIST;
}

void sync_folder(const fs::path& folder) {
    const platform::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) {
        ::fsync(dir.get());
    }
}

// Writes and flushes the temporary file; answers the errno of the failure.
int fill_temp(TempFile& tmp, std::string_view bytes) {
    if (!pwrite_all(tmp.file.get(), bytes) || ::fsync(tmp.file.get()) != 0) {
        return errno;
    }
    return 0;
}

// Renames the filled temporary file over `target` and makes the rename durable;
// answers the errno of the failure.
int rename_temp(TempFile& tmp, const fs::path& target, const fs::path& folder) {
    if (::rename(tmp.path.c_str(), target.c_str()) != 0) {
        return errno;
    }
    tmp.renamed = true;
    tmp.file.reset(); // its lock goes with it
    sync_folder(folder);
    return 0;
}

// Makes sure the file can take `size` bytes before any of its bytes change: the room is
// reserved, or, where the file system cannot reserve, the free space is checked.
// Answers the errno of the refusal.
int reserve_room(int fd, const struct stat& st, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    int r;
    do {
        r = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
    } while (r != 0 && errno == EINTR);
    if (r == 0) {
        return 0;
    }
    if (errno != EOPNOTSUPP && errno != ENOSYS) {
        return errno;
    }
    const auto held = static_cast<std::uint64_t>(st.st_blocks) * 512;
    const std::uint64_t needed = size > held ? size - held : 0;
    struct statvfs fsinfo {};
    if (::fstatvfs(fd, &fsinfo) != 0) {
        return errno;
    }
    const auto free_bytes =
        static_cast<std::uint64_t>(fsinfo.f_bavail) * static_cast<std::uint64_t>(fsinfo.f_frsize);
    return free_bytes < needed ? ENOSPC : 0;
}

// Writes over the open file itself. The room is made sure of first, so that a full disk
// or quota refuses the save while the old content is still whole; then the new bytes go
// over the old from the start, the file is cut to their length and flushed.
Result<void> write_in_place(platform::UniqueFd& file, const struct stat& st,
                            std::string_view bytes) {
    if (int err = reserve_room(file.get(), st, bytes.size()); err != 0) {
        return fail(CoreError::from_errno(err));
    }
    if (!pwrite_all(file.get(), bytes) ||
        ::ftruncate(file.get(), static_cast<off_t>(bytes.size())) != 0 ||
        ::fsync(file.get()) != 0) {
        return fail(CoreError::from_errno(errno));
    }
    if (!file.close()) {
        return fail(CoreError::from_errno(errno));
    }
    return {};
}

// ---- What the user set on the file ---------------------------------------------------------

// The names of a file's extended attributes this process can see; nullopt with errno set
// when they cannot be listed. A file system without them has none.
std::optional<std::vector<std::string>> attribute_names(int fd) {
    std::vector<char> buf;
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0) {
            if (errno == ENOTSUP) {
                return std::vector<std::string>{};
            }
            return std::nullopt;
        }
        buf.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::flistxattr(fd, buf.data(), buf.size());
        if (got >= 0) {
            buf.resize(static_cast<std::size_t>(got));
            break;
        }
        if (errno != ERANGE) {
            return std::nullopt; // ERANGE: it grew meanwhile
        }
    }
    std::vector<std::string> names;
    for (std::size_t at = 0; at < buf.size();) {
        const std::string name(buf.data() + at);
        at += name.size() + 1;
        if (!name.empty()) {
            names.push_back(name);
        }
    }
    return names;
}

// One attribute's value; nullopt with errno set when it cannot be read (ENODATA: gone).
std::optional<std::string> attribute_value(int fd, const std::string& name) {
    for (;;) {
        const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0) {
            return std::nullopt;
        }
        std::string value(static_cast<std::size_t>(size), '\0');
        const ssize_t got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return value;
        }
        if (errno != ERANGE) {
            return std::nullopt;
        }
    }
}

// Gives `to` the extended attributes of `from`, its access control list among them
// (system.posix_acl_access), and takes away what `to` got that `from` lacks (an ACL
// inherited from the folder's default). Attributes the system sets (security.*) are
// left as the new file got them where `from` has none. Answers the errno of the first
// failure.
int copy_attributes(int from, int to) {
    auto wanted = attribute_names(from);
    if (!wanted) {
        return errno;
    }
    for (const std::string& name : *wanted) {
        auto value = attribute_value(from, name);
        if (!value) {
            if (errno == ENODATA) {
                continue;
            }
            return errno;
        }
        if (auto have = attribute_value(to, name); have && *have == *value) {
            continue;
        }
        if (::fsetxattr(to, name.c_str(), value->data(), value->size(), 0) != 0) {
            return errno;
        }
    }
    auto got = attribute_names(to);
    if (!got) {
        return errno;
    }
    for (const std::string& name : *got) {
        if (name.starts_with("security.") ||
            std::find(wanted->begin(), wanted->end(), name) != wanted->end()) {
            continue;
        }
        if (::fremovexattr(to, name.c_str()) != 0 && errno != ENODATA) {
            return errno;
        }
    }
    return 0;
}

// ---- The save ------------------------------------------------------------------------------

// The file a link leads to; the path itself when it is no link.
Result<fs::path> written_path(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        return path;
    }
    std::error_code ec;
    auto target = fs::weakly_canonical(path, ec);
    if (ec) {
        return fail(CoreError::io(ec));
    }
    return target;
}

// Saves through a new file renamed over `target` (nothing there yet, or no regular file).
Result<void> replace_with_new(const fs::path& target, const fs::path& folder,
                              std::string_view bytes) {
    TempFile tmp;
    if (int err = create_temp(tmp, folder, target, 0666); err != 0) {
        return fail(CoreError::from_errno(err));
    }
    if (int err = fill_temp(tmp, bytes); err != 0) {
        return fail(CoreError::from_errno(err));
    }
    if (int err = rename_temp(tmp, target, folder); err != 0) {
        return fail(CoreError::from_errno(err));
    }
    return {};
}

// Replaces an existing regular file, open for writing as `file` with status `st`.
Result<void> replace_existing(platform::UniqueFd& file, const struct stat& st,
                              const fs::path& target, const fs::path& folder,
                              std::string_view bytes) {
    // Another name for the same file would keep the old content after a rename.
    if (st.st_nlink > 1) {
        return write_in_place(file, st, bytes);
    }
    TempFile tmp;
    if (int err = create_temp(tmp, folder, target, 0600); err != 0) {
        if (err == EACCES || err == EPERM) {
            // A folder this user cannot add to, holding a file they may write.
            return write_in_place(file, st, bytes);
        }
        return fail(CoreError::from_errno(err));
    }
    // Everything the new file cannot be given sends the save back to the file itself.
    const auto in_place = [&] {
        tmp.remove(); // its room is needed on a full disk
        return write_in_place(file, st, bytes);
    };
    struct stat made {};
    if (::fstat(tmp.file.get(), &made) != 0) {
        return fail(CoreError::from_errno(errno));
    }
    if (made.st_uid != st.st_uid || made.st_gid != st.st_gid) {
        const uid_t uid = made.st_uid == st.st_uid ? static_cast<uid_t>(-1) : st.st_uid;
        const gid_t gid = made.st_gid == st.st_gid ? static_cast<gid_t>(-1) : st.st_gid;
        if (::fchown(tmp.file.get(), uid, gid) != 0) {
            return in_place();
        }
    }
    if (copy_attributes(file.get(), tmp.file.get()) != 0) {
        return in_place();
    }
    // Last, after the change of owner and the ACL, which may clear the set-id bits.
    if (::fchmod(tmp.file.get(), st.st_mode & 07777) != 0) {
        return fail(CoreError::from_errno(errno));
    }
    if (int err = fill_temp(tmp, bytes); err != 0) {
        return fail(CoreError::from_errno(err));
    }
    if (int err = rename_temp(tmp, target, folder); err != 0) {
        if (err == EBUSY) {
            // A file mounted over its name (a bind mount) cannot be renamed over.
            return in_place();
        }
        return fail(CoreError::from_errno(err));
    }
    return {};
}

} // namespace

bool is_save_temporary_name(std::string_view name) noexcept {
    if (name.size() != kTempNameLength || !name.starts_with(kTempPrefix)) {
        return false;
    }
    const std::string_view hash = name.substr(kTempPrefix.size(), kHashDigits);
    const std::string_view rest = name.substr(kTempPrefix.size() + kHashDigits);
    return all_of(hash, is_hex_digit) && rest.front() == '-' &&
           all_of(rest.substr(1), is_name_char);
}

Result<void> write_file_atomic(const fs::path& path, std::string_view bytes) {
    auto target = written_path(path);
    if (!target) {
        return fail(std::move(target.error()));
    }
    auto folder = target->parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    remove_leftovers(folder, target->filename().string());

    // Each round that finds the file replaced by another save meanwhile starts over with
    // the file that took its place.
    constexpr int kRounds = 16;
    for (int round = 1;; ++round) {
        struct stat st {};
        if (::stat(target->c_str(), &st) != 0) {
            if (errno != ENOENT) {
                return fail(CoreError::from_errno(errno));
            }
            return replace_with_new(*target, folder, bytes);
        }
        if (!S_ISREG(st.st_mode)) {
            // Something that is no file (a folder, a pipe): the rename says what becomes
            // of it.
            return replace_with_new(*target, folder, bytes);
        }
        // Opening it for writing asks the system exactly what writing over it would.
        // Non-blocking, in case something other than a file took its place meanwhile.
        platform::UniqueFd file(
            ::open(target->c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        if (file.get() < 0) {
            return fail(CoreError::from_errno(errno));
        }
        if (::fstat(file.get(), &st) != 0) {
            return fail(CoreError::from_errno(errno));
        }
        if (!S_ISREG(st.st_mode)) {
            return replace_with_new(*target, folder, bytes);
        }
        const FileTurn turn(st.st_dev, st.st_ino);
        // As it is now that this save's turn has come: an earlier save may have changed it.
        if (::fstat(file.get(), &st) != 0) {
            return fail(CoreError::from_errno(errno));
        }
        if (st.st_nlink > 0) {
            return replace_existing(file, st, *target, folder, bytes);
        }
        if (round == kRounds) {
            return fail(CoreError::from_errno(EAGAIN));
        }
    }
}

} // namespace mirelo
