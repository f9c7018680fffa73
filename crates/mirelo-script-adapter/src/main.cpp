// mirelo-script-adapter: reads its mode from the command line, then serves the adapter
// protocol on its standard streams until its input ends or it is told to shut down.
#include "command_line.hpp"
#include "script_run.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "mirelo/adapter.hpp"
#include "mirelo/build_folder_names.hpp"
#include "mirelo/platform/build_folders.hpp"
#include "mirelo/platform/process.hpp"

int main(int argc, char** argv) {
    using namespace mirelo;
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto setup = script::parse_command_line(args);
    if (!setup) {
        fmt::print(stderr, "{} error: {}\n", script::kProgramName, setup.error());
        std::fflush(stderr);
        return 2;
    }
    platform::ignore_sigpipe();
    // Builds that an adapter ended by force left behind.
    platform::remove_abandoned_build_folders(kBuildFolderPrefix);

    const adapter::AdapterProfile profile{
        .adapter_name = setup->adapter_name,
        .runtime_version = setup->runtime_version,
        .protocol_error_names_expected = false,
        .cancel_exact_empty_id = false,
    };
    script::ScriptRunner runner(std::move(setup->mode));
    adapter::exit_adapter(adapter::serve_adapter(profile, runner));
}
