// A test's own per-user folders: HOME and the XDG folders point into a fresh temporary
// folder, and a program folder there stands in for the folder of the executable.
#pragma once

#include <filesystem>

#include "mirelo_test.hpp"

namespace mirelo::test {

struct UserFoldersFixture {
    TempDir tmp;
    EnvGuard home{"HOME", (tmp / "home").string()};
    EnvGuard config_home{"XDG_CONFIG_HOME", (tmp / "config").string()};
    EnvGuard data_home{"XDG_DATA_HOME", (tmp / "data").string()};
    std::filesystem::path program_dir = tmp / "app";

    std::filesystem::path storage_location() const {
        return tmp / "config" / "mirelo" / "storage-location.json";
    }
    std::filesystem::path default_root() const { return tmp / "data" / "mirelo"; }
};

} // namespace mirelo::test
