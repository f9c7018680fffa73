// The script adapter's command line: which language tool every run of this process
// drives, and the names it reports in its `initialize` answer.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mirelo::script {

// Run the target with an interpreter: runtime, then pre_args, then the target and the
// run's own arguments.
struct RuntimeMode {
    std::string runtime;
    std::vector<std::string> pre_args;
    std::string name;
    std::string version;
    friend bool operator==(const RuntimeMode&, const RuntimeMode&) = default;
};

// Compile the target with the compiler, then run the built program.
struct CompileRunMode {
    std::string compiler;
    std::string name;
    std::string version;
    friend bool operator==(const CompileRunMode&, const CompileRunMode&) = default;
};

// Interpret the target with the built-in Velo fixture interpreter.
struct FixtureMode {
    friend bool operator==(const FixtureMode&, const FixtureMode&) = default;
};

// Fixed for the life of the process; each run works on its own copy.
using AdapterMode = std::variant<RuntimeMode, CompileRunMode, FixtureMode>;

// What the command line yields: the mode and the two texts of the `initialize` answer,
// computed once.
struct AdapterSetup {
    AdapterMode mode;
    std::string adapter_name;
    std::string runtime_version;
};

inline constexpr std::string_view kProgramName = "mirelo-script-adapter";

// Reads the arguments after the program name. The error is the message that follows
// "mirelo-script-adapter error: " on standard error.
std::expected<AdapterSetup, std::string> parse_command_line(std::span<const std::string> args);

// The `initialize` texts of a mode.
std::string adapter_name_of(const AdapterMode& mode);
std::string runtime_version_of(const AdapterMode& mode);

} // namespace mirelo::script
