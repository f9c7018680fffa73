// What compile-run mode adds around the compiler it was given: the driver that compiles
// a source file as its own language (a C++ driver compiles a .c file as C++), and the
// environment that makes the built program write its standard output as it goes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirelo::script {

enum class SourceLanguage { C, Cxx, Other };

// By the file's extension, with case: ".c" is C; ".cpp", ".cc" and ".cxx" are C++.
SourceLanguage source_language(std::string_view source_path);

// The file name of the C or C++ driver that goes with the driver named `driver` (a file
// name such as "g++", "clang++-14", "x86_64-linux-gnu-gcc-12", "cc"): gcc and g++,
// clang and clang++, cc and c++ pair up. The name itself when it already is a driver
// of `language`; nothing when it is no C/C++ driver (rustc) or `language` is Other.
std::optional<std::string> driver_for(std::string_view driver, SourceLanguage language);

// The start of the compiler's command line for building `source`, to which the source,
// "-o" and the output are added: the driver for the source's language found next to
// `compiler` (or on the PATH, for a bare name); the given C++ driver with "-x c" when
// its C partner is missing. Any other compiler is run as given.
std::vector<std::string> compiler_for_source(const std::string& compiler,
                                             const std::string& source);

// coreutils' preload library that sets a program's stdio buffering at start-up, or
// nothing when this machine has none.
std::optional<std::filesystem::path> find_stdbuf_library();

// The environment pairs that leave a built program's standard output unbuffered, so that
// a prompt without a line feed shows before the program waits for input: the stdbuf
// library in front of any LD_PRELOAD of this process, and its setting for stdout. None
// when the library is missing.
std::vector<std::pair<std::string, std::string>> unbuffered_output_env();

} // namespace mirelo::script
