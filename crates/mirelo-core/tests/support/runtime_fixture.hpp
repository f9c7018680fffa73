// A data folder in a fresh temporary folder, with the adapters' "program folder" pointed
// into it (the runtime state the workers are handed), so that only what a test puts
// there is found.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "mirelo/packages.hpp"
#include "mirelo/storage.hpp"
#include "mirelo_test.hpp"

namespace mirelo::test {

class RuntimeFixture : public ::testing::Test {
protected:
    RuntimeFixture() : layout(layout_for_root(tmp / "data")) {
        runtimes->program_dir = tmp / "bin";
    }

    // A stand-in Lua adapter program of `size` bytes beside the "running program".
    std::filesystem::path put_lua_adapter(std::size_t size = 7) {
        auto path = tmp / "bin" / "mirelo-lua-adapter";
        write_text(path, std::string(size, 'x'));
        return path;
    }

    static PackageRecord record(std::string language_id, std::string name, std::string version) {
        PackageRecord r;
        r.language_id = std::move(language_id);
        r.name = std::move(name);
        r.version = std::move(version);
        r.adapter_name = "mirelo-script-adapter";
        r.adapter_path = "/opt/mirelo/mirelo-script-adapter";
        r.adapter_args = {"--runtime", "/usr/bin/" + r.language_id};
        r.source = "path";
        r.size_bytes = 1234;
        r.sha256 = std::string(64, 'a');
        r.installed_at = "1767225600";
        r.capabilities = Capabilities{.run_file = true, .run_project = true};
        return r;
    }

    // Writes `text` as packages/<folder>/<version_folder>/package.json.
    std::filesystem::path put_package_text(const std::string& folder,
                                           const std::string& version_folder,
                                           const std::string& text) {
        auto dir = layout.packages / folder / version_folder;
        write_text(dir / "package.json", text);
        return dir;
    }

    std::filesystem::path put_package(const PackageRecord& r) {
        auto text = write_package_record(r);
        EXPECT_TRUE(text.has_value());
        return put_package_text(r.language_id, safe_dir_name(r.version), text.value_or(""));
    }

    void put_runtimes_json(const std::string& text) {
        write_text(layout.config / "runtimes.json", text);
    }

    TempDir tmp;
    MireloData layout;
    // A test that makes a core points this at the core's own.
    std::shared_ptr<RuntimeShared> runtimes = std::make_shared<RuntimeShared>();
};

} // namespace mirelo::test
