// The user's project files: the explorer's tree, the entry operations behind it, text
// reading and writing for the editor, file previews for the viewers, and the table from
// file extension to MIME type that the previews and the web preview server share.
//
// Paths are taken as the page sends them: nothing here resolves, canonicalizes or
// confines them to the project folder. Links are never followed out of a folder by the
// tree or by a delete; reads accept regular files only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mirelo/error.hpp"
#include "mirelo/wire.hpp"

namespace mirelo {

// ---- Text of paths and file contents -------------------------------------------------

// is_valid_utf8 (well-formed UTF-8: no overlong forms, surrogates or values above
// U+10FFFF) is the one of mirelo/wire.hpp.

// `bytes` with every ill-formed sequence replaced by U+FFFD.
std::string to_text_lossy(std::string_view bytes);

// A path as text for the page, with bytes that are not UTF-8 replaced by U+FFFD.
inline std::string path_text(const std::filesystem::path& path) {
    return to_text_lossy(path.native());
}

// True when `path` is `root` or lies below it, compared component by component (no
// look at the disk: give both in the same form, canonical or lexical).
inline bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (p == path.end() || *p != *r) {
            return false;
        }
    }
    return true;
}

// ---- Project tree and file-system entries ---------------------------------------------

// Limits of one tree: folders down to this depth are read (the root is depth 0), so
// entries down to one level deeper are shown; and at most this many entries in all.
inline constexpr int kTreeMaxDepth = 7;
inline constexpr std::size_t kTreeMaxEntries = 2500;

// Names never shown in the tree, as files or as folders (compared exactly, with case),
// and the names of saves' temporary files (mirelo/atomic_file.hpp).
bool is_hidden_tree_name(std::string_view name) noexcept;

struct FileTreeNode {
    std::string name;
    std::string path;
    bool is_dir = false;
    // Absent for every entry that is not a folder; a list (maybe empty) for every folder,
    // also for one whose contents were not read because a limit was reached.
    std::optional<std::vector<FileTreeNode>> children;
};

void to_json(nlohmann::ordered_json& j, const FileTreeNode& node);

// The tree under `root`: folders first, then by lower-cased name; links are leaves.
// Fails with NotFound when the root is not an existing folder, Io when it cannot be
// listed; a sub-folder that cannot be listed is left out.
Result<FileTreeNode> list_directory_tree(const std::filesystem::path& root);

// Creates an empty file (or a folder, with `is_dir`) and any missing parent folders.
// Never replaces anything: an existing entry fails with InvalidPath "Already exists: …",
// also when it appears between the check and the creation.
Result<void> fs_create_entry(const std::filesystem::path& path, bool is_dir);

// Removes a file, or a folder with everything in it. A link is removed as a link, and
// links inside the folder are never followed. Fails with NotFound when nothing is there.
Result<void> fs_delete_entry(const std::filesystem::path& path);

// Renames (moves) `from` to `to`, refusing to replace an existing destination even when
// it appears between the check and the rename. The destination's folder must exist.
Result<void> fs_rename_entry(const std::filesystem::path& from, const std::filesystem::path& to);

// ---- File reading, writing and previews -----------------------------------------------

// Largest file read as text (and previewed as text or SVG); a file of exactly this size
// is accepted.
inline constexpr std::uint64_t kTextLimit = 5 * 1024 * 1024;
// Largest image previewed.
inline constexpr std::uint64_t kImageLimit = 20 * 1024 * 1024;
// A zero byte within this many leading bytes makes a file binary.
inline constexpr std::size_t kBinaryProbe = 4096;

struct FileContent {
    std::string path;
    std::string content;
    std::string line_ending; // "CRLF" or "LF"
    std::string encoding;    // always "UTF-8"
    std::uint64_t size_bytes = 0;
};

void to_json(nlohmann::ordered_json& j, const FileContent& content);

struct FilePreview {
    std::string kind; // "image", "svg", "text" or "binary"
    std::string path;
    std::string mime;
    std::uint64_t size_bytes = 0;
    std::optional<std::string> content;
    std::optional<std::string> base64_data;
    std::optional<std::string> line_ending;
    std::optional<std::string> encoding;
};

// Absent members are written as null, never left out.
void to_json(nlohmann::ordered_json& j, const FilePreview& preview);

// "CRLF" when `text` holds a carriage return followed by a line feed anywhere, else "LF".
std::string_view detect_line_ending(std::string_view text) noexcept;

// Reads the whole regular file at `path` (links followed), reading at most `limit` + 1
// bytes so that a file growing meanwhile cannot pass the limit. NotFound "File not
// found: …" when the path is not a regular file (a FIFO or device is never opened for
// reading), FileTooLarge when it holds more than `limit` bytes, else Io.
Result<std::string> read_file_bytes(const std::filesystem::path& path, std::uint64_t limit);

// The file as UTF-8 text with its line-ending style. NotFound when it is not a regular
// file, FileTooLarge above kTextLimit, Io "Cannot read '…' as UTF-8 text: …" when it
// cannot be read or is not UTF-8.
Result<FileContent> read_text_file(const std::filesystem::path& path);

// Writes `content` unchanged to `path`, creating missing parent folders, as
// write_file_atomic saves (mirelo/atomic_file.hpp): a failed save leaves the old content,
// a file the user may not write is refused, and the file keeps its mode, owner, group
// and other names; a link is written through to the file it names.
Result<void> write_text_file(const std::filesystem::path& path, std::string_view content);

// What the page needs to show the file: an image, an SVG drawing (with its text when it
// is UTF-8), text, or "binary" for anything else, including files over the limits.
Result<FilePreview> preview_file(const std::filesystem::path& path);

// The MIME type for an extension given without its dot (any letter case);
// "application/octet-stream" for every extension not in the table.
std::string_view mime_for_extension(std::string_view extension) noexcept;

} // namespace mirelo
