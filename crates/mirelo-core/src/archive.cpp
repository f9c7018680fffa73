/*
 * Unpacks a zip or tar archive through libarchive into a destination folder, under limits on
 * entries and unpacked bytes. Control runs from extract_archive, which resolves the destination
 * and scans a zip's raw names, into Extractor::run, which hands the entries one at a time to
 * take_entry. Folders and regular files go to disk as they are read; links are queued and made by
 * finish after the last entry. Names are checked as text first, symbolic links once more on disk
 * at the end. The first failure ends the run, and files already unpacked stay.
 */
#include "mirelo/archive.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include "mirelo/files.hpp"
#include "mirelo/platform/descriptor.hpp"

namespace mirelo {

namespace fs = std::filesystem;

namespace {

using ArchivePtr = std::unique_ptr<struct archive, decltype(&archive_read_free)>;

// The pieces of `text` between "/" and "\" separators, empty ones included.
std::vector<std::string_view> split_at_separators(std::string_view text) {
    // "a//b\c" gives "a", "", "b" and "c"; an empty text gives one empty piece, so the result is
    // never empty.
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t end = text.find_first_of("/\\");
        parts.push_back(text.substr(0, end));
        if (end == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(end + 1);
    }
}

// Components of a stored name with "/" and "\" both separating; empty and "."
// components dropped. Nullopt for a name the enclosed-name rule refuses.
std::optional<std::vector<std::string>> enclosed_components(std::string_view stored) {
    if (stored.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    if (!stored.empty() && (stored.front() == '/' || stored.front() == '\\')) {
        return std::nullopt; // a root, or a network share
    }
    if (stored.size() >= 2 && stored[1] == ':' &&
        ((stored[0] >= 'A' && stored[0] <= 'Z') || (stored[0] >= 'a' && stored[0] <= 'z'))) {
        return std::nullopt; // a drive
    }
    std::vector<std::string> parts;
    for (std::string_view part : split_at_separators(stored)) {
        // One ".." refuses the whole name, even "a/../b", which would stay inside. "a/./b//c"
        // passes as a, b, c, and "" or "." passes as an empty list, which the callers have to
        // handle.
        if (part == "..") {
            return std::nullopt;
        }
        if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
    }
    return parts;
}

// True when a link stored at `link` (relative to the destination) whose target text is
// `target` stays inside the destination, judged without looking at the disk.
bool link_target_enclosed(const fs::path& link, std::string_view target) {
    if (target.empty() || target.find('\0') != std::string_view::npos || target.front() == '/' ||
        target.front() == '\\' || (target.size() >= 2 && target[1] == ':')) {
        return false;
    }
    // A stack of the components below the destination, starting at the link's own folder. For the
    // link "bin/node" and the target "../lib/node" it goes from [bin] to [] to [lib, node], which
    // is enclosed; "../../x" would pop an empty stack and is refused.
    std::vector<std::string> at;
    for (const auto& part : link.parent_path()) {
        at.push_back(part.string());
    }
    for (std::string_view part : split_at_separators(target)) {
        if (part == "..") {
            if (at.empty()) {
                return false;
            }
            at.pop_back();
        } else if (!part.empty() && part != ".") {
            at.emplace_back(part);
        }
    }
    return true;
}

// A stored name for a message: a NUL shown as "\0".
std::string shown_name(std::string_view stored) {
    std::string out;
    for (char c : stored) {
        if (c == '\0') {
            out += "\\0";
        } else {
            out += c;
        }
    }
    return to_text_lossy(out);
}

// ZIP numbers are little-endian; building them from single bytes makes alignment and the host's
// byte order irrelevant. The caller must know that the bytes are there.
std::uint32_t le16(const unsigned char* p) {
    return p[0] | (p[1] << 8);
}
std::uint32_t le32(const unsigned char* p) {
    return le16(p) | (static_cast<std::uint32_t>(le16(p + 2)) << 16);
}
std::uint64_t le64(const unsigned char* p) {
    return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

// Reads exactly `length` bytes; an earlier end of file is a failure. pread leaves the descriptor's
// own offset alone, so libarchive can afterwards read the same descriptor from its start.
bool read_at(int fd, std::uint64_t offset, std::size_t length, std::vector<unsigned char>& out) {
    out.resize(length);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n =
            ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The ZIP reader ends names at a NUL byte, so a name holding one would come out as a
// different name. The stored names (central directory and local headers) are looked at
// here first. Returns the first such name; anything unreadable is left to the reader.
std::optional<std::string> zip_name_with_nul(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 22) {
        return std::nullopt;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // The end record is 22 bytes plus a comment of at most 65535, so a tail of this length can
    // hold it wherever the comment puts it.
    const std::uint64_t tail_length = std::min<std::uint64_t>(size, 22 + 65535);
    std::vector<unsigned char> tail;
    if (!read_at(fd, size - tail_length, tail_length, tail)) {
        return std::nullopt;
    }
    std::size_t eocd = std::string::npos;
    // Searches backwards, so the match nearest the end of the file wins. The first index tried is
    // size - 22, the last place where a whole record fits; the size check above keeps that
    // subtraction from wrapping.
    for (std::size_t i = tail.size() - 22 + 1; i-- > 0;) {
        if (le32(&tail[i]) == 0x06054b50) {
            eocd = i;
            break;
        }
    }
    if (eocd == std::string::npos) {
        return std::nullopt;
    }
    std::uint64_t cd_size = le32(&tail[eocd + 12]);
    std::uint64_t cd_offset = le32(&tail[eocd + 16]);
    // A saturated field says that the real values are in the ZIP64 end record. Its locator is the
    // 20 bytes right before the ordinary end record and holds that record's offset at its byte 8.
    if ((cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF || le16(&tail[eocd + 10]) == 0xFFFF) &&
        eocd >= 20 && le32(&tail[eocd - 20]) == 0x07064b50) {
        std::vector<unsigned char> z64;
        if (!read_at(fd, le64(&tail[eocd - 20 + 8]), 56, z64) || le32(z64.data()) != 0x06064b50) {
            return std::nullopt;
        }
        cd_size = le64(&z64[40]);
        cd_offset = le64(&z64[48]);
    }
    std::vector<unsigned char> cd;
    // The size comes from the file itself, so it is capped at 1 GiB before read_at allocates that
    // much.
    if (cd_size > (1ULL << 30) || !read_at(fd, cd_offset, cd_size, cd)) {
        return std::nullopt;
    }
    std::vector<unsigned char> local;
    for (std::size_t pos = 0; pos + 46 <= cd.size() && le32(&cd[pos]) == 0x02014b50;) {
        const std::size_t name_length = le16(&cd[pos + 28]);
        const std::size_t extra_length = le16(&cd[pos + 30]);
        const std::size_t comment_length = le16(&cd[pos + 32]);
        if (pos + 46 + name_length + extra_length > cd.size()) {
            break;
        }
        const std::string name(reinterpret_cast<const char*>(&cd[pos + 46]), name_length);
        if (name.find('\0') != std::string::npos) {
            return name;
        }
        std::uint64_t local_offset = le32(&cd[pos + 42]);
        if (local_offset == 0xFFFFFFFF) {
            // ZIP64: the offset is in the extra field, after the sizes that overflowed.
            const unsigned char* extra = &cd[pos + 46 + name_length];
            for (std::size_t x = 0; x + 4 <= extra_length;) {
                const std::size_t id = le16(extra + x);
                const std::size_t length = le16(extra + x + 2);
                // The ZIP64 block holds 8-byte values only for the saturated fields, in a fixed
                // order: unpacked size, packed size, offset. With both sizes saturated the offset
                // is at x + 20, with neither at x + 4.
                if (id == 0x0001) {
                    std::size_t field = x + 4;
                    field += le32(&cd[pos + 24]) == 0xFFFFFFFF ? 8 : 0;
                    field += le32(&cd[pos + 20]) == 0xFFFFFFFF ? 8 : 0;
                    if (field + 8 <= x + 4 + length && field + 8 <= extra_length) {
                        local_offset = le64(extra + field);
                    }
                    break;
                }
                x += 4 + length;
            }
        }
        // The local header repeats the name and may differ from the central directory, so both are
        // checked. `local` is reused for the name, which is why its length is taken out before the
        // second read overwrites the header.
        if (read_at(fd, local_offset, 30, local) && le32(local.data()) == 0x04034b50) {
            const std::size_t local_name_length = le16(&local[26]);
            if (read_at(fd, local_offset + 30, local_name_length, local)) {
                const std::string local_name(reinterpret_cast<const char*>(local.data()),
                                             local.size());
                if (local_name.find('\0') != std::string::npos) {
                    return local_name;
                }
            }
        }
        pos += 46 + name_length + extra_length + comment_length;
    }
    return std::nullopt;
}

// Holds the state of one extraction: the counters and link queues are never reset, so an object
// serves a single run. bytes_ never exceeds limits_.max_bytes, which keeps the unsigned
// subtractions in the limit checks from wrapping. root_ must already be canonical, because finish
// compares resolved paths with it. kind_ is a view, so its text must outlive the object.
class Extractor {
public:
    Extractor(std::string_view kind, const fs::path& destination, const ExtractLimits& limits)
        : kind_(kind), root_(destination), limits_(limits) {}

    Result<void> run(struct archive* a) {
        struct archive_entry* entry = nullptr;
        for (;;) {
            const int r = archive_read_next_header(a, &entry);
            if (r == ARCHIVE_EOF) {
                break;
            }
            // libarchive's codes fall as severity rises: after a warning the entry is still
            // usable, below ARCHIVE_WARN it is not. While entries_ is 0 no header has been read,
            // so the archive as a whole is reported as invalid.
            if (r < ARCHIVE_WARN) {
                return fail(entries_ == 0 ? invalid_archive(a) : entry_error(a));
            }
            // Links and folders count too. With a limit of 2 the third header fails before
            // anything of that entry is written.
            if (++entries_ > limits_.max_entries) {
                return fail(CoreError::adapter(
                    fmt::format("Archive exceeds the limit of {} entries", limits_.max_entries)));
            }
            if (auto done = take_entry(a, entry); !done) {
                return done;
            }
        }
        return finish();
    }

    CoreError invalid_archive(struct archive* a) const {
        return CoreError::adapter(fmt::format("Invalid {} archive: {}", kind_, error_text(a)));
    }

private:
    struct PendingLink {
        fs::path at;        // relative to the destination
        std::string target; // link text ("/" separated), or the path of the linked file
        std::string stored; // the entry's stored name, for messages
    };

    static std::string error_text(struct archive* a) {
        const char* text = archive_error_string(a);
        return to_text_lossy(text ? text : "unknown error");
    }

    CoreError entry_error(struct archive* a) const {
        std::string word(kind_);
        // Works only for a lower-case ASCII first letter: "zip" becomes "Zip".
        word[0] = static_cast<char>(word[0] - 'a' + 'A');
        return CoreError::adapter(fmt::format("{} entry error: {}", word, error_text(a)));
    }

    CoreError blocked(std::string_view stored) const {
        return CoreError::invalid_path(
            fmt::format("Blocked unsafe path inside {}: {}", kind_, shown_name(stored)));
    }

    Result<void> take_entry(struct archive* a, struct archive_entry* entry) {
        const char* name_ptr = archive_entry_pathname(entry);
        if (name_ptr == nullptr) {
            return fail(entry_error(a));
        }
        const std::string stored = name_ptr;
        auto parts = enclosed_components(stored);
        if (!parts) {
            return fail(blocked(stored));
        }
        fs::path rel;
        for (const auto& part : *parts) {
            rel /= part;
        }
        const auto type = archive_entry_filetype(entry);
        // Tested before the type, because libarchive marks a hard link by its link name and not by
        // a file type of its own.
        if (const char* hardlink = archive_entry_hardlink(entry)) {
            // A hard link's target is counted from the destination, not from the link's folder, so
            // it falls under the same name rule as an entry: "lib/a" stored for "bin/b" means
            // lib/a under the destination.
            auto target = enclosed_components(hardlink);
            if (!target || target->empty() || rel.empty()) {
                return fail(blocked(stored));
            }
            fs::path target_rel;
            for (const auto& part : *target) {
                target_rel /= part;
            }
            hardlinks_.push_back({rel, target_rel.string(), stored});
            return {};
        }
        // A trailing separator makes a folder whatever the stored type says. An empty `rel` is
        // fine here, since "./" names the destination itself; the other kinds refuse it.
        const bool folder = type == AE_IFDIR || stored.ends_with('/') || stored.ends_with('\\');
        if (folder) {
            return make_folder(root_ / rel);
        }
        if (rel.empty()) {
            return fail(blocked(stored));
        }
        if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (target == nullptr || !link_target_enclosed(rel, target)) {
                return fail(blocked(stored));
            }
            std::string text = target;
            // The check above took "\" as a separator. Without this step the disk would read
            // "..\a" as one plain file name, a different target from the one checked.
            std::replace(text.begin(), text.end(), '\\', '/');
            symlinks_.push_back({rel, std::move(text), stored});
            return {};
        }
        if (type != AE_IFREG) {
            return fail(CoreError::adapter(
                fmt::format("Unsupported entry inside {}: {}", kind_, shown_name(stored))));
        }
        // Refuses by the declared size before the file is created: with a limit of 100 and 70
        // bytes written, an entry of 40 exceeds the remaining 30. The declared size may be absent,
        // so write_file counts the real bytes as well.
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 &&
            static_cast<std::uint64_t>(archive_entry_size(entry)) > limits_.max_bytes - bytes_) {
            return fail(size_exceeded());
        }
        return write_file(a, root_ / rel, archive_entry_perm(entry));
    }

    CoreError size_exceeded() const {
        return CoreError::adapter(
            fmt::format("Archive exceeds the limit of {} unpacked bytes", limits_.max_bytes));
    }

    static Result<void> make_folder(const fs::path& path) {
        std::error_code ec;
        fs::create_directories(path, ec);
        if (ec) {
            return fail(CoreError::io(ec));
        }
        return {};
    }

    // Streams the current entry's data blocks into one file, so it must run before the next header
    // is read. A stored mode of 04555 becomes 0755 before the umask applies.
    Result<void> write_file(struct archive* a, const fs::path& path, mode_t perm) {
        if (auto made = make_folder(path.parent_path()); !made) {
            return made;
        }
        // Owner read and write always; group and other bits as stored, without the
        // set-id and sticky bits; the umask applies on top.
        const mode_t mode = (perm & 0777) | 0600;
        // O_TRUNC lets a later entry of the same name replace the earlier content; `mode` counts
        // only when the file is new. O_NOFOLLOW makes the open fail when the last component is a
        // symbolic link already in the destination.
        platform::UniqueFd fd(
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!fd) {
            return fail(CoreError::from_errno(errno));
        }
        std::int64_t position = 0;
        for (;;) {
            const void* block = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            const int r = archive_read_data_block(a, &block, &size, &offset);
            if (r == ARCHIVE_EOF) {
                break;
            }
            if (r < ARCHIVE_WARN) {
                return fail(entry_error(a));
            }
            // Checked before the block is written, so the limit is never overshot on disk.
            if (size > limits_.max_bytes - bytes_) {
                return fail(size_exceeded());
            }
            bytes_ += size;
            // Blocks of a sparse entry can leave gaps. After 4096 bytes at offset 0, a block at
            // 8192 seeks over the gap, which then reads as zeros.
            if (offset != position && ::lseek(fd.get(), offset, SEEK_SET) < 0) {
                return fail(CoreError::from_errno(errno));
            }
            if (!platform::write_all(fd.get(),
                                     std::string_view(static_cast<const char*>(block), size))) {
                return fail(CoreError::from_errno(errno));
            }
            position = offset + static_cast<std::int64_t>(size);
        }
        // A sparse file may end in a hole.
        struct stat st {};
        // Seeking alone does not lengthen a file. If data ended at 4096 and an empty last block
        // sits at 10000, `position` is 10000 and ftruncate extends the file to it.
        if (::fstat(fd.get(), &st) == 0 && st.st_size < position &&
            ::ftruncate(fd.get(), position) != 0) {
            return fail(CoreError::from_errno(errno));
        }
        // Closed by hand because some file systems report a failed write only at close, and a
        // destructor could not return that error.
        if (!fd.close()) {
            return fail(CoreError::from_errno(errno));
        }
        return {};
    }

    // Links come last: hard links to the files now unpacked, then symbolic links, each
    // of which must still resolve inside the destination once they all exist.
    Result<void> finish() {
        // Made in stored order, so a hard link may name an earlier one. ::link fails when its
        // target does not exist or the new name is already taken.
        for (const auto& link : hardlinks_) {
            if (auto made = make_folder((root_ / link.at).parent_path()); !made) {
                return made;
            }
            if (::link((root_ / link.target).c_str(), (root_ / link.at).c_str()) != 0) {
                return fail(CoreError::from_errno(errno));
            }
        }
        for (const auto& link : symlinks_) {
            if (auto made = make_folder((root_ / link.at).parent_path()); !made) {
                return made;
            }
            if (::symlink(link.target.c_str(), (root_ / link.at).c_str()) != 0) {
                return fail(CoreError::from_errno(errno));
            }
        }
        // Needs a pass of its own, because one link can lead through another and the text check
        // sees only a single target. A link that cannot be resolved, such as a loop, is refused as
        // well; a target that does not exist is no error by itself.
        for (const auto& link : symlinks_) {
            std::error_code ec;
            const fs::path resolved = fs::weakly_canonical(root_ / link.at, ec);
            if (ec || !path_is_within(resolved, root_)) {
                ::unlink((root_ / link.at).c_str());
                return fail(blocked(link.stored));
            }
        }
        return {};
    }

    std::string_view kind_;
    fs::path root_;
    ExtractLimits limits_;
    std::uint64_t entries_ = 0;
    std::uint64_t bytes_ = 0;
    std::vector<PendingLink> hardlinks_;
    std::vector<PendingLink> symlinks_;
};

} // namespace

// Applies the extractor's name rule without touching the disk: "a\b/./c" gives a/b/c. An empty
// path, from "" or ".", is an accepted name and differs from nullopt.
std::optional<fs::path> enclosed_name(std::string_view stored) {
    auto parts = enclosed_components(stored);
    if (!parts) {
        return std::nullopt;
    }
    fs::path rel;
    for (const auto& part : *parts) {
        rel /= part;
    }
    return rel;
}

Result<void> extract_archive(const fs::path& archive, const fs::path& destination,
                             const ExtractLimits& limits) {
    // The extension alone decides, compared exactly; whatever is not ".zip" is opened as a tar.
    const bool zip = archive.extension() == ".zip";
    const std::string_view kind = zip ? "zip" : "tar";
    platform::UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return fail(CoreError::from_errno(errno));
    }
    std::error_code ec;
    fs::create_directories(destination, ec);
    if (ec) {
        return fail(CoreError::io(ec));
    }
    // Links are judged against the destination as the disk resolves it.
    const fs::path root = fs::canonical(destination, ec);
    if (ec) {
        return fail(CoreError::io(ec));
    }
    if (zip) {
        if (auto name = zip_name_with_nul(fd.get())) {
            return fail(CoreError::invalid_path(
                fmt::format("Blocked unsafe path inside zip: {}", shown_name(*name))));
        }
    }
    // Declared after `fd` and so destroyed before it: the reader is freed while its descriptor is
    // still open.
    ArchivePtr a(archive_read_new(), archive_read_free);
    if (!a) {
        return fail(CoreError::adapter(fmt::format("Invalid {} archive: out of memory", kind)));
    }
    if (zip) {
        archive_read_support_format_zip(a.get());
    } else {
        // gzip and xz are recognised from the data, and a tar without compression needs no filter,
        // so all three share this branch.
        archive_read_support_format_tar(a.get());
        archive_read_support_filter_gzip(a.get());
        archive_read_support_filter_xz(a.get());
    }
    Extractor extractor(kind, root, limits);
    if (archive_read_open_fd(a.get(), fd.get(), 1 << 16) != ARCHIVE_OK) {
        return fail(extractor.invalid_archive(a.get()));
    }
    return extractor.run(a.get());
}

} // namespace mirelo
