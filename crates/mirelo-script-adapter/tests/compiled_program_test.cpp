/*
 * Checks the steps that turn a chosen compiler and a source path into a build command. The path's
 * extension gives the language, the language and the compiler's name give the matching driver, and
 * that driver starts the argument list to which the source, libraries and output path are added.
 * Each step is tested on its own with tables of inputs and expected results. Only the search for a
 * partner driver needs real files, which it gets in a temporary folder.
 */
#include "compiled_program.hpp"

#include <gtest/gtest.h>

#include "mirelo_test.hpp"

namespace mirelo::script {
namespace {

// The last extension of the file name decides, and case counts: main.c.txt is not C, MAIN.CPP is
// not C++, and the dot in the folder a.b plays no part.
TEST(CompiledProgram, SourcesAreCAndCxxByTheirExtensionWithCase) {
    const std::pair<const char*, SourceLanguage> cases[] = {
        {"/p/main.c", SourceLanguage::C},     {"main.cpp", SourceLanguage::Cxx},
        {"/p/a.b/x.cc", SourceLanguage::Cxx}, {"x.cxx", SourceLanguage::Cxx},
        {"main.rs", SourceLanguage::Other},   {"/p/c/Makefile", SourceLanguage::Other},
        {"MAIN.CPP", SourceLanguage::Other},  {"main.c.txt", SourceLanguage::Other},
    };
    for (const auto& [path, language] : cases) {
        EXPECT_EQ(source_language(path), language) << path;
    }
}

// A target prefix and a version suffix survive the swap, so g++-12 becomes gcc-12. The name must
// match as a whole part: tcc ends in cc and my-gccgo contains gcc, yet neither has a partner.
TEST(CompiledProgram, DriversPairUpByName) {
    struct Case {
        const char* driver;
        std::optional<std::string> for_c;
        std::optional<std::string> for_cxx;
    };
    const Case cases[] = {
        {"g++", "gcc", "g++"},
        {"gcc", "gcc", "g++"},
        {"g++-12", "gcc-12", "g++-12"},
        {"x86_64-linux-gnu-g++-12", "x86_64-linux-gnu-gcc-12", "x86_64-linux-gnu-g++-12"},
        {"clang++", "clang", "clang++"},
        {"clang-14", "clang-14", "clang++-14"},
        {"c++", "cc", "c++"},
        {"cc", "cc", "c++"},
        {"rustc", std::nullopt, std::nullopt},
        {"tcc", std::nullopt, std::nullopt},
        {"my-gccgo", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(driver_for(c.driver, SourceLanguage::C), c.for_c) << c.driver;
        EXPECT_EQ(driver_for(c.driver, SourceLanguage::Cxx), c.for_cxx) << c.driver;
        EXPECT_EQ(driver_for(c.driver, SourceLanguage::Other), std::nullopt) << c.driver;
    }
}

// A partner counts only if it is in the compiler's own folder and executable. There is no gcc
// beside g++ here, so a C source gets g++ with "-x c"; clang++ finds clang; cc exists but cannot
// be run, so c++ falls back too.
TEST(CompiledProgram, ThePartnerComesFromTheCompilersFolderElseTheLanguageIsNamed) {
    mirelo::test::TempDir dir;
    const auto make = [&](const std::string& name) {
        mirelo::test::write_text(dir / name, "#!/bin/sh\n");
        std::filesystem::permissions(dir / name, std::filesystem::perms::owner_all);
        return (dir / name).string();
    };
    const std::string gxx = make("g++");
    const std::string clangxx = make("clang++");
    make("clang");
    mirelo::test::write_text(dir / "cc", "not a program"); // no execute bit
    const std::string cxx = make("c++");
    using Argv = std::vector<std::string>;
    EXPECT_EQ(compiler_for_source(gxx, "/p/main.c"), (Argv{gxx, "-x", "c"}));
    EXPECT_EQ(compiler_for_source(gxx, "/p/main.cpp"), (Argv{gxx}));
    EXPECT_EQ(compiler_for_source(clangxx, "/p/main.c"), (Argv{(dir / "clang").string()}));
    EXPECT_EQ(compiler_for_source(cxx, "/p/main.c"), (Argv{cxx, "-x", "c"}));
    EXPECT_EQ(compiler_for_source(gxx, "/p/main.rs"), (Argv{gxx}));
    // A compiler without a known partner is passed through unchanged, even for a C source.
    EXPECT_EQ(compiler_for_source("/usr/bin/rustc", "/p/main.c"), (Argv{"/usr/bin/rustc"}));
}

// Linkers resolve libraries in command order, so -lm has to follow the source that uses it. It
// depends on the source's language, not on the driver: g++ with "-x c" gets it as well.
TEST(CompiledProgram, CLinksTheMathsLibraryAfterTheSource) {
    using Argv = std::vector<std::string>;
    const struct {
        Argv start;
        std::string source;
        Argv expected;
    } cases[] = {
        {{"/usr/bin/gcc"}, "/p/root.c", {"/usr/bin/gcc", "/p/root.c", "-lm", "-o", "/b/root"}},
        {{"/usr/bin/g++", "-x", "c"},
         "/p/root.c",
         {"/usr/bin/g++", "-x", "c", "/p/root.c", "-lm", "-o", "/b/root"}},
        {{"/usr/bin/g++"}, "/p/root.cpp", {"/usr/bin/g++", "/p/root.cpp", "-o", "/b/root"}},
        // Only a lower-case .c is C.
        {{"/usr/bin/g++"}, "/p/root.C", {"/usr/bin/g++", "/p/root.C", "-o", "/b/root"}},
        {{"/usr/bin/rustc"}, "/p/root.rs", {"/usr/bin/rustc", "/p/root.rs", "-o", "/b/root"}},
    };
    for (const auto& c : cases) {
        Argv command = c.start;
        add_build_arguments(command, c.source, "/b/root");
        EXPECT_EQ(command, c.expected) << c.source;
    }
}

// Only the last extension is dropped, and a name that is nothing but a dot and letters stays
// whole. A path without a usable file name falls back to the run id, whose slash becomes an
// underscore: "run/7" gives mirelo-run_7, a single path component.
TEST(CompiledProgram, TheBuiltProgramIsNamedAfterItsSource) {
    const std::pair<std::string, std::string> cases[] = {
        {"/p/hello.c", "hello"},
        {"hello.world.cpp", "hello.world"},
        {"/p/Makefile", "Makefile"},
        {"/p/my prog.c", "my prog"},
        {"/p/.c", ".c"},
        {"", "mirelo-run_7"},
        {"/p/..", "mirelo-run_7"},
        {"/p/", "mirelo-run_7"},
    };
    for (const auto& [source, name] : cases) {
        EXPECT_EQ(built_program_name(source, "run/7"), name) << source;
    }
}

} // namespace
} // namespace mirelo::script
