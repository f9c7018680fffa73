// Language tools on this machine: finding one on the PATH with its version, and reading
// a version out of what a tool prints.
//
// The probes run the tool with its input on the null device and both output streams
// captured, under a time limit (then its process tree is killed) and an output cap
// (mirelo/platform/tool_probe.hpp), so a tool that hangs or floods cannot stall an
// install or an update check.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirelo/platform/tool_probe.hpp"

namespace mirelo {

struct FoundTool {
    std::filesystem::path path;
    std::string version; // "unknown" when the probe printed no version word
};

// The version word of a tool's output: the first white-space separated word that, with
// surrounding quotes removed and then every leading "v" or one leading "go" removed,
// starts with an ASCII digit; it ends before the first character that no version text
// holds (anything but ASCII letters, digits, ".", "-", "+" and "_"). So "Python 3.12.4"
// gives 3.12.4, "v22.14.0" 22.14.0, "go version go1.24.1 linux/amd64" 1.24.1,
// `openjdk version "17.0.2"` 17.0.2 and "GNU bash, version 5.2.15(1)-release" 5.2.15.
std::optional<std::string> first_version_word(std::string_view text);

// For each name in order: the first executable file of that name on the PATH, run with
// `probe_args`; a tool that cannot be started, exits with a code other than 0 or
// outlives the time limit is passed over. The version is read from its standard output,
// or from its standard error when the output is blank. Nullopt when no name passes.
std::optional<FoundTool> where_lookup(const std::vector<std::string>& names,
                                      const std::vector<std::string>& probe_args,
                                      const platform::ProbeLimits& limits = {});

// The version of an executable: run with "--version", "-version", then "version" until
// its output (standard output and error joined by a space, whatever the exit code)
// holds a version word. Nullopt when none does.
std::optional<std::string> probe_version(const std::filesystem::path& executable,
                                         const platform::ProbeLimits& limits = {});

} // namespace mirelo
