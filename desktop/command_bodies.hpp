// The bodies of the commands the desktop program owns itself: handing a path or an
// address to the operating system, finding the examples folder, and the texts of
// failures that do not come from the core.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "invoke.hpp"

namespace mirelo::desktop {

// Shows the file or folder selected in the file manager. Fails with
// "Path does not exist: {path}" before anything starts when the path is missing.
CommandResult reveal_in_os(const std::string& path);

// Opens a local preview address (loopback host with a port), a secure web address, or
// else a path, with the desktop's default handler.
CommandResult open_path_in_os(const std::string& path);

// Whether `text` is an address open_path_in_os hands on as an address: "https://...",
// or "http://127.0.0.1:" / "http://localhost:" followed by port digits and then the
// end, "/", "?" or "#".
bool is_openable_address(std::string_view text);

// The first examples folder among: <cwd>/examples, <cwd>/../examples,
// <program folder>/examples, <program folder>/../../examples.
std::optional<std::string> get_examples_dir();
std::optional<std::string>
find_examples_dir(const std::optional<std::filesystem::path>& cwd,
                  const std::optional<std::filesystem::path>& program_dir);

// "task {id} panicked with message \"{message}\"", or "task {id} panicked" without one.
std::string join_error_to_text(std::uint64_t job_id, const std::optional<std::string>& message);

} // namespace mirelo::desktop
