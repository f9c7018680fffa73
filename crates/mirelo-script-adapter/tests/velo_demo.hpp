// The Velo example project of the repository and what it prints when run.
#pragma once

#include <filesystem>
#include <string>

namespace mirelo::script::test {

inline std::filesystem::path velo_demo_root() {
    return std::filesystem::path(MIRELO_SOURCE_DIR) / "examples/velo-demo";
}

inline const std::string kVeloDemoOutput = "greet.velo loaded\n"
                                           "Welcome to the Velo demo\n"
                                           "Velo\n"
                                           "Hello from lib/greet.velo!\n"
                                           "red\ngreen\nblue\n"
                                           "main() runs in place, among the top-level lines\n"
                                           "Goodbye from main.velo\n";

} // namespace mirelo::script::test
