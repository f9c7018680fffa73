// How a program's file is named on this platform.
#pragma once

#include <string>
#include <string_view>

namespace mirelo::platform {

// The file name of the program `stem` ("mirelo-lua-adapter"). Programs carry no
// extension here; on Windows this is where ".exe" would be added.
inline std::string executable_file_name(std::string_view stem) {
    return std::string(stem);
}

} // namespace mirelo::platform
