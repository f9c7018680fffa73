// Unpacking a downloaded runtime archive (ZIP, or tar compressed with gzip or xz) into a
// staging folder, safely.
//
// Every entry name is judged by the enclosed-name rule before anything is written: "/"
// and "\" both separate components, and a name that is absolute, carries a drive
// ("C:"), holds a NUL or a ".." component is refused. Links may only point inside the
// destination: a link target is judged against the link's own folder, and once all
// entries are out every link is resolved on disk once more, so a chain of links cannot
// reach outside either. Links are created last, so no entry is ever written through
// one. Caps on the number of entries and on the bytes unpacked stop an archive bomb.
// Files keep their executable bits; other permission bits and owners are not restored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "mirelo/error.hpp"

namespace mirelo {

struct ExtractLimits {
    std::uint64_t max_entries = 250'000;
    std::uint64_t max_bytes = 8ULL << 30; // bytes written, all files together
};

// A stored name as a path relative to the destination ("" for the destination itself,
// "a/./b" as "a/b"), or nullopt when the enclosed-name rule refuses it. The catalog's
// path of a runtime executable inside its archive is judged by the same rule.
std::optional<std::filesystem::path> enclosed_name(std::string_view stored);

// Unpacks `archive` below `destination` (created with its parents). The format is
// chosen by the file name: ".zip" is read as a ZIP archive, anything else as tar
// (plain, gzip or xz). The texts name the format ("zip" or "tar"):
//   Io                 the archive cannot be opened, a file or folder cannot be made
//   Adapter            "Invalid zip archive: {}" (not readable as one),
//                      "Zip entry error: {}" (an entry cannot be read),
//                      "Unsupported entry inside zip: {}" (a device, FIFO or socket),
//                      "Archive exceeds the limit of {} entries",
//                      "Archive exceeds the limit of {} unpacked bytes"
//   InvalidPath        "Blocked unsafe path inside zip: {}" (the stored name)
// Stops at the first failure; what was unpacked before stays for the caller to remove.
Result<void> extract_archive(const std::filesystem::path& archive,
                             const std::filesystem::path& destination,
                             const ExtractLimits& limits = {});

} // namespace mirelo
