// What compile-run mode adds around the compiler it was given: the driver that compiles
// a source file as its own language (a C++ driver compiles a .c file as C++), the rest of
// the compiler's command line, and the built program's name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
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

// Adds to a command line from compiler_for_source what builds `source` into `output`:
// the source, then "-lm" for a C source (on Linux the maths functions are a library of
// their own, which C compilers do not link by default), "-o" and the output.
void add_build_arguments(std::vector<std::string>& command, const std::string& source,
                         const std::string& output);

// The file name of the program built from `source`: the source's name without its
// extension ("hello" for "src/hello.c"), so that the program's messages name it as a
// terminal build's would; "mirelo-<run id>" (the id as safe_file_part makes it) when the
// source's name gives none.
std::string built_program_name(const std::string& source, std::string_view run_id);

} // namespace mirelo::script
