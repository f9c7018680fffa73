// Compile-then-run mode through the real adapter binary, with gcc as the compiler and
// fake compilers (shell scripts) for the error paths. Each adapter gets its own TMPDIR,
// so the tests can see that nothing of a build is left behind.
#include "script_runs_support.hpp"

#include "c_sources.hpp"

namespace mirelo::script::test {
namespace {

constexpr const char* kGcc = "/usr/bin/gcc";

struct CompileSetup {
    TempDir dir;
    std::filesystem::path tmp = dir / "tmp";
    CompileSetup() { std::filesystem::create_directories(tmp); }
    std::vector<std::pair<std::string, std::string>> env() const {
        return {{"TMPDIR", tmp.string()}};
    }
};

TEST(ScriptCompileRuns, BuildsRunsAndRemovesTheProgram) {
    CompileSetup s;
    const auto source = (s.dir / "hello.c").string();
    write_text(source, "#include <stdio.h>\n"
                       "int main(int argc, char** argv) {\n"
                       "    for (int i = 1; i < argc; ++i) printf(\"arg%d=%s\\n\", i, argv[i]);\n"
                       "    fflush(stdout);\n"
                       "    char line[64];\n"
                       "    if (fgets(line, sizeof line, stdin)) printf(\"read=%s\", line);\n"
                       "    return 5;\n"
                       "}\n");
    AdapterSession adapter({"--compile-run", kGcc, "--name", "C"}, s.env());
    start_file_run(adapter, "run-1", source, json::array({"x", "y z"}));
    ASSERT_TRUE(wait_for_stdout(adapter, "run-1", "arg3=y z\n"));
    // The program runs, and its file is already gone.
    EXPECT_TRUE(folder_is_empty(s.tmp));

    adapter.send("stdin", {{"run_id", "run-1"}, {"data", "hi\n"}}, 1);
    EXPECT_EQ(adapter.response(1)["result"], (json{{"written", true}}));
    const json end = adapter.finished("run-1");
    EXPECT_EQ(end["exit_code"], 5);
    EXPECT_EQ(end["cancelled"], false);
    EXPECT_EQ(end["reason"], nullptr);
    EXPECT_EQ(adapter.stdout_of("run-1"), std::string("[Compile] ") + kGcc + "\narg1=" + source +
                                              "\narg2=x\narg3=y z\nread=hi\n");
    EXPECT_TRUE(folder_is_empty(s.tmp));
}

TEST(ScriptCompileRuns, CompileErrorReportsTheCompilersExitCode) {
    CompileSetup s;
    const auto source = (s.dir / "broken.c").string();
    write_text(source, "int main( {\n");
    AdapterSession adapter({"--compile-run", kGcc}, s.env());
    start_file_run(adapter, "bad", source);
    const json end = adapter.finished("bad");
    EXPECT_EQ(end["exit_code"], 1);
    EXPECT_EQ(end["cancelled"], false);
    EXPECT_EQ(end["reason"], "compile_error");
    EXPECT_EQ(adapter.stdout_of("bad"), std::string("[Compile] ") + kGcc + "\n");
    EXPECT_NE(adapter.stderr_of("bad").find("error"), std::string::npos);
    EXPECT_TRUE(folder_is_empty(s.tmp));
}

TEST(ScriptCompileRuns, CompilerThatCannotStart) {
    CompileSetup s;
    const auto compiler = (s.dir / "no-such-cc").string();
    AdapterSession adapter({"--compile-run", compiler}, s.env());
    start_file_run(adapter, "r", "main.c");
    const json end = adapter.finished("r");
    EXPECT_EQ(adapter.stdout_of("r"), "[Compile] " + compiler + "\n");
    EXPECT_EQ(adapter.stderr_of("r"),
              "Compiler launch failed: No such file or directory (os error 2)\n");
    EXPECT_EQ(end["exit_code"], 1);
    EXPECT_EQ(end["reason"], "compile_spawn_error");
    EXPECT_TRUE(folder_is_empty(s.tmp));
}

TEST(ScriptCompileRuns, BuiltProgramThatCannotStart) {
    CompileSetup s;
    // A "compiler" that writes a file that is not a program.
    const auto compiler = write_script(s.dir / "cc", "#!/bin/sh\nprintf 'junk' > \"$3\"\n");
    AdapterSession adapter({"--compile-run", compiler}, s.env());
    start_file_run(adapter, "junk", "main.c");
    const json end = adapter.finished("junk");
    EXPECT_EQ(end["exit_code"], 1);
    EXPECT_EQ(end["reason"], "spawn_error");
    EXPECT_NE(adapter.stderr_of("junk").find("Failed to launch runtime '" + s.tmp.string()),
              std::string::npos);
    EXPECT_TRUE(folder_is_empty(s.tmp));
}

TEST(ScriptCompileRuns, RunIdIsReducedToSafeCharacters) {
    CompileSetup s;
    const auto compiler =
        write_script(s.dir / "cc", "#!/bin/sh\nprintf '%s' \"$3\"\n[ -d \"$(dirname \"$3\")\" ]\n"
                                   "exit 9\n");
    AdapterSession adapter({"--compile-run", compiler}, s.env());
    const std::string id = "../../x y/\xC3\xA9";
    start_file_run(adapter, id, "main.c");
    const json end = adapter.finished(id);
    EXPECT_EQ(end["exit_code"], 9);
    EXPECT_EQ(end["reason"], "compile_error");
    const std::string out = adapter.stdout_of(id);
    const std::string output_path = out.substr(out.find('\n') + 1);
    const std::filesystem::path program(output_path);
    EXPECT_EQ(program.filename(), "mirelo-.._.._x_y___");
    EXPECT_EQ(program.parent_path().parent_path(), s.tmp);
    EXPECT_TRUE(program.parent_path().filename().string().starts_with("mirelo-run-.._.._x_y___-"));
    EXPECT_TRUE(folder_is_empty(s.tmp));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(s.dir.path()),
                            std::filesystem::directory_iterator()),
              2); // tmp and cc only
}

