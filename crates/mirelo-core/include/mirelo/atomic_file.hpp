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
// its mode, owner and group and its other names: the temporary file is given its mode,
// owner and group before the rename; where the owner or group cannot be given, the
// file has more than one name, or the folder cannot take a new file, the file is
// truncated, written and flushed in place (a crash in that window can leave it
// part-written). A new file gets 0666 less the umask, which the system applies: the
// process-wide umask is never changed here.
//
// Fails with Io (the operating system's text); apart from an in-place write that failed
// midway, the target is then left as it was.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

} // namespace mirelo
