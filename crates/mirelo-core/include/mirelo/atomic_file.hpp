// Replacing a file's content so that a crash, a full disk or a failed write never
// leaves it half-written: the bytes go to a temporary file in the same folder, which is
// flushed to disk and then renamed over the target.
//
// A save must not change what the user set on the file, so the rename is used only where
// it keeps everything: where it could not, the file is written over in place instead.
#pragma once

#include <filesystem>
#include <string_view>

#include "mirelo/error.hpp"

namespace mirelo {

// Writes `bytes` to `path`, creating or replacing it. A link is written through: the
// file it leads to gets the bytes. The folder must exist.
//
// An existing regular file must be writable by this process: when it is not, nothing
// changes and the save fails as writing over it would ("Permission denied"). It keeps
// its mode, owner and group, its extended attributes and access control list, and its
// other names: the temporary file is given all of them before the rename. Where one of
// them cannot be given, the file has more than one name, the folder cannot take a new
// file, or the file cannot be renamed over (a file mounted on its name), the file is
// written in place: the room for the new bytes is reserved first (where the file system
// cannot reserve, its free space is checked), so that a full disk or quota fails the save
// before any byte changes; then the bytes go over the old ones from the start, the file
// is cut to their length and flushed. A crash in that window can leave it part-written.
// A new file gets 0666 less the umask, which the system applies: the process-wide umask
// is never changed here.
//
// Saves of one file in this process take turns (by the file, whichever name or link
// reaches it), so two at once never mix: the one that comes second wins whole.
//
// The temporary file's name has a fixed length (so any name that fits the folder saves)
// and is recognised by is_save_temporary_name. The temporary files of this file that
// a killed save left behind are removed when it is saved again; one that a running save
// holds is left alone.
//
// Fails with Io (the operating system's text); the target is then left as it was, apart
// from an in-place write that the device itself failed (an I/O error) after the room was
// reserved.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Whether `name` has the form of write_file_atomic's temporary files.
bool is_save_temporary_name(std::string_view name) noexcept;

} // namespace mirelo