TEST(ScriptCompileRuns, CancelWhileCompilingEndsTheCompilerTree) {
    CompileSetup s;
    const auto pids = s.dir / "pids";
    const auto compiler = write_script(s.dir / "slow-cc", "#!/bin/sh\n"
                                                          "sleep 300 &\n"
                                                          "echo $! > \"$MIRELO_PID_FILE\"\n"
                                                          "echo $$ >> \"$MIRELO_PID_FILE\"\n"
                                                          "echo compiling\n"
                                                          "wait\n");
    auto env = s.env();
    env.emplace_back("MIRELO_PID_FILE", pids.string());
    AdapterSession adapter({"--compile-run", compiler}, env);
    start_file_run(adapter, "slow", "main.c");
    ASSERT_TRUE(wait_for_stdout(adapter, "slow", "compiling\n"));
    const auto started = read_pids(pids);
    ASSERT_EQ(started.size(), 2u);
    // A compiler gets no typed input.
    adapter.send("stdin", {{"run_id", "slow"}, {"data", "x\n"}}, 0);
    EXPECT_EQ(adapter.response(0)["result"], (json{{"written", false}}));

    adapter.send("cancel", {{"run_id", "slow"}}, 1);
    EXPECT_EQ(adapter.response(1)["result"], (json{{"cancelled", true}}));
    const json end = adapter.finished("slow");
    EXPECT_EQ(end["exit_code"], 130);
    EXPECT_EQ(end["cancelled"], true);
    EXPECT_EQ(end["reason"], "cancelled");
    for (const pid_t pid : started) {
        EXPECT_FALSE(platform::process_alive(pid)) << pid;
    }
    EXPECT_TRUE(folder_is_empty(s.tmp));
}

using mirelo::test::kCOnlySource;
using mirelo::test::kCPromptSource;

constexpr const char* kCxxOnly = "#include <iostream>\n"
                                 "#include <string>\n"
                                 "#include <vector>\n"
                                 "int main() {\n"
                                 "    std::vector<std::string> words{\"a\", \"b\"};\n"
                                 "    int* n = new int(2);\n"
                                 "    std::cout << \"words=\" << words.size() + *n << '\\n';\n"
                                 "    delete n;\n"
                                 "}\n";

