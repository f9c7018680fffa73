// Finding a program on the PATH and running it briefly to read what it prints.
//
// find_program_on_path stands in for the Windows `where` tool: the first executable
// regular file of that name in PATH order. run_probe runs a program with its input on
// the null device, captures its two output streams up to a cap each, and ends its whole
// process tree when it outlives its time limit, so a tool that hangs or floods its
// output cannot stall or swamp the caller.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirelo::platform {

// The first executable regular file named `name` in the folders of $PATH, in order.
// Empty PATH entries (which would mean the current folder) are skipped, and so is a
// name holding a "/" or a NUL. Nothing is run.
std::optional<std::filesystem::path> find_program_on_path(std::string_view name);
// The same over a given PATH value.
std::optional<std::filesystem::path> find_program_on_path(std::string_view name,
                                                          std::string_view path_value);

struct ProbeLimits {
    std::chrono::milliseconds time_limit{10'000};
    std::size_t output_cap = 64 * 1024; // bytes kept per stream; the rest is read and dropped
};

struct ProbeOutput {
    int exit_code = -1; // the program's exit code, 128 + signal, or -1 after the time limit
    bool timed_out = false;
    std::string out; // raw bytes of standard output, at most output_cap
    std::string err; // raw bytes of standard error, at most output_cap
};

// Runs `argv` (argv[0] a path) and waits for it within the limits. Nullopt when it cannot
// be started. After the time limit the program and everything it started are killed.
std::optional<ProbeOutput> run_probe(const std::vector<std::string>& argv,
                                     const ProbeLimits& limits = {});

} // namespace mirelo::platform
