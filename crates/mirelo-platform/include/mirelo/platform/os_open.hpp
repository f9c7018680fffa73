// Handing a file, a folder or an address to the desktop: the default application for it
// (xdg-open), or the file manager with the item selected. Programs are started from an
// argument vector, never through a shell, in this program's own process group (so
// closing the workbench leaves what the user opened running), and are not waited for:
// a detached thread reaps them.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace mirelo::platform {

// Opens `target` (an address, or a path) with the desktop's default handler.
std::expected<void, std::error_code> open_with_default_handler(const std::string& target);

// Shows `path` selected in the file manager through the session bus's file-manager
// interface (org.freedesktop.FileManager1.ShowItems) where one answers, else opens the
// folder that holds it. Only the first program's start can fail.
std::expected<void, std::error_code> reveal_in_file_manager(const std::filesystem::path& path);

// A path's file URI, every byte outside the unreserved set and "/" percent-encoded.
std::string file_uri(const std::filesystem::path& absolute_path);

} // namespace mirelo::platform