TEST(ScriptCompileRuns, EachSourceCompilesAsItsOwnLanguage) {
    CompileSetup s;
    // A folder whose only compiler is a C++ driver: C is compiled with "-x c".
    const auto lonely = s.dir / "lonely";
    std::filesystem::create_directories(lonely);
    std::filesystem::create_symlink("/usr/bin/g++", lonely / "g++");
    struct Case {
        std::string compiler;
        std::string file;
        const char* source;
        std::string compiled_by;
        std::string output;
    };
    std::vector<Case> cases = {
        {"/usr/bin/g++", "alloc.c", kCOnlySource, "/usr/bin/gcc", "new=6\n"},
        {"/usr/bin/c++", "alloc.c", kCOnlySource, "/usr/bin/cc", "new=6\n"},
        {(lonely / "g++").string(), "alloc.c", kCOnlySource, (lonely / "g++").string(), "new=6\n"},
        {"/usr/bin/g++", "words.cpp", kCxxOnly, "/usr/bin/g++", "words=4\n"},
        {"/usr/bin/g++", "words.cc", kCxxOnly, "/usr/bin/g++", "words=4\n"},
        {"/usr/bin/gcc", "words.cxx", kCxxOnly, "/usr/bin/g++", "words=4\n"},
    };
    if (std::filesystem::exists("/usr/bin/clang++") && std::filesystem::exists("/usr/bin/clang")) {
        cases.push_back({"/usr/bin/clang++", "alloc.c", kCOnlySource, "/usr/bin/clang", "new=6\n"});
        cases.push_back({"/usr/bin/clang", "words.cpp", kCxxOnly, "/usr/bin/clang++", "words=4\n"});
    }
    for (const auto& c : cases) {
        const auto source = (s.dir / c.file).string();
        write_text(source, c.source);
        AdapterSession adapter({"--compile-run", c.compiler, "--name", "cpp"}, s.env());
        start_file_run(adapter, "r", source);
        const json end = adapter.finished("r");
        EXPECT_EQ(end["exit_code"], 0)
            << c.compiler << " " << c.file << ": " << adapter.stderr_of("r");
        EXPECT_EQ(end["reason"], nullptr) << c.compiler << " " << c.file;
        EXPECT_EQ(adapter.stdout_of("r"), "[Compile] " + c.compiled_by + "\n" + c.output)
            << c.compiler << " " << c.file;
        EXPECT_TRUE(folder_is_empty(s.tmp));
    }
}

TEST(ScriptCompileRuns, APromptWithoutALineFeedShowsBeforeTheProgramReads) {
    CompileSetup s;
    struct Case {
        std::string file;
        std::string source;
        std::string prompt;
        std::string input;
        std::string rest;
    };
    const Case cases[] = {
        {"name.c", kCPromptSource, "Enter your name: ", "Ada\n", "Hello, Ada!\n"},
        {"age.cpp",
         "#include <iostream>\n"
         "int main() {\n"
         "    int age = 0;\n"
         "    std::cout << \"Age: \";\n"
         "    std::cin >> age;\n"
         "    std::cout << \"Next year \" << age + 1 << \"\\n\";\n"
         "}\n",
         "Age: ", "41\n", "Next year 42\n"},
    };
    for (const auto& c : cases) {
        const auto source = (s.dir / c.file).string();
        write_text(source, c.source);
        AdapterSession adapter({"--compile-run", "/usr/bin/g++", "--name", "cpp"}, s.env());
        start_file_run(adapter, "p", source);
        // Nothing has been typed yet: the prompt is there all the same.
        ASSERT_TRUE(wait_for_stdout(adapter, "p", c.prompt)) << c.file;
        adapter.send("stdin", {{"run_id", "p"}, {"data", c.input}}, 1);
        EXPECT_EQ(adapter.response(1)["result"], (json{{"written", true}}));
        const json end = adapter.finished("p");
        EXPECT_EQ(end["exit_code"], 0) << adapter.stderr_of("p");
        const std::string out = adapter.stdout_of("p");
        EXPECT_EQ(out.substr(out.find('\n') + 1), c.prompt + c.rest) << c.file;
    }
}

} // namespace
} // namespace mirelo::script::test
