/*
 * Turns the argument list into one AdapterMode plus the two texts derived from it. A single pass
 * collects the options in any order into Options, and the mode is chosen only after the last
 * argument, so precedence does not depend on position. An unknown argument ends the pass at once
 * with an error.
 */
#include "command_line.hpp"

#include <optional>

#include <fmt/format.h>

namespace mirelo::script {

namespace {

struct Options {
    std::optional<std::string> runtime;
    std::vector<std::string> pre_args;
    std::optional<std::string> name;
    std::optional<std::string> version;
    std::optional<std::string> compiler;
    bool fixture = false;
};

// The pointer leads into `o`, so it must not outlive it; null means `arg` is no single-value
// option.
std::optional<std::string>* value_slot(Options& o, std::string_view arg) {
    if (arg == "--runtime") {
        return &o.runtime;
    }
    if (arg == "--name") {
        return &o.name;
    }
    if (arg == "--version") {
        return &o.version;
    }
    if (arg == "--compile-run") {
        return &o.compiler;
    }
    return nullptr;
}

} // namespace

std::expected<AdapterSetup, std::string> parse_command_line(std::span<const std::string> args) {
    Options o;
    for (std::size_t i = 0; i < args.size();) {
        const std::string& arg = args[i];
        // The next argument is taken as the value whatever it looks like: "--name --velo-fixture"
        // sets the name and leaves fixture off.
        const bool has_value = i + 1 < args.size();
        if (arg == "--velo-fixture") {
            o.fixture = true;
            i += 1;
        } else if (arg == "--pre-arg") {
            // Repeats add up in order, whereas a repeated single-value option keeps only its last
            // setting.
            if (has_value) {
                o.pre_args.push_back(args[i + 1]);
            }
            i += 2;
        } else if (auto* slot = value_slot(o, arg)) {
            // An option left without its value counts as not given.
            *slot = has_value ? std::optional<std::string>(args[i + 1]) : std::nullopt;
            i += 2;
        } else {
            return std::unexpected(fmt::format("Unknown argument: {}", arg));
        }
    }

    AdapterMode mode;
    // Fixture wins over compile-run, and that over runtime; pre_args reach only RuntimeMode and
    // are otherwise dropped.
    if (o.fixture) {
        mode = FixtureMode{};
    } else if (o.compiler) {
        mode =
            CompileRunMode{*o.compiler, o.name.value_or("compiler"), o.version.value_or("unknown")};
    } else if (o.runtime) {
        mode = RuntimeMode{*o.runtime, std::move(o.pre_args), o.name.value_or("script-runtime"),
                           o.version.value_or("unknown")};
    } else {
        return std::unexpected(std::string(
            "Missing required --runtime <path>, --compile-run <path>, or --velo-fixture"));
    }
    AdapterSetup setup{std::move(mode), {}, {}};
    // Reads setup.mode because the local `mode` has been moved from.
    setup.adapter_name = adapter_name_of(setup.mode);
    setup.runtime_version = runtime_version_of(setup.mode);
    return setup;
}

std::string adapter_name_of(const AdapterMode& mode) {
    if (const auto* r = std::get_if<RuntimeMode>(&mode)) {
        return fmt::format("{} ({})", kProgramName, r->name);
    }
    if (const auto* c = std::get_if<CompileRunMode>(&mode)) {
        return fmt::format("{} ({})", kProgramName, c->name);
    }
    return "mirelo-velo-fixture";
}

std::string runtime_version_of(const AdapterMode& mode) {
    if (const auto* r = std::get_if<RuntimeMode>(&mode)) {
        return r->version;
    }
    if (const auto* c = std::get_if<CompileRunMode>(&mode)) {
        return c->version;
    }
    return "0.4.2-fixture";
}

} // namespace mirelo::script
