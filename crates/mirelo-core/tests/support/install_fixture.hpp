// The setting of the install tests: a data folder of the test's own (RuntimeFixture),
// the real script adapter beside the stand-in program folder, a private PATH holding
// only the fake tools a test writes, an async runtime to run the pipelines on, and a
// sink recording the progress events.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "async_test.hpp"
#include "mirelo/digest.hpp"
#include "mirelo/install.hpp"
#include "mirelo_test.hpp"
#include "runtime_fixture.hpp"

namespace mirelo::test {

class InstallFixture : public RuntimeFixture {
protected:
    InstallFixture() {
        std::filesystem::create_directories(tool_dir);
        std::filesystem::create_directories(tmp / "bin");
    }

    // The real script adapter, as the program folder's neighbour.
    std::filesystem::path put_script_adapter() {
        const auto at = script_adapter_path();
        std::filesystem::remove(at);
        std::filesystem::create_symlink(MIRELO_SCRIPT_ADAPTER, at);
        return at;
    }
    // A stand-in that reads the initialize request and exits without answering.
    void put_broken_script_adapter() {
        std::filesystem::remove(script_adapter_path());
        executable(script_adapter_path(), "read line; exit 2");
    }
    std::filesystem::path script_adapter_path() const {
        return tmp / "bin" / "mirelo-script-adapter";
    }

    static std::filesystem::path executable(const std::filesystem::path& path,
                                            const std::string& body) {
        write_text(path, "#!/bin/sh\n" + body + "\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }
    // A fake tool on the private PATH.
    std::filesystem::path tool(const std::string& name, const std::string& body) {
        return executable(tool_dir / name, body);
    }
    // A fake tool that answers any probe with `version_line`.
    std::filesystem::path versioned_tool(const std::string& name, const std::string& version_line) {
        return tool(name, "echo '" + version_line + "'");
    }

    Result<RuntimeStatus> install(const std::string& id) {
        return io.run(install_language_pipeline(sink, layout, runtimes, id));
    }

    std::vector<std::string> stages() const {
        std::vector<std::string> out;
        for (const auto& e : sink->events()) {
            out.push_back(e.payload["stage"].get<std::string>());
        }
        return out;
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& e : sink->events()) {
            out.push_back(e.payload["message"].get<std::string>());
        }
        return out;
    }

    static std::string digest(const std::filesystem::path& path) {
        return sha256_file_hex(path).value_or("unreadable");
    }

    std::filesystem::path tool_dir = tmp / "path";
    EnvGuard path{"PATH", tool_dir.string()};
    IoThreads io{2};
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
};

} // namespace mirelo::test
