// Builds fixture archives at test time with libarchive's writer: ZIP, or tar compressed
// with gzip or xz, holding files, folders, symbolic and hard links under any stored
// name (unsafe ones included, which is the point).
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>

#include "mirelo_test.hpp"

namespace mirelo::test {

struct ArchiveItem {
    enum Kind { File, Folder, Symlink, Hardlink };
    std::string name;
    std::string data; // file contents
    Kind kind = File;
    std::string link; // target of a link
    int mode = 0644;

    static ArchiveItem file(std::string name, std::string data, int mode = 0644) {
        return {std::move(name), std::move(data), File, {}, mode};
    }
    static ArchiveItem folder(std::string name) { return {std::move(name), {}, Folder, {}, 0755}; }
    static ArchiveItem symlink(std::string name, std::string target) {
        return {std::move(name), {}, Symlink, std::move(target), 0777};
    }
    static ArchiveItem hardlink(std::string name, std::string target) {
        return {std::move(name), {}, Hardlink, std::move(target), 0644};
    }
};

// `format`: "zip", "tar.gz" or "tar.xz".
inline void write_archive(const std::filesystem::path& path, const std::string& format,
                          const std::vector<ArchiveItem>& items) {
    std::filesystem::create_directories(path.parent_path());
    std::unique_ptr<struct archive, decltype(&archive_write_free)> a(archive_write_new(),
                                                                     archive_write_free);
    if (format == "zip") {
        archive_write_set_format_zip(a.get());
    } else {
        archive_write_set_format_pax_restricted(a.get());
        if (format == "tar.gz") {
            archive_write_add_filter_gzip(a.get());
        } else {
            archive_write_add_filter_xz(a.get());
        }
    }
    if (archive_write_open_filename(a.get(), path.c_str()) != ARCHIVE_OK) {
        throw std::runtime_error(archive_error_string(a.get()));
    }
    for (const auto& item : items) {
        std::unique_ptr<struct archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(),
                                                                               archive_entry_free);
        archive_entry_set_pathname(e.get(), item.name.c_str());
        archive_entry_set_mtime(e.get(), 1'700'000'000, 0);
        switch (item.kind) {
        case ArchiveItem::File:
            archive_entry_set_filetype(e.get(), AE_IFREG);
            archive_entry_set_size(e.get(), static_cast<la_int64_t>(item.data.size()));
            break;
        case ArchiveItem::Folder:
            archive_entry_set_filetype(e.get(), AE_IFDIR);
            break;
        case ArchiveItem::Symlink:
            archive_entry_set_filetype(e.get(), AE_IFLNK);
            archive_entry_set_symlink(e.get(), item.link.c_str());
            break;
        case ArchiveItem::Hardlink:
            archive_entry_set_filetype(e.get(), AE_IFREG);
            archive_entry_set_hardlink(e.get(), item.link.c_str());
            archive_entry_set_size(e.get(), 0);
            break;
        }
        archive_entry_set_perm(e.get(), item.mode);
        if (archive_write_header(a.get(), e.get()) < ARCHIVE_WARN) {
            throw std::runtime_error(archive_error_string(a.get()));
        }
        if (!item.data.empty()) {
            archive_write_data(a.get(), item.data.data(), item.data.size());
        }
    }
    archive_write_close(a.get());
}

// Replaces every `from` in the file's bytes with `to` (of the same length): a ZIP name
// holding a NUL byte cannot be written any other way.
inline void patch_bytes(const std::filesystem::path& path, const std::string& from,
                        const std::string& to) {
    std::string bytes = read_text(path);
    for (auto pos = bytes.find(from); pos != std::string::npos; pos = bytes.find(from, pos)) {
        bytes.replace(pos, from.size(), to);
    }
    write_text(path, bytes);
}

} // namespace mirelo::test
